// The tar reader's I/O on a plain archive file: storage requests on the archive's handle.
#include "tar_archive_i.h"

static int tar_plain_read(void* stream, void* data, uint32_t size) {
    return storage_file_read((File*)stream, data, size) == size ? (int)size : MTAR_ERR_READ;
}

static int tar_plain_write(void* stream, const void* data, uint32_t size) {
    return storage_file_write((File*)stream, data, size) == size ? (int)size : MTAR_ERR_WRITE;
}

static int tar_plain_seek(void* stream, uint32_t offset) {
    return storage_file_seek((File*)stream, offset, true) ? MTAR_OK : MTAR_ERR_SEEK;
}

static int tar_plain_close(void* stream) {
    storage_file_close((File*)stream);
    return MTAR_OK;
}

const mtar_ops_t tar_archive_plain_ops = {
    .read = tar_plain_read,
    .write = tar_plain_write,
    .seek = tar_plain_seek,
    .close = tar_plain_close,
};
