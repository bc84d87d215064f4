#pragma once
// PNG files of what a display chip model shows, for test failures and frame dumps.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A grey image of `levels` (row-major, width x height), each scaled from 0..max_level to 0..255.
// Returns false when the file cannot be written.
bool panel_png_write_grey(
    const std::string& path,
    unsigned width,
    unsigned height,
    const std::vector<uint8_t>& levels,
    unsigned max_level);
// A colour image of 3 bytes a pixel in the order red, green, blue.
bool panel_png_write_rgb(
    const std::string& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgb);

} // namespace sim
