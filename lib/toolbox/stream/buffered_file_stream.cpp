// Buffered file stream. While no writes are pending the cache holds bytes read ahead and the
// file stands at the end of them; while writes are pending the cache holds bytes to be written
// at the file's position.
#include "buffered_file_stream.h"
#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

#include <kova/core/check.h>

#include <stdlib.h>

typedef struct {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
} BufferedFileStream;

static void buffered_file_stream_free(Stream* stream);
static bool buffered_file_stream_eof(Stream* stream);
static void buffered_file_stream_clean(Stream* stream);
static bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
static size_t buffered_file_stream_tell(Stream* stream);
static size_t buffered_file_stream_size(Stream* stream);
static size_t buffered_file_stream_write(Stream* stream, const uint8_t* data, size_t size);
static size_t buffered_file_stream_read(Stream* stream, uint8_t* data, size_t size);
static bool buffered_file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

static const StreamVTable buffered_file_stream_vtable = {
    .free = buffered_file_stream_free,
    .eof = buffered_file_stream_eof,
    .clean = buffered_file_stream_clean,
    .seek = buffered_file_stream_seek,
    .tell = buffered_file_stream_tell,
    .size = buffered_file_stream_size,
    .write = buffered_file_stream_write,
    .read = buffered_file_stream_read,
    .delete_and_insert = buffered_file_stream_delete_and_insert,
};

static BufferedFileStream* buffered_file_stream_cast(Stream* stream) {
    kova_check(stream);
    kova_check(stream->vtable == &buffered_file_stream_vtable);
    return (BufferedFileStream*)stream;
}

// Writes the pending bytes and brings the file to the stream's position.
static bool buffered_file_stream_flush(BufferedFileStream* stream) {
    size_t size = stream_cache_size(stream->cache);
    size_t position = stream_cache_pos(stream->cache);
    bool result = stream_cache_flush(stream->cache, stream->file_stream);
    if (position < size) {
        result = stream_seek(
                     stream->file_stream, -(int32_t)(size - position), StreamOffsetFromCurrent) &&
                 result;
    }
    stream->sync_pending = false;
    return result;
}

// Gives back the bytes read ahead: the file goes back to the stream's position.
static bool buffered_file_stream_unread(BufferedFileStream* stream) {
    size_t ahead = stream_cache_size(stream->cache) - stream_cache_pos(stream->cache);
    bool result = true;
    if (ahead > 0) {
        result = stream_seek(stream->file_stream, -(int32_t)ahead, StreamOffsetFromCurrent);
    }
    stream_cache_drop(stream->cache);
    return result;
}

// Leaves the cache empty with the file at the stream's position.
static bool buffered_file_stream_settle(BufferedFileStream* stream) {
    return stream->sync_pending ? buffered_file_stream_flush(stream)
                                : buffered_file_stream_unread(stream);
}

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* stream = (BufferedFileStream*)malloc(sizeof(BufferedFileStream));
    stream->stream_base.vtable = &buffered_file_stream_vtable;
    stream->file_stream = file_stream_alloc(storage);
    stream->cache = stream_cache_alloc();
    stream->sync_pending = false;
    return &stream->stream_base;
}

bool buffered_file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    return file_stream_open(buffered->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if (!buffered_file_stream_settle(buffered))
        return false;
    return file_stream_close(buffered->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if (!buffered->sync_pending)
        return true;
    return buffered_file_stream_flush(buffered);
}

static void buffered_file_stream_free(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    buffered_file_stream_sync(stream);
    stream_free(buffered->file_stream);
    stream_cache_free(buffered->cache);
    free(buffered);
}

static bool buffered_file_stream_eof(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if (buffered->sync_pending) {
        return buffered_file_stream_tell(stream) == buffered_file_stream_size(stream);
    }
    return stream_eof(buffered->file_stream) && stream_cache_at_end(buffered->cache);
}

static void buffered_file_stream_clean(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    stream_cache_drop(buffered->cache);
    buffered->sync_pending = false;
    stream_clean(buffered->file_stream);
}

static bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if (offset_type != StreamOffsetFromCurrent) {
        if (!buffered_file_stream_settle(buffered))
            return false;
        return stream_seek(buffered->file_stream, offset, offset_type);
    }

    int32_t remaining = offset - stream_cache_seek(buffered->cache, offset);
    if (remaining == 0)
        return true;
    if (buffered->sync_pending) {
        // The flush leaves the file at the stream's position, the edge of the cache.
        if (!buffered_file_stream_flush(buffered))
            return false;
    } else {
        // The file stands at the end of the read-ahead, the stream at the cache's position.
        remaining -=
            (int32_t)(stream_cache_size(buffered->cache) - stream_cache_pos(buffered->cache));
        stream_cache_drop(buffered->cache);
    }
    return stream_seek(buffered->file_stream, remaining, StreamOffsetFromCurrent);
}

static size_t buffered_file_stream_tell(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    size_t position = stream_tell(buffered->file_stream) + stream_cache_pos(buffered->cache);
    if (!buffered->sync_pending)
        position -= stream_cache_size(buffered->cache);
    return position;
}

static size_t buffered_file_stream_size(Stream* stream) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    size_t size = stream_size(buffered->file_stream);
    if (buffered->sync_pending) {
        size_t end = stream_tell(buffered->file_stream) + stream_cache_size(buffered->cache);
        if (end > size)
            size = end;
    }
    return size;
}

static size_t buffered_file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if (!buffered->sync_pending && !buffered_file_stream_unread(buffered))
        return 0;

    size_t written = 0;
    while (written < size) {
        written += stream_cache_write(buffered->cache, data + written, size - written);
        buffered->sync_pending = true;
        if (stream_cache_pos(buffered->cache) == STREAM_CACHE_SIZE &&
            !buffered_file_stream_flush(buffered)) {
            break;
        }
    }
    return written;
}

static size_t buffered_file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    size_t read = 0;
    for (;;) {
        read += stream_cache_read(buffered->cache, data + read, size - read);
        if (read == size)
            break;
        if (buffered->sync_pending && !buffered_file_stream_flush(buffered))
            break;
        if (stream_cache_fill(buffered->cache, buffered->file_stream) == 0)
            break;
    }
    return read;
}

static bool buffered_file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    BufferedFileStream* buffered = buffered_file_stream_cast(stream);
    if (!buffered_file_stream_settle(buffered))
        return false;
    return stream_delete_and_insert(buffered->file_stream, delete_size, write_callback, context);
}
