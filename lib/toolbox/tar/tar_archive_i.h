#pragma once
// The archive object and the I/O operation tables the tar reader works through.

#include "tar_archive.h"

#include <microtar.h>
#include <toolbox/compress/compress.h>

#define TAR_ARCHIVE_TAG "TarArch"

typedef struct TarPlainReader TarPlainReader;

struct TarArchive {
    Storage* storage;
    File* stream;          // allocated with the archive and reused by every open
    TarPlainReader* plain; // the read-ahead of a plain archive open for reading, else NULL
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

// Reading a plain archive: the stream context is a TarPlainReader from tar_plain_reader_alloc;
// the close operation frees it (and closes the file, which stays allocated).
extern const mtar_ops_t tar_archive_plain_read_ops;
// Writing one: the stream context is the File itself.
extern const mtar_ops_t tar_archive_plain_write_ops;

// A read-ahead over file, which is open for reading.
TarPlainReader* tar_plain_reader_alloc(File* file);
// The position in the archive of the next byte the reader hands out.
uint64_t tar_plain_reader_tell(const TarPlainReader* reader);

// The stream context is a HeatshrinkStream from heatshrink_stream_alloc; the close operation
// frees it (and closes the file, which stays allocated).
extern const mtar_ops_t tar_archive_heatshrink_ops;

// A decoder over file, which stands just after the container header.
HeatshrinkStream* heatshrink_stream_alloc(File* file, const CompressConfigHeatshrink* config);
