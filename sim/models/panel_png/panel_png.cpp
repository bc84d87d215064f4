#include "panel_png.h"

#include <png.h>

#include <cstdio>

namespace sim {

namespace {
bool write_png(
    const std::string& path,
    unsigned width,
    unsigned height,
    int colour_type,
    unsigned channels,
    const std::vector<uint8_t>& pixels) {
    if (pixels.size() != (size_t)width * height * channels)
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(
            png,
            info,
            width,
            height,
            8,
            colour_type,
            PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (unsigned y = 0; y < height; y++)
            png_write_row(png, const_cast<png_bytep>(&pixels[(size_t)y * width * channels]));
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return std::fclose(file) == 0 && ok;
}
} // namespace

bool panel_png_write_grey(
    const std::string& path,
    unsigned width,
    unsigned height,
    const std::vector<uint8_t>& levels,
    unsigned max_level) {
    std::vector<uint8_t> grey(levels.size());
    for (size_t i = 0; i < levels.size(); i++)
        grey[i] =
            (uint8_t)(max_level ? (levels[i] > max_level ? 255 : levels[i] * 255u / max_level) : 0);
    return write_png(path, width, height, PNG_COLOR_TYPE_GRAY, 1, grey);
}

bool panel_png_write_rgb(
    const std::string& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgb) {
    return write_png(path, width, height, PNG_COLOR_TYPE_RGB, 3, rgb);
}

} // namespace sim
