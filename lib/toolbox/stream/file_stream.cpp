// File stream: the stream operations as storage requests on one file handle.
#include "file_stream.h"
#include "stream_i.h"

#include <kova/core/check.h>

#include <stdlib.h>

#define FILE_STREAM_SCRATCH_DIR "/ext"
#define FILE_STREAM_SCRATCH_NAME ".scratch"
#define FILE_STREAM_SCRATCH_EXTENSION ".pad"

typedef struct {
    Stream stream_base;
    Storage* storage;
    File* file;
} FileStream;

static void file_stream_free(Stream* stream);
static bool file_stream_eof(Stream* stream);
static void file_stream_clean(Stream* stream);
static bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
static size_t file_stream_tell(Stream* stream);
static size_t file_stream_size(Stream* stream);
static size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size);
static size_t file_stream_read(Stream* stream, uint8_t* data, size_t size);
static bool file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

static const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

static FileStream* file_stream_cast(Stream* stream) {
    kova_check(stream);
    kova_check(stream->vtable == &file_stream_vtable);
    return (FileStream*)stream;
}

Stream* file_stream_alloc(Storage* storage) {
    FileStream* stream = (FileStream*)malloc(sizeof(FileStream));
    stream->stream_base.vtable = &file_stream_vtable;
    stream->storage = storage;
    stream->file = storage_file_alloc(storage);
    return &stream->stream_base;
}

bool file_stream_open(
    Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(file_stream_cast(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_cast(stream)->file);
}

static void file_stream_free(Stream* stream) {
    FileStream* file_stream = file_stream_cast(stream);
    storage_file_free(file_stream->file);
    free(file_stream);
}

static bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_cast(stream)->file);
}

static void file_stream_clean(Stream* stream) {
    File* file = file_stream_cast(stream)->file;
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

static bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_cast(stream)->file;
    int64_t size = (int64_t)storage_file_size(file);
    int64_t target;
    switch (offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = (int64_t)storage_file_tell(file) + offset;
        break;
    default:
        storage_file_seek(file, 0, true);
        return false;
    }
    // A seek never moves outside the data: it stops at the nearer end and reports false.
    if (target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(file, (uint32_t)size, true);
        return false;
    }
    return storage_file_seek(file, (uint32_t)target, true);
}

static size_t file_stream_tell(Stream* stream) {
    return (size_t)storage_file_tell(file_stream_cast(stream)->file);
}

static size_t file_stream_size(Stream* stream) {
    return (size_t)storage_file_size(file_stream_cast(stream)->file);
}

static size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_cast(stream)->file, data, size);
}

static size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_cast(stream)->file, data, size);
}

// The file rebuilt in the scratch stream: the bytes before the position, the inserted ones and
// the kept tail; then copied back over the file.
static bool file_stream_rebuild(
    Stream* stream,
    Stream* scratch,
    size_t delete_size,
    StreamWriteCB write_callback,
    const void* context) {
    size_t position = stream_tell(stream);
    size_t size = stream_size(stream);
    size_t rest = size > position ? size - position : 0;
    size_t deleted = delete_size < rest ? delete_size : rest;
    size_t kept = rest - deleted;

    if (!stream_rewind(stream) || stream_copy(stream, scratch, position) != position)
        return false;
    if (write_callback && !write_callback(scratch, context))
        return false;
    size_t new_position = stream_tell(scratch);
    if (!stream_seek(stream, (int32_t)deleted, StreamOffsetFromCurrent))
        return false;
    if (stream_copy(stream, scratch, kept) != kept)
        return false;

    size_t total = stream_size(scratch);
    if (!stream_rewind(stream) || !stream_rewind(scratch))
        return false;
    if (stream_copy(scratch, stream, total) != total)
        return false;
    if (!storage_file_truncate(file_stream_cast(stream)->file))
        return false;
    return stream_seek(stream, (int32_t)new_position, StreamOffsetFromStart);
}

static bool file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    Storage* storage = file_stream_cast(stream)->storage;
    KovaString* name = kova_string_alloc();
    storage_get_next_filename(
        storage,
        FILE_STREAM_SCRATCH_DIR,
        FILE_STREAM_SCRATCH_NAME,
        FILE_STREAM_SCRATCH_EXTENSION,
        name,
        255);
    KovaString* path = kova_string_alloc_printf(
        FILE_STREAM_SCRATCH_DIR "/%s" FILE_STREAM_SCRATCH_EXTENSION, kova_string_get_cstr(name));

    Stream* scratch = file_stream_alloc(storage);
    bool result = false;
    // Only a scratch file made here is removed: a failed create-new means the name belongs to
    // someone else.
    if (file_stream_open(scratch, kova_string_get_cstr(path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) {
        result = file_stream_rebuild(stream, scratch, delete_size, write_callback, context);
        stream_free(scratch);
        storage_common_remove(storage, kova_string_get_cstr(path));
    } else {
        stream_free(scratch);
    }
    kova_string_free(path);
    kova_string_free(name);
    return result;
}
