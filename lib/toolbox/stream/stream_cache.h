#pragma once
// A 1024-byte window of a stream's data: read ahead, or written and not yet passed on.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024u

typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
// Replaces the contents with up to STREAM_CACHE_SIZE bytes read from stream; returns the count.
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
// Writes all valid bytes to stream and empties the cache; true when all were written.
bool stream_cache_flush(StreamCache* cache, Stream* stream);
// Copies out up to size bytes from the position.
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
// Copies in up to size bytes at the position (as many as fit before the end of the window).
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
// Moves the position by offset, kept inside the valid bytes; returns the distance moved.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);

#ifdef __cplusplus
}
#endif
