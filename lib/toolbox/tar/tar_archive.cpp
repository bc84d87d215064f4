// The archive object: opening plainly or through the compressed container, and progress.
#include "tar_archive_i.h"

#include <kova/core/check.h>

#include <stdlib.h>
#include <string.h>

#define TAR_ARCHIVE_INPUT_BUFFER_SIZE 16384

TarArchive* tar_archive_alloc(Storage* storage) {
    kova_check(storage);
    TarArchive* archive = (TarArchive*)malloc(sizeof(TarArchive));
    memset(archive, 0, sizeof(TarArchive));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    kova_check(archive);
    if (mtar_is_open(&archive->tar))
        mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    free(archive);
}

// Reads the container header at the start of the open file; false when it is not there.
static bool tar_archive_read_container_header(File* file, CompressConfigHeatshrink* config) {
    uint8_t header[COMPRESS_HEADER_SIZE];
    const size_t count = storage_file_read(file, header, sizeof(header));
    config->input_buffer_sz = TAR_ARCHIVE_INPUT_BUFFER_SIZE;
    return compress_header_parse(header, count, config, NULL);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    kova_check(archive);
    kova_check(!mtar_is_open(&archive->tar));
    FS_AccessMode access;
    FS_OpenMode open_mode;
    switch (mode) {
    case TarOpenModeRead:
    case TarOpenModeReadHeatshrink:
        access = FSAM_READ;
        open_mode = FSOM_OPEN_EXISTING;
        break;
    case TarOpenModeWrite:
        access = FSAM_WRITE;
        open_mode = FSOM_CREATE_ALWAYS;
        break;
    default:
        return false;
    }
    // A failed open still leaves the handle to be closed.
    if (!storage_file_open(archive->stream, path, access, open_mode)) {
        storage_file_close(archive->stream);
        return false;
    }
    if (mode == TarOpenModeReadHeatshrink) {
        CompressConfigHeatshrink config;
        if (!tar_archive_read_container_header(archive->stream, &config)) {
            storage_file_close(archive->stream);
            return false;
        }
        HeatshrinkStream* stream = heatshrink_stream_alloc(archive->stream, &config);
        mtar_init(&archive->tar, 'r', &tar_archive_heatshrink_ops, stream);
        archive->plain = NULL;
    } else if (mode == TarOpenModeRead) {
        archive->plain = tar_plain_reader_alloc(archive->stream);
        mtar_init(&archive->tar, 'r', &tar_archive_plain_read_ops, archive->plain);
    } else {
        archive->plain = NULL;
        mtar_init(&archive->tar, 'w', &tar_archive_plain_write_ops, archive->stream);
    }
    return true;
}

void tar_archive_set_file_callback(
    TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    kova_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_get_read_progress(TarArchive* archive, uint64_t* processed, uint64_t* total) {
    kova_check(archive);
    if (mtar_access_mode(&archive->tar) != 'r')
        return false;
    if (processed) {
        *processed = archive->plain ? tar_plain_reader_tell(archive->plain)
                                    : storage_file_tell(archive->stream);
    }
    if (total)
        *total = storage_file_size(archive->stream);
    return true;
}
