// The tar reader's I/O on a compressed archive: reads and seeks in the decompressed stream.
// Seeking forward decodes and discards; seeking to 0 restarts decoding from the container's data.
#include "tar_archive_i.h"

#include <stdlib.h>

static size_t heatshrink_stream_source_read(void* context, uint8_t* buffer, size_t size) {
    return storage_file_read((File*)context, buffer, size);
}

HeatshrinkStream* heatshrink_stream_alloc(File* file, const CompressConfigHeatshrink* config) {
    HeatshrinkStream* stream = (HeatshrinkStream*)malloc(sizeof(HeatshrinkStream));
    stream->heatshrink_config = *config;
    stream->stream = file;
    stream->decoder = compress_stream_decoder_alloc(
        CompressTypeHeatshrink, &stream->heatshrink_config, heatshrink_stream_source_read, file);
    return stream;
}

static int tar_heatshrink_read(void* stream, void* data, uint32_t size) {
    HeatshrinkStream* hs = (HeatshrinkStream*)stream;
    return compress_stream_decoder_read(hs->decoder, (uint8_t*)data, size) ? (int)size
                                                                           : MTAR_ERR_READ;
}

static int tar_heatshrink_seek(void* stream, uint32_t offset) {
    HeatshrinkStream* hs = (HeatshrinkStream*)stream;
    bool ok;
    if (offset == 0) {
        ok = storage_file_seek(hs->stream, COMPRESS_HEADER_SIZE, true) &&
             compress_stream_decoder_rewind(hs->decoder);
    } else {
        // The reader only ever seeks forward, as the decoder requires.
        ok = compress_stream_decoder_seek(hs->decoder, offset);
    }
    return ok ? MTAR_OK : MTAR_ERR_SEEK;
}

static int tar_heatshrink_close(void* stream) {
    HeatshrinkStream* hs = (HeatshrinkStream*)stream;
    compress_stream_decoder_free(hs->decoder);
    storage_file_close(hs->stream);
    free(hs);
    return MTAR_OK;
}

const mtar_ops_t tar_archive_heatshrink_ops = {
    .read = tar_heatshrink_read,
    .write = NULL,
    .seek = tar_heatshrink_seek,
    .close = tar_heatshrink_close,
};
