#pragma once
// PNG files of display frames and rendered widget trees, for people to look at: test failure
// output and frame dumps of the simulated displays. Host code (libpng).
#include <cstdint>
#include <string>
#include <vector>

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

// A PNG read back as 8-bit RGB, 3 bytes a pixel, rows top to bottom.
struct FramePicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// Reads any PNG libpng understands into `picture`. False, with `*error` telling why when given,
// when the file is missing or not a PNG.
bool frame_png_read(const std::string& path, FramePicture* picture, std::string* error = nullptr);

} // namespace sim
