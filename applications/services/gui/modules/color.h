#pragma once
// Colours of the GUI modules: three 8-bit channels in the toolkit's 24-bit order.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

// 0xRRGGBB to a Color. A value above 0xFFFFFF: "kova_check failed". Any context.
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}
#endif
