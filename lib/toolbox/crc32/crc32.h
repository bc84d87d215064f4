#pragma once
// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial value all ones, final
// complement), as zlib's crc32() computes it. "123456789" gives 0xCBF43926.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct File File;

// Continue a CRC-32 over `size` bytes of `data` from a previous result; pass 0 to begin.
// Computing over a buffer in pieces gives the same value as over the whole. Pure code: no
// runtime calls, so it may be built into host tools as it stands.
uint32_t crc32_calc_buffer(uint32_t crc, const void* data, size_t size);

// Called with the share of the file read so far (0 to 100) before each 512-byte chunk is added.
typedef void (*Crc32ProgressCb)(uint8_t progress, void* context);

// CRC-32 of the whole of an open file, read from its start; a read or seek that fails (a card
// failing) ends it with the CRC of the bytes read so far (0 when the seek to the start fails).
// A file that is not open stops the system. `progress_cb` may be NULL.
uint32_t crc32_calc_file(File* file, Crc32ProgressCb progress_cb, void* context);

// As crc32_calc_file, with the CRC in `crc`; true only when the whole file was read. A check
// against a declared CRC must use this: the CRC of a file cut short by a failing card (0 when
// nothing was read) can match the value declared for it.
bool crc32_calc_file_whole(File* file, Crc32ProgressCb progress_cb, void* context, uint32_t* crc);

#ifdef __cplusplus
}
#endif
