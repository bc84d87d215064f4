#pragma once
// The front matrix's LED driver chips as the OCTOSPI sees them: 16-bit words on SDI with LE
// raised for the last k DCLK cycles of a word to give command k, two bits a DCLK cycle, most
// significant first (the odd bit of each pair drives LE, the even bit SDI).
//
// Pure functions over caller buffers; any context.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72u
#define FRONT_DISPLAY_HEIGHT 16u
#define FRONT_DISPLAY_PIXELS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)
// Blue, green, red a pixel (the toolkit's RGB888).
#define FRONT_DISPLAY_FRAME_BYTES (FRONT_DISPLAY_PIXELS * 3u)
#define LED_DRIVER_CHIPS 3u
#define LED_DRIVER_POSITIONS (FRONT_DISPLAY_PIXELS)
#define LED_DRIVER_WORD_BYTES 4u
// 384 groups of three pixels, 12 bytes a pixel.
#define LED_DRIVER_FRAME_BYTES (LED_DRIVER_POSITIONS * 3u * LED_DRIVER_WORD_BYTES)
#define LED_DRIVER_REG_BURST_BYTES 40u

typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

// Writes the 4 bytes of `word` with LE high for its last `le_cycles` cycles (0..16).
void led_driver_encode_word(uint8_t* out, uint16_t word, uint32_t le_cycles);

// Transmit position (0..1151) -> pixel index in the frame, for all positions.
void led_driver_fill_index_lut(uint16_t* index_lut);
// 8-bit channel value -> 16-bit grey-scale word at `brightness` percent (above 100 counts as 100).
void led_driver_fill_gamma_lut(uint16_t* gamma_lut, uint32_t brightness);

// Encodes a frame (FRONT_DISPLAY_FRAME_BYTES, or NULL for all black) into
// LED_DRIVER_FRAME_BYTES of `out`.
void led_driver_encode_buffer(
    uint8_t* out, const uint8_t* frame, const uint16_t* index_lut, const uint16_t* gamma_lut);

// The 40-byte burst writing `values` (first, second, third) to each of the three chips with a
// write command: a pre-active word, then per chip the values third, second, first, the command's
// LE cycles at the very end.
void led_driver_build_reg_burst(uint8_t* out, LedDriverCommand command, const uint16_t values[3]);

// Brightness in percent: the override when it is not 255, else from the sensor level (clamped to
// 10): min(s * s * 3 / 4 + 25, 100).
uint32_t front_display_brightness(int brightness_override, uint32_t sensor_level);

#ifdef __cplusplus
}
#endif
