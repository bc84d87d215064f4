#pragma once
// The archive object and the I/O operation tables the tar reader works through.

#include "tar_archive.h"

#include <microtar.h>
#include <toolbox/compress/compress.h>

#define TAR_ARCHIVE_TAG "TarArch"

struct TarArchive {
    Storage* storage;
    File* stream; // allocated with the archive and reused by every open
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

// Context of the compressed operations: the archive's file and the decoder reading from it.
typedef struct {
    CompressConfigHeatshrink heatshrink_config;
    File* stream;
    CompressStreamDecoder* decoder;
} HeatshrinkStream;

// The stream context is the File itself.
extern const mtar_ops_t tar_archive_plain_ops;

// The stream context is a HeatshrinkStream from heatshrink_stream_alloc; the close operation
// frees it (and closes the file, which stays allocated).
extern const mtar_ops_t tar_archive_heatshrink_ops;

// A decoder over file, which stands just after the container header.
HeatshrinkStream* heatshrink_stream_alloc(File* file, const CompressConfigHeatshrink* config);
