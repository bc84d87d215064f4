// The generic stream calls and the helpers built on them.
#include "stream_i.h"

#include <kova/core/check.h>

#include <stdlib.h>

// Line reading and character search work in blocks of this size.
#define STREAM_SEARCH_BLOCK 32u
#define STREAM_COPY_CHUNK 512u

static Stream* stream_checked(Stream* stream) {
    kova_check(stream);
    return stream;
}

void stream_free(Stream* stream) {
    stream_checked(stream)->vtable->free(stream);
}

void stream_clean(Stream* stream) {
    stream_checked(stream)->vtable->clean(stream);
}

bool stream_eof(Stream* stream) {
    return stream_checked(stream)->vtable->eof(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return stream_checked(stream)->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return stream_checked(stream)->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    return stream_checked(stream)->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return stream_checked(stream)->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return stream_checked(stream)->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    return stream_checked(stream)->vtable->delete_and_insert(
        stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_read_line(Stream* stream, KovaString* str_result) {
    kova_string_reset(str_result);
    uint8_t block[STREAM_SEARCH_BLOCK];
    for (;;) {
        size_t count = stream_read(stream, block, sizeof(block));
        if (count == 0)
            break;
        for (size_t i = 0; i < count; i++) {
            if (block[i] == '\r')
                continue;
            if (block[i] == '\n') {
                // Give back what was read beyond the line feed.
                stream_seek(stream, (int32_t)(i + 1) - (int32_t)count, StreamOffsetFromCurrent);
                kova_string_push_back(str_result, '\n');
                return true;
            }
            kova_string_push_back(str_result, (char)block[i]);
        }
    }
    return !kova_string_empty(str_result);
}

static bool stream_search_forward(Stream* stream, char c) {
    if (!stream_seek(stream, 1, StreamOffsetFromCurrent))
        return false;
    uint8_t block[STREAM_SEARCH_BLOCK];
    for (;;) {
        size_t count = stream_read(stream, block, sizeof(block));
        for (size_t i = 0; i < count; i++) {
            if (block[i] == (uint8_t)c) {
                stream_seek(stream, (int32_t)i - (int32_t)count, StreamOffsetFromCurrent);
                return true;
            }
        }
        if (count < sizeof(block))
            return false;
    }
}

static bool stream_search_backward(Stream* stream, char c, size_t position) {
    uint8_t block[STREAM_SEARCH_BLOCK];
    while (position > 0) {
        size_t size = position < sizeof(block) ? position : sizeof(block);
        size_t start = position - size;
        if (!stream_seek(stream, (int32_t)start, StreamOffsetFromStart))
            return false; // a failing card: searched as far as it could be read
        size_t count = stream_read(stream, block, size);
        for (size_t i = count; i-- > 0;) {
            if (block[i] == (uint8_t)c)
                return stream_seek(stream, (int32_t)(start + i), StreamOffsetFromStart);
        }
        if (size < sizeof(block))
            break;
        position = start;
    }
    return false;
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    size_t position = stream_tell(stream);
    bool found = false;
    if (direction == StreamDirectionForward) {
        found = stream_search_forward(stream, c);
    } else if (direction == StreamDirectionBackward) {
        found = stream_search_backward(stream, c, position);
    }
    if (!found)
        stream_seek(stream, (int32_t)position, StreamOffsetFromStart);
    return found;
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    uint8_t* buffer = (uint8_t*)malloc(STREAM_COPY_CHUNK);
    size_t copied = 0;
    while (copied < size) {
        uint16_t chunk =
            (uint16_t)(size - copied < STREAM_COPY_CHUNK ? size - copied : STREAM_COPY_CHUNK);
        if ((uint16_t)stream_read(stream_from, buffer, chunk) != chunk)
            break;
        if ((uint16_t)stream_write(stream_to, buffer, chunk) != chunk)
            break;
        copied += chunk;
    }
    free(buffer);
    return copied;
}
