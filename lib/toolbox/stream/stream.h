#pragma once
// Streams: a byte sequence with a position behind a table of operations, so that parsers read
// lines, search for characters and copy data without knowing where the bytes live.
//
// Thread context only; a stream belongs to one thread at a time. A NULL stream stops the system
// with "kova_check failed". Failures come back as false or short counts; for streams over files
// the reason stays in the file handle's error.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <kova/core/kova_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the bytes to insert into the stream it is given (see stream_delete_and_insert).
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

// Closes what the stream holds and releases it.
void stream_free(Stream* stream);
// Makes the stream empty.
void stream_clean(Stream* stream);
bool stream_eof(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Replaces delete_size bytes at the position (fewer when the data ends first) by what
// write_callback writes (nothing when it is NULL); the position ends after the inserted bytes.
bool stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

// Seek to 0 from the start.
bool stream_rewind(Stream* stream);
// Moves to the next (forward: after the current byte) or previous (backward: before the
// position) occurrence of c. Not found: false, the position unchanged.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
// The next line into str_result, its line feed kept and every carriage return dropped; the
// stream stands after the line feed. False when there was nothing left to read.
bool stream_read_line(Stream* stream, KovaString* str_result);
// Moves size bytes from the position of stream_from to that of stream_to in 512-byte steps,
// stopping at the first short read or write; returns the bytes of the completed steps.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

#ifdef __cplusplus
}
#endif
