#include "led_driver.h"

#include <math.h>
#include <string.h>

// A nibble spread to bits 6, 4, 2, 0: the SDI bit of each of four DCLK cycles.
static const uint8_t led_driver_spread[16] = {
    0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// LE for the last `cycles` cycles of a word: bit 1 of the last byte is its last cycle, bit 3 the
// one before, and so back into the earlier bytes.
static void led_driver_raise_le(uint8_t* word, uint32_t cycles) {
    for (uint32_t c = 0; c < cycles && c < 16u; c++)
        word[3u - c / 4u] |= (uint8_t)(0x02u << (2u * (c % 4u)));
}

void led_driver_encode_word(uint8_t* out, uint16_t word, uint32_t le_cycles) {
    out[0] = led_driver_spread[(word >> 12) & 0xFu];
    out[1] = led_driver_spread[(word >> 8) & 0xFu];
    out[2] = led_driver_spread[(word >> 4) & 0xFu];
    out[3] = led_driver_spread[word & 0xFu];
    led_driver_raise_le(out, le_cycles);
}

void led_driver_fill_index_lut(uint16_t* index_lut) {
    for (uint32_t p = 0; p < LED_DRIVER_POSITIONS; p++) {
        uint32_t v = (p / 3u) % 16u;
        uint32_t y = v < 8u ? 15u - v : v - 8u;
        uint32_t x = p / 48u + 24u * (2u - p % 3u);
        index_lut[p] = (uint16_t)(y * FRONT_DISPLAY_WIDTH + x);
    }
}

void led_driver_fill_gamma_lut(uint16_t* gamma_lut, uint32_t brightness) {
    uint32_t b = brightness > 100u ? 100u : brightness;
    float scale = (float)(b * 65535u / 100u);
    for (uint32_t i = 0; i < 256u; i++)
        gamma_lut[i] = (uint16_t)(scale * powf((float)i / 255.0f, 1.0f / 0.35f));
}

void led_driver_encode_buffer(
    uint8_t* out, const uint8_t* frame, const uint16_t* index_lut, const uint16_t* gamma_lut) {
    uint8_t* at = out;
    for (uint32_t p = 0; p < LED_DRIVER_POSITIONS; p++) {
        const uint8_t* pixel = frame ? &frame[index_lut[p] * 3u] : NULL;
        if (!pixel || (pixel[0] | pixel[1] | pixel[2]) == 0) {
            // Black is most of a typical frame: 12 zero bytes with no look-ups.
            memset(at, 0, 3u * LED_DRIVER_WORD_BYTES);
        } else {
            for (uint32_t c = 0; c < 3u; c++)
                led_driver_encode_word(&at[c * LED_DRIVER_WORD_BYTES], gamma_lut[pixel[c]], 0);
        }
        at += 3u * LED_DRIVER_WORD_BYTES;
        // The group's last word latches what the three chips have shifted in.
        if (p % LED_DRIVER_CHIPS == LED_DRIVER_CHIPS - 1u)
            led_driver_raise_le(at - LED_DRIVER_WORD_BYTES, LedDriverCmdDataLatch);
    }
}

void led_driver_build_reg_burst(uint8_t* out, LedDriverCommand command, const uint16_t values[3]) {
    led_driver_encode_word(out, 0, LedDriverCmdPreactive);
    uint8_t* at = out + LED_DRIVER_WORD_BYTES;
    for (uint32_t chip = 0; chip < LED_DRIVER_CHIPS; chip++) {
        for (uint32_t i = 0; i < 3u; i++) {
            led_driver_encode_word(at, values[2u - i], 0);
            at += LED_DRIVER_WORD_BYTES;
        }
    }
    // The command's LE cycles end the burst, reaching back over up to three words.
    uint32_t k = (uint32_t)command;
    uint8_t* last = out + LED_DRIVER_REG_BURST_BYTES - LED_DRIVER_WORD_BYTES;
    led_driver_raise_le(last, k < 16u ? k : 16u);
    led_driver_raise_le(last - LED_DRIVER_WORD_BYTES, k > 32u ? 16u : (k > 16u ? k - 16u : 0u));
    led_driver_raise_le(last - 2u * LED_DRIVER_WORD_BYTES, k > 32u ? k - 32u : 0u);
}

uint32_t front_display_brightness(int brightness_override, uint32_t sensor_level) {
    if (brightness_override != 255)
        return (uint32_t)brightness_override;
    uint32_t s = sensor_level > 10u ? 10u : sensor_level;
    uint32_t b = s * s * 3u / 4u + 25u;
    return b > 100u ? 100u : b;
}
