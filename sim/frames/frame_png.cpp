#include "frame_png.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace sim {

bool frame_png_write(
    const std::string& path, const uint8_t* pixels, int w, int h, FramePixels format, int scale) {
    if (w <= 0 || h <= 0 || scale <= 0)
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports failures by jumping back here.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(
        png,
        info,
        w * scale,
        h * scale,
        8,
        PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int px = format == FramePixels::Grey8 ? 1 : format == FramePixels::Bgr888 ? 3 : 4;
    std::vector<uint8_t> row((size_t)w * scale * 3);
    for (int y = 0; y < h * scale; y++) {
        for (int x = 0; x < w * scale; x++) {
            const uint8_t* p = pixels + ((size_t)(y / scale) * w + x / scale) * px;
            uint8_t* o = &row[(size_t)x * 3];
            if (px == 1) {
                o[0] = o[1] = o[2] = p[0];
            } else {
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool frame_png_read(const std::string& path, FramePicture* picture, std::string* error) {
    *picture = FramePicture{};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error)
            *error = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        if (error)
            *error = image.message;
        return false;
    }
    picture->w = (int)image.width;
    picture->h = (int)image.height;
    picture->rgb = std::move(rgb);
    return true;
}

} // namespace sim
