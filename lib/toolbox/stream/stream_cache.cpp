// The stream cache: a fixed window with a count of valid bytes and a position inside them.
#include "stream_cache.h"

#include <kova/core/check.h>

#include <stdlib.h>
#include <string.h>

struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size; // valid bytes
    size_t position;  // never above data_size
};

StreamCache* stream_cache_alloc(void) {
    StreamCache* cache = (StreamCache*)malloc(sizeof(StreamCache));
    stream_cache_drop(cache);
    return cache;
}

void stream_cache_free(StreamCache* cache) {
    kova_check(cache);
    free(cache);
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    cache->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    return cache->data_size;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    size_t written = stream_write(stream, cache->data, cache->data_size);
    bool result = written == cache->data_size;
    stream_cache_drop(cache);
    return result;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    size_t available = cache->data_size - cache->position;
    if (size > available)
        size = available;
    memcpy(data, cache->data + cache->position, size);
    cache->position += size;
    return size;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    size_t room = STREAM_CACHE_SIZE - cache->position;
    if (size > room)
        size = room;
    memcpy(cache->data + cache->position, data, size);
    cache->position += size;
    if (cache->position > cache->data_size)
        cache->data_size = cache->position;
    return size;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    int32_t lowest = -(int32_t)cache->position;
    int32_t highest = (int32_t)(cache->data_size - cache->position);
    if (offset < lowest)
        offset = lowest;
    if (offset > highest)
        offset = highest;
    cache->position = (size_t)((int32_t)cache->position + offset);
    return offset;
}

void stream_cache_drop(StreamCache* cache) {
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    return cache->position;
}
