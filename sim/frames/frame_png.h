#pragma once
// PNG files of display frames and rendered widget trees, for people to look at: test failure
// output and frame dumps of the simulated displays. Host code (libpng).
#include <cstdint>
#include <string>

namespace sim {

enum class FramePixels {
    Bgr888,   // 3 bytes a pixel: blue, green, red (the toolkit's RGB888 in memory)
    Grey8,    // 1 byte a pixel
    Bgra8888, // 4 bytes a pixel: blue, green, red, alpha (alpha is dropped)
};

// Writes a w x h frame as an RGB PNG, each pixel enlarged to scale x scale. False when the file
// cannot be written or the size is not positive.
bool frame_png_write(
    const std::string& path,
    const uint8_t* pixels,
    int w,
    int h,
    FramePixels format,
    int scale = 1);

} // namespace sim
