// Panel contrast from a brightness or a light-sensor level, and the 8 -> 4 bit packing.
#include "back_display.h"

#include <drivers/ssd1320/ssd1320.h>
#include <math.h>

#define BACK_DISPLAY_CONTRAST_MIN 1u
#define BACK_DISPLAY_CONTRAST_MAX 118u
#define BACK_DISPLAY_SENSOR_LEVEL_MAX 10u

uint8_t back_display_contrast_from_brightness(int brightness) {
    uint32_t b = (uint8_t)brightness;
    if (b > 100u)
        b = 100u;
    return (uint8_t)(b * 117u / 100u + 1u);
}

uint8_t back_display_contrast_from_sensor(uint32_t level) {
    uint32_t s = level > BACK_DISPLAY_SENSOR_LEVEL_MAX ? BACK_DISPLAY_SENSOR_LEVEL_MAX : level;
    // A curve that looks even to the eye: each level about a third brighter than the one before.
    uint32_t contrast = (uint32_t)(powf(1.3242648f, (float)s) * 7.1433773f);
    if (contrast < BACK_DISPLAY_CONTRAST_MIN)
        contrast = BACK_DISPLAY_CONTRAST_MIN;
    if (contrast > BACK_DISPLAY_CONTRAST_MAX)
        contrast = BACK_DISPLAY_CONTRAST_MAX;
    return (uint8_t)contrast;
}

void back_display_pack(const uint8_t* frame, uint8_t* packed) {
    for (uint32_t i = 0; i < SSD1320_FRAME_BYTES; i++)
        packed[i] = (uint8_t)((frame[2 * i] >> 4) | (frame[2 * i + 1] & 0xF0u));
}
