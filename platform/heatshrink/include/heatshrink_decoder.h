#pragma once

// Streaming decoder of the heatshrink LZSS format.
//
// The compressed data is a bit stream read most significant bit first. Each item starts with a
// tag bit: 1 is followed by an 8-bit literal byte; 0 is followed by a back-reference made of a
// window_sz2-bit index (distance back into the output, minus one) and a lookahead_sz2-bit count
// (number of bytes to copy, minus one). Copies may overlap the bytes they produce. The window is
// a ring of 2^window_sz2 bytes that starts out zero-filled. Bits left over in the last byte are
// ignored.
//
// Usage: sink compressed bytes into the decoder's input buffer, then poll decompressed bytes out
// until the poll reports the input used up; repeat. The decoder is one heap block holding its
// state, the input buffer and the window.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Parameter limits accepted by heatshrink_decoder_alloc.
#define HEATSHRINK_WINDOW_SZ2_MIN 4
#define HEATSHRINK_WINDOW_SZ2_MAX 15
#define HEATSHRINK_LOOKAHEAD_SZ2_MIN 3

typedef struct HeatshrinkDecoder HeatshrinkDecoder;

typedef enum {
    HeatshrinkSinkOk = 0,         // some or all of the bytes were taken (see input_size)
    HeatshrinkSinkFull = 1,       // the input buffer has no room; poll first
    HeatshrinkSinkErrorNull = -1, // a null decoder, input or input_size
} HeatshrinkSinkResult;

typedef enum {
    HeatshrinkPollEmpty = 0,      // the sunk input is used up and its output delivered; sink more
    HeatshrinkPollMore = 1,       // the output buffer was filled; poll again
    HeatshrinkPollErrorNull = -1, // a null decoder, output or output_size
} HeatshrinkPollResult;

typedef enum {
    HeatshrinkFinishDone = 0,       // nothing left: no input bytes, no pending output
    HeatshrinkFinishMore = 1,       // input not yet decoded or output pending; poll
    HeatshrinkFinishErrorNull = -1, // a null decoder
} HeatshrinkFinishResult;

// A decoder with an input buffer of input_buffer_size bytes and the given window and lookahead
// sizes (base-2 logarithms). NULL unless HEATSHRINK_WINDOW_SZ2_MIN <= window_sz2 <=
// HEATSHRINK_WINDOW_SZ2_MAX, HEATSHRINK_LOOKAHEAD_SZ2_MIN <= lookahead_sz2 < window_sz2 and
// input_buffer_size > 0.
HeatshrinkDecoder*
heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);

// Frees a decoder from heatshrink_decoder_alloc; NULL is ignored.
void heatshrink_decoder_free(HeatshrinkDecoder* decoder);

// Back to the state right after alloc: input emptied, window zeroed, no item in progress.
void heatshrink_decoder_reset(HeatshrinkDecoder* decoder);

// Copies as many of the size bytes at input as fit into the input buffer; *input_size is set to
// the number taken.
HeatshrinkSinkResult heatshrink_decoder_sink(
    HeatshrinkDecoder* decoder, const uint8_t* input, size_t size, size_t* input_size);

// Decodes into output, at most output_capacity bytes; *output_size is set to the number written.
// An item cut off by the end of the sunk input is resumed by the next sink and poll.
HeatshrinkPollResult heatshrink_decoder_poll(
    HeatshrinkDecoder* decoder, uint8_t* output, size_t output_capacity, size_t* output_size);

// Tells whether the input sunk so far has been decoded and delivered completely. An item cut off
// by the end of the input does not count as pending: the last byte of a stream may carry unused
// bits, and a truncated stream cannot be told from them.
HeatshrinkFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder);

#ifdef __cplusplus
}
#endif
