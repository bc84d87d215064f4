#pragma once
// A file stream with a 1024-byte cache in front: small reads and writes become storage requests
// of up to 1024 bytes.

#include <services/storage/storage.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// A stream with its own file stream (closed) and cache.
Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// Writes out pending bytes (or gives back what was read ahead) and closes the file; when the
// first step fails the result is false and the file stays open.
bool buffered_file_stream_close(Stream* stream);
// Writes out pending bytes; true when nothing was pending or all were written.
bool buffered_file_stream_sync(Stream* stream);
// All three: a stream that is not a buffered file stream stops the system with
// "kova_check failed".

#ifdef __cplusplus
}
#endif
