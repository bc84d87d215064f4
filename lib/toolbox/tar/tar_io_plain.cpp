// The tar reader's I/O on a plain archive file: storage requests on the archive's handle. Reading
// goes through a read-ahead buffer: the reader asks for a 512-byte header, then the entry's
// data, then the next header, and every small request on its own would be a card command of its
// own; filled from header positions, the buffer takes whole sectors a multiple-block command at
// a time, and a seek that lands inside it (the padding after an entry's data) reads nothing.
#include "tar_archive_i.h"

#include <stdlib.h>
#include <string.h>

// The most whole sectors one storage request carries (a request moves at most 65535 bytes): a
// fill from a sector boundary is then one request and one multiple-block command, where 64 KiB
// would be two requests, the second a lone sector read through the file's sector buffer. Each
// card read also waits for the card's access latency, so the fewer the better.
#define TAR_PLAIN_AHEAD_SIZE (0xFFFFu / 512u * 512u)

struct TarPlainReader {
    File* file;
    uint32_t file_position; // where the file stands: the end of what the buffer holds
    uint32_t held;          // bytes in the buffer, from file_position - held
    uint32_t index;         // the next of them to hand out
    uint8_t buffer[TAR_PLAIN_AHEAD_SIZE];
};

TarPlainReader* tar_plain_reader_alloc(File* file) {
    TarPlainReader* reader = (TarPlainReader*)malloc(sizeof(TarPlainReader));
    reader->file = file;
    reader->file_position = (uint32_t)storage_file_tell(file);
    reader->held = 0;
    reader->index = 0;
    return reader;
}

uint64_t tar_plain_reader_tell(const TarPlainReader* reader) {
    return reader->file_position - reader->held + reader->index;
}

static int tar_plain_buffered_read(void* stream, void* data, uint32_t size) {
    TarPlainReader* reader = (TarPlainReader*)stream;
    uint8_t* out = (uint8_t*)data;
    uint32_t done = 0;
    while (done < size) {
        if (reader->index < reader->held) {
            uint32_t count = reader->held - reader->index;
            if (count > size - done)
                count = size - done;
            memcpy(out + done, reader->buffer + reader->index, count);
            reader->index += count;
            done += count;
            continue;
        }
        const uint32_t rest = size - done;
        reader->held = reader->index = 0;
        if (rest >= TAR_PLAIN_AHEAD_SIZE) {
            // As large as the buffer: straight to the caller, without a copy.
            const size_t read = storage_file_read(reader->file, out + done, rest);
            reader->file_position += (uint32_t)read;
            if (read != rest)
                return MTAR_ERR_READ;
            done += rest;
            continue;
        }
        reader->held =
            (uint32_t)storage_file_read(reader->file, reader->buffer, TAR_PLAIN_AHEAD_SIZE);
        reader->file_position += reader->held;
        if (reader->held == 0)
            return MTAR_ERR_READ;
    }
    return (int)size;
}

static int tar_plain_buffered_seek(void* stream, uint32_t offset) {
    TarPlainReader* reader = (TarPlainReader*)stream;
    const uint32_t start = reader->file_position - reader->held;
    if (offset >= start && offset <= reader->file_position) {
        reader->index = offset - start;
        return MTAR_OK;
    }
    reader->held = reader->index = 0;
    bool moved = storage_file_seek(reader->file, offset, true);
    // A file open for reading stops at its end, whatever the offset asked for.
    reader->file_position = (uint32_t)storage_file_tell(reader->file);
    return moved ? MTAR_OK : MTAR_ERR_SEEK;
}

static int tar_plain_buffered_close(void* stream) {
    TarPlainReader* reader = (TarPlainReader*)stream;
    storage_file_close(reader->file);
    free(reader);
    return MTAR_OK;
}

static int tar_plain_write(void* stream, const void* data, uint32_t size) {
    return storage_file_write((File*)stream, data, size) == size ? (int)size : MTAR_ERR_WRITE;
}

static int tar_plain_close(void* stream) {
    storage_file_close((File*)stream);
    return MTAR_OK;
}

const mtar_ops_t tar_archive_plain_read_ops = {
    .read = tar_plain_buffered_read,
    .write = NULL,
    .seek = tar_plain_buffered_seek,
    .close = tar_plain_buffered_close,
};

const mtar_ops_t tar_archive_plain_write_ops = {
    .read = NULL,
    .write = tar_plain_write,
    .seek = NULL,
    .close = tar_plain_close,
};
