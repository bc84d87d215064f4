#include "heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Where the bit stream stands between two polls; an item may be cut anywhere by the end of the
// sunk input.
enum DecoderState : uint8_t {
    DecoderStateTag,
    DecoderStateLiteral,
    DecoderStateIndex,
    DecoderStateCount,
    DecoderStateCopy,
};

} // namespace

struct HeatshrinkDecoder {
    uint8_t* input;  // input_capacity bytes, right after this struct
    uint8_t* window; // 2^window_sz2 bytes, after the input buffer
    uint16_t input_capacity;
    uint16_t input_size;  // bytes held in input
    uint16_t input_index; // next byte of input to take bits from
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    DecoderState state;
    uint8_t bit_byte; // the byte being read; its low bits_left bits are still unread
    uint8_t bits_left;
    uint8_t field_bits; // bits of the current field gathered so far
    uint16_t field;
    uint16_t distance;  // of the back-reference being copied
    uint16_t copy_left; // bytes of the back-reference still to produce
    uint16_t head;      // output position in the window, modulo its size
};

HeatshrinkDecoder*
heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (input_buffer_size == 0 || window_sz2 < HEATSHRINK_WINDOW_SZ2_MIN ||
        window_sz2 > HEATSHRINK_WINDOW_SZ2_MAX || lookahead_sz2 < HEATSHRINK_LOOKAHEAD_SZ2_MIN ||
        lookahead_sz2 >= window_sz2) {
        return NULL;
    }
    const size_t window_size = (size_t)1 << window_sz2;
    uint8_t* block = (uint8_t*)malloc(sizeof(HeatshrinkDecoder) + input_buffer_size + window_size);
    if (!block)
        return NULL;
    HeatshrinkDecoder* decoder = (HeatshrinkDecoder*)block;
    decoder->input = block + sizeof(HeatshrinkDecoder);
    decoder->window = decoder->input + input_buffer_size;
    decoder->input_capacity = input_buffer_size;
    decoder->window_sz2 = window_sz2;
    decoder->lookahead_sz2 = lookahead_sz2;
    heatshrink_decoder_reset(decoder);
    return decoder;
}

void heatshrink_decoder_free(HeatshrinkDecoder* decoder) {
    free(decoder);
}

void heatshrink_decoder_reset(HeatshrinkDecoder* decoder) {
    if (!decoder)
        return;
    decoder->input_size = 0;
    decoder->input_index = 0;
    decoder->state = DecoderStateTag;
    decoder->bit_byte = 0;
    decoder->bits_left = 0;
    decoder->field_bits = 0;
    decoder->field = 0;
    decoder->distance = 0;
    decoder->copy_left = 0;
    decoder->head = 0;
    memset(decoder->window, 0, (size_t)1 << decoder->window_sz2);
}

HeatshrinkSinkResult heatshrink_decoder_sink(
    HeatshrinkDecoder* decoder, const uint8_t* input, size_t size, size_t* input_size) {
    if (!decoder || !input || !input_size)
        return HeatshrinkSinkErrorNull;
    *input_size = 0;
    // Keep the undecoded rest at the front so that the whole free space is usable.
    if (decoder->input_index > 0) {
        const uint16_t rest = decoder->input_size - decoder->input_index;
        memmove(decoder->input, decoder->input + decoder->input_index, rest);
        decoder->input_size = rest;
        decoder->input_index = 0;
    }
    const size_t room = decoder->input_capacity - decoder->input_size;
    if (room == 0)
        return HeatshrinkSinkFull;
    const size_t taken = size < room ? size : room;
    memcpy(decoder->input + decoder->input_size, input, taken);
    decoder->input_size += (uint16_t)taken;
    *input_size = taken;
    return HeatshrinkSinkOk;
}

// Gathers a field of count bits (at most 15) across input bytes and polls. False when the input
// runs out first; the bits gathered so far are kept for the next poll.
static bool take_bits(HeatshrinkDecoder* decoder, uint8_t count, uint16_t* value) {
    while (decoder->field_bits < count) {
        if (decoder->bits_left == 0) {
            if (decoder->input_index == decoder->input_size)
                return false;
            decoder->bit_byte = decoder->input[decoder->input_index++];
            decoder->bits_left = 8;
        }
        const uint8_t wanted = count - decoder->field_bits;
        const uint8_t take = wanted < decoder->bits_left ? wanted : decoder->bits_left;
        const uint8_t shift = decoder->bits_left - take;
        const uint16_t chunk = (uint16_t)((decoder->bit_byte >> shift) & ((1u << take) - 1));
        decoder->field = (uint16_t)((decoder->field << take) | chunk);
        decoder->field_bits += take;
        decoder->bits_left = shift;
    }
    *value = decoder->field;
    decoder->field = 0;
    decoder->field_bits = 0;
    return true;
}

static void put_byte(HeatshrinkDecoder* decoder, uint8_t byte, uint8_t* output, size_t* produced) {
    const uint16_t mask = (uint16_t)((1u << decoder->window_sz2) - 1);
    decoder->window[decoder->head] = byte;
    decoder->head = (uint16_t)((decoder->head + 1) & mask);
    output[(*produced)++] = byte;
}

HeatshrinkPollResult heatshrink_decoder_poll(
    HeatshrinkDecoder* decoder, uint8_t* output, size_t output_capacity, size_t* output_size) {
    if (!decoder || !output || !output_size)
        return HeatshrinkPollErrorNull;
    const uint16_t mask = (uint16_t)((1u << decoder->window_sz2) - 1);
    size_t produced = 0;
    uint16_t value = 0;
    while (produced < output_capacity) {
        switch (decoder->state) {
        case DecoderStateTag:
            if (!take_bits(decoder, 1, &value))
                goto input_used_up;
            decoder->state = value ? DecoderStateLiteral : DecoderStateIndex;
            break;
        case DecoderStateLiteral:
            if (!take_bits(decoder, 8, &value))
                goto input_used_up;
            put_byte(decoder, (uint8_t)value, output, &produced);
            decoder->state = DecoderStateTag;
            break;
        case DecoderStateIndex:
            if (!take_bits(decoder, decoder->window_sz2, &value))
                goto input_used_up;
            decoder->distance = (uint16_t)(value + 1);
            decoder->state = DecoderStateCount;
            break;
        case DecoderStateCount:
            if (!take_bits(decoder, decoder->lookahead_sz2, &value))
                goto input_used_up;
            decoder->copy_left = (uint16_t)(value + 1);
            decoder->state = DecoderStateCopy;
            break;
        case DecoderStateCopy:
            // A distance equal to the window size reads the slot about to be overwritten, which
            // still holds the byte from a full window ago.
            while (decoder->copy_left > 0 && produced < output_capacity) {
                const uint8_t byte = decoder->window[(decoder->head - decoder->distance) & mask];
                put_byte(decoder, byte, output, &produced);
                decoder->copy_left--;
            }
            if (decoder->copy_left == 0)
                decoder->state = DecoderStateTag;
            break;
        }
    }
    *output_size = produced;
    return HeatshrinkPollMore;

input_used_up:
    decoder->input_size = 0;
    decoder->input_index = 0;
    *output_size = produced;
    return HeatshrinkPollEmpty;
}

HeatshrinkFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder) {
    if (!decoder)
        return HeatshrinkFinishErrorNull;
    if (decoder->input_index < decoder->input_size || decoder->state == DecoderStateCopy) {
        return HeatshrinkFinishMore;
    }
    return HeatshrinkFinishDone;
}
