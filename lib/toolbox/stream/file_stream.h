#pragma once
// A stream over one file of the storage service: every operation is a storage request.

#include <services/storage/storage.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// A stream with a closed file handle of its own on storage.
Stream* file_stream_alloc(Storage* storage);
// storage_file_open on the stream's handle, waiting while the path is open elsewhere.
bool file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
// Both: a stream that is not a file stream stops the system with "kova_check failed".

#ifdef __cplusplus
}
#endif
