#include "color.h"

#include <kova/core/check.h>

Color color_hex_to_rgb(uint32_t hex) {
    kova_check(hex <= 0xFFFFFF);
    Color color = {(uint8_t)hex, (uint8_t)(hex >> 8), (uint8_t)(hex >> 16)};
    return color;
}
