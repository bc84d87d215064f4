#pragma once
// A read-only file in memory behind the storage client's file calls, so that firmware that reads
// through the storage client (the DfuSe check and walk) runs unchanged over bytes already in
// memory, on either board. The calls are taken over at link time (tests/device/CMakeLists.txt:
// WORK_FILE_LINK_OPTIONS); only the handle work_file_open returns is served, any other stops the
// system.

#include <stdint.h>

#include <services/storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

// The one file over `size` bytes at `data`, positioned at its start. The bytes must stay in
// place while the file is read; a second open starts it afresh.
File* work_file_open(const uint8_t* data, uint32_t size);

#ifdef __cplusplus
}
#endif
