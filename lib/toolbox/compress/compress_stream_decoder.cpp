// The pull-style decoder over a heatshrink decoder: compressed bytes wait in the decode buffer
// until the heatshrink decoder has room for them, and reads poll exactly as many bytes as asked.
#include "compress.h"

#include <heatshrink_decoder.h>
#include <kova/core/check.h>

#include <stdlib.h>
#include <string.h>

struct CompressStreamDecoder {
    HeatshrinkDecoder* decoder; // NULL when the parameters were out of range
    size_t stream_position;     // decompressed bytes delivered so far
    size_t decode_buffer_size;
    size_t decode_buffer_position; // compressed bytes waiting in decode_buffer
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
    // The source returned 0: once the buffered bytes are decoded nothing more can come, and a
    // read that still wants bytes must fail instead of polling again.
    bool source_ended;
};

static HeatshrinkDecoder* decoder_create(const CompressConfigHeatshrink* config) {
    // The heatshrink calls take 8-bit sizes; a wider value must not wrap into the valid range.
    if (config->window_sz2 > UINT8_MAX || config->lookahead_sz2 > UINT8_MAX)
        return NULL;
    return heatshrink_decoder_alloc(
        config->input_buffer_sz, (uint8_t)config->window_sz2, (uint8_t)config->lookahead_sz2);
}

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context) {
    kova_check(type == CompressTypeHeatshrink);
    kova_check(config);
    kova_check(read_cb);
    const CompressConfigHeatshrink* heatshrink_config = (const CompressConfigHeatshrink*)config;

    CompressStreamDecoder* decoder = (CompressStreamDecoder*)malloc(sizeof(CompressStreamDecoder));
    decoder->decoder = decoder_create(heatshrink_config);
    decoder->stream_position = 0;
    decoder->decode_buffer_size = 0;
    decoder->decode_buffer_position = 0;
    decoder->decode_buffer = NULL;
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    decoder->source_ended = false;
    // A decoder that could not be created never reads, so it needs no buffer (and an input size
    // of 0 could not have one).
    if (decoder->decoder) {
        decoder->decode_buffer_size = heatshrink_config->input_buffer_sz;
        decoder->decode_buffer = (uint8_t*)malloc(decoder->decode_buffer_size);
    }
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    kova_check(decoder);
    heatshrink_decoder_free(decoder->decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

// Tops up the decode buffer from the source unless the source has already ended.
static void decode_buffer_fill(CompressStreamDecoder* decoder) {
    if (decoder->source_ended)
        return;
    const size_t room = decoder->decode_buffer_size - decoder->decode_buffer_position;
    const size_t count = decoder->read_cb(
        decoder->read_context, decoder->decode_buffer + decoder->decode_buffer_position, room);
    kova_check(count <= room);
    if (count == 0) {
        decoder->source_ended = true;
    }
    decoder->decode_buffer_position += count;
}

// Feeds the buffered bytes to the heatshrink decoder while it takes them; false on a sink error.
static bool decode_buffer_sink(CompressStreamDecoder* decoder) {
    while (decoder->decode_buffer_position > 0) {
        size_t taken = 0;
        const HeatshrinkSinkResult result = heatshrink_decoder_sink(
            decoder->decoder, decoder->decode_buffer, decoder->decode_buffer_position, &taken);
        if (result < 0)
            return false;
        if (result == HeatshrinkSinkFull || taken == 0)
            break;
        decoder->decode_buffer_position -= taken;
        memmove(
            decoder->decode_buffer,
            decoder->decode_buffer + taken,
            decoder->decode_buffer_position);
    }
    return true;
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    kova_check(decoder);
    if (!decoder->decoder)
        return false;
    if (size == 0)
        return true;
    kova_check(out);

    size_t remaining = size;
    for (;;) {
        size_t produced = 0;
        const HeatshrinkPollResult poll = heatshrink_decoder_poll(
            decoder->decoder, out + (size - remaining), remaining, &produced);
        if (poll < 0)
            return false;
        remaining -= produced;
        if (remaining == 0)
            break;
        if (poll == HeatshrinkPollMore)
            continue;

        // The decoder's input is used up and more is wanted.
        if (decoder->source_ended && decoder->decode_buffer_position == 0)
            return false;
        decode_buffer_fill(decoder);
        if (!decode_buffer_sink(decoder))
            return false;
    }
    decoder->stream_position += size;
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    kova_check(decoder);
    kova_check(position >= decoder->stream_position);
    if (position == decoder->stream_position)
        return true;
    if (!decoder->decoder)
        return false;

    uint8_t* scratch = (uint8_t*)malloc(decoder->decode_buffer_size);
    bool result = true;
    while (result && decoder->stream_position < position) {
        const size_t left = position - decoder->stream_position;
        const size_t piece =
            left < decoder->decode_buffer_size ? left : decoder->decode_buffer_size;
        result = compress_stream_decoder_read(decoder, scratch, piece);
    }
    free(scratch);
    return result;
}

bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    kova_check(decoder);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    decoder->source_ended = false;
    return true;
}
