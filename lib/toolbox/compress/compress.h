#pragma once
// Compressed streams: the "HSDS" container (a 7-byte header in front of a heatshrink stream) and a
// pull-style decoder that delivers exactly the number of decompressed bytes asked for, pulling
// compressed bytes from a read callback as it needs them.
//
// Container, little-endian: magic "HSDS" (4 bytes), version (1, not checked), window_sz2 (1),
// lookahead_sz2 (1), then the heatshrink stream up to the end of the file.
//
// Thread context only; a decoder belongs to one thread at a time.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMPRESS_HEADER_MAGIC 0x53445348u // "HSDS"
#define COMPRESS_HEADER_SIZE 7

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

// The decoder is created only for 4 <= window_sz2 <= 15, 3 <= lookahead_sz2 < window_sz2 and
// input_buffer_sz > 0; with other values every read fails.
typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// Reads up to size compressed bytes into buffer; returns the count, 0 at the end of the source
// (a read error of the source counts as its end).
typedef size_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// type must be CompressTypeHeatshrink and config (a CompressConfigHeatshrink) non-null, otherwise
// the system stops with "kova_check failed". Everything the decoder needs for reading is allocated
// here: the heatshrink decoder and a buffer of input_buffer_sz compressed bytes.
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);

// True only when exactly size bytes were written to out; the stream position then advances by
// size. Reading 0 bytes succeeds without touching the source. A read past the end of the stream
// fails once the source has ended and all its bytes are decoded.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
// Forward only: decodes and discards up to position in pieces of at most input_buffer_sz bytes,
// through a scratch buffer that lives for the seek. A position before the current one stops the
// system with "kova_check failed".
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
// Back to position 0 with an empty window and no buffered input; always true. The caller moves the
// source back to the start of the compressed data (offset COMPRESS_HEADER_SIZE in a container).
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

// Parses a container header from the size bytes at header: true when at least
// COMPRESS_HEADER_SIZE bytes are there and they start with the magic. On success config's
// window_sz2 and lookahead_sz2 are set from the header, unchecked (an out-of-range pair makes the
// decoder's reads fail), and input_buffer_sz is left as the caller set it; version, when not NULL,
// receives the version byte. On failure nothing is written. A NULL header or config stops the
// system with "kova_check failed".
bool compress_header_parse(
    const uint8_t* header, size_t size, CompressConfigHeatshrink* config, uint8_t* version);

#ifdef __cplusplus
}
#endif
