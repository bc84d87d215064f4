// The toolkit's PNG decoder against libpng: images libpng writes in every colour type and bit
// depth (with its filters, and stored, fixed and dynamic deflate blocks) decode to the pixels
// written; damaged, truncated, interlaced and oversized files are refused without a crash.
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <lvgl.h>

#include "firmware_harness.h"

namespace {

struct Format {
    const char* name;
    int color_type;
    int depth;
    int level; // zlib level: 0 stored blocks, 1 fast, 9 best
    bool interlace;
};

// A deterministic pattern of sample values for pixel (x, y), channel c, at the depth.
uint32_t sample_at(int x, int y, int c, int depth) {
    uint32_t v = (uint32_t)(x * 37 + y * 101 + c * 59 + x * y * 7);
    return v & ((1u << depth) - 1);
}

struct Image {
    std::vector<uint8_t> png;
    std::vector<uint8_t> argb; // expected decode: b, g, r, a per pixel
};

void write_cb(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

uint8_t to8(uint32_t v, int depth) {
    return depth == 16 ? (uint8_t)(v >> 8) : (uint8_t)(v * 255 / ((1u << depth) - 1));
}

Image make(const Format& f, int w, int h) {
    Image img;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &img.png, write_cb, nullptr);
    png_set_compression_level(png, f.level);
    png_set_IHDR(
        png,
        info,
        w,
        h,
        f.depth,
        f.color_type,
        f.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    int channels = f.color_type == PNG_COLOR_TYPE_RGBA         ? 4
                   : f.color_type == PNG_COLOR_TYPE_RGB        ? 3
                   : f.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                               : 1;
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    int entries = 1 << (f.depth < 8 ? f.depth : 8);
    if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < entries; i++) {
            palette.push_back(png_color{(png_byte)(i * 7), (png_byte)(255 - i), (png_byte)(i * 3)});
            alpha.push_back((png_byte)(255 - i * 2));
        }
        png_set_PLTE(png, info, palette.data(), entries);
        png_set_tRNS(png, info, alpha.data(), entries / 2, nullptr);
    }
    png_write_info(png, info);
    if (f.depth == 16)
        png_set_swap(png); // rows below are in host order
    int passes = png_set_interlace_handling(png);
    std::vector<std::vector<uint8_t>> rows(h);
    img.argb.resize((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
        std::vector<uint8_t>& row = rows[y];
        row.assign((size_t)(w * channels * f.depth + 7) / 8 + 8, 0);
        for (int x = 0; x < w; x++) {
            uint32_t s[4];
            for (int c = 0; c < channels; c++) {
                s[c] = sample_at(x, y, c, f.depth);
                if (f.color_type == PNG_COLOR_TYPE_PALETTE)
                    s[c] %= (uint32_t)entries;
                int index = x * channels + c;
                if (f.depth == 16) {
                    row[index * 2] = (uint8_t)s[c];
                    row[index * 2 + 1] = (uint8_t)(s[c] >> 8);
                } else if (f.depth == 8) {
                    row[index] = (uint8_t)s[c];
                } else {
                    int bit = index * f.depth;
                    row[bit / 8] |= (uint8_t)(s[c] << (8 - f.depth - bit % 8));
                }
            }
            uint8_t* e = &img.argb[((size_t)y * w + x) * 4];
            switch (f.color_type) {
            case PNG_COLOR_TYPE_PALETTE:
                e[2] = palette[s[0]].red, e[1] = palette[s[0]].green, e[0] = palette[s[0]].blue;
                e[3] = s[0] < (uint32_t)entries / 2 ? alpha[s[0]] : 255;
                break;
            case PNG_COLOR_TYPE_GRAY:
                e[0] = e[1] = e[2] = to8(s[0], f.depth), e[3] = 255;
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                e[0] = e[1] = e[2] = to8(s[0], f.depth), e[3] = to8(s[1], f.depth);
                break;
            case PNG_COLOR_TYPE_RGB:
                e[2] = to8(s[0], f.depth), e[1] = to8(s[1], f.depth), e[0] = to8(s[2], f.depth),
                e[3] = 255;
                break;
            default:
                e[2] = to8(s[0], f.depth), e[1] = to8(s[1], f.depth), e[0] = to8(s[2], f.depth);
                e[3] = to8(s[3], f.depth);
            }
        }
    }
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < h; y++)
            png_write_row(png, rows[y].data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return img;
}

// Decodes on a board; the pixels come back in host memory (empty when refused).
std::vector<uint8_t> decode(const std::vector<uint8_t>& file, int* w = nullptr, int* h = nullptr) {
    test::Board board;
    std::vector<uint8_t> out;
    int ow = 0, oh = 0;
    EXPECT_EQ(
        board.run([&] {
            uint8_t* copy = (uint8_t*)lv_malloc(file.size());
            memcpy(copy, file.data(), file.size());
            lv_draw_buf_t* buf = lv_png_decode(copy, (uint32_t)file.size());
            lv_free(copy);
            if (buf) {
                out.assign(buf->data, buf->data + buf->data_size);
                ow = buf->header.w;
                oh = buf->header.h;
                lv_draw_buf_destroy(buf);
            }
        }),
        sim::RunResult::Condition)
        << board.log();
    if (w)
        *w = ow;
    if (h)
        *h = oh;
    return out;
}

class PngFormats : public testing::TestWithParam<Format> {};

TEST_P(PngFormats, DecodeToThePixelsLibpngWrote) {
    const Format& f = GetParam();
    Image img = make(f, 41, 23);
    int w, h;
    std::vector<uint8_t> got = decode(img.png, &w, &h);
    ASSERT_EQ(w, 41);
    ASSERT_EQ(h, 23);
    ASSERT_EQ(got.size(), img.argb.size());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], img.argb[i]) << "byte " << i << " (pixel " << i / 4 << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Libpng,
    PngFormats,
    testing::Values(
        Format{"Rgba8", PNG_COLOR_TYPE_RGBA, 8, 9, false},
        Format{"Rgba16", PNG_COLOR_TYPE_RGBA, 16, 6, false},
        Format{"Rgb8Stored", PNG_COLOR_TYPE_RGB, 8, 0, false},
        Format{"Rgb8Fast", PNG_COLOR_TYPE_RGB, 8, 1, false},
        Format{"Rgb16", PNG_COLOR_TYPE_RGB, 16, 9, false},
        Format{"Gray1", PNG_COLOR_TYPE_GRAY, 1, 9, false},
        Format{"Gray2", PNG_COLOR_TYPE_GRAY, 2, 9, false},
        Format{"Gray4", PNG_COLOR_TYPE_GRAY, 4, 9, false},
        Format{"Gray8", PNG_COLOR_TYPE_GRAY, 8, 9, false},
        Format{"Gray16", PNG_COLOR_TYPE_GRAY, 16, 9, false},
        Format{"GrayAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 9, false},
        Format{"Palette1", PNG_COLOR_TYPE_PALETTE, 1, 9, false},
        Format{"Palette4", PNG_COLOR_TYPE_PALETTE, 4, 9, false},
        Format{"Palette8", PNG_COLOR_TYPE_PALETTE, 8, 9, false}),
    [](const testing::TestParamInfo<Format>& info) { return info.param.name; });

struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>& png);
};

class PngDamage : public testing::TestWithParam<Damage> {};

TEST_P(PngDamage, IsRefused) {
    std::vector<uint8_t> png = make(Format{"", PNG_COLOR_TYPE_RGB, 8, 9, false}, 16, 16).png;
    GetParam().apply(png);
    EXPECT_TRUE(decode(png).empty());
}

// Offset of the first byte of the first IDAT chunk's data.
size_t idat_data(const std::vector<uint8_t>& png) {
    for (size_t i = 8; i + 8 < png.size(); i++)
        if (memcmp(&png[i + 4], "IDAT", 4) == 0)
            return i + 8;
    return 0;
}

void set_be32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    p[at] = (uint8_t)(v >> 24), p[at + 1] = (uint8_t)(v >> 16), p[at + 2] = (uint8_t)(v >> 8),
    p[at + 3] = (uint8_t)v;
}

// Rewrites the IHDR chunk's CRC after a change, so that only the change is judged.
void fix_ihdr_crc(std::vector<uint8_t>& p) {
    set_be32(p, 29, (uint32_t)crc32(0, &p[12], 17));
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    PngDamage,
    testing::Values(
        Damage{"Signature", [](std::vector<uint8_t>& p) { p[1] = 'Q'; }},
        Damage{"ChunkCrc", [](std::vector<uint8_t>& p) { p[idat_data(p) + 3] ^= 0x40; }},
        Damage{"Truncated", [](std::vector<uint8_t>& p) { p.resize(p.size() / 2); }},
        Damage{"NoEnd", [](std::vector<uint8_t>& p) { p.resize(p.size() - 12); }},
        Damage{
            "HugeSize",
            [](std::vector<uint8_t>& p) {
                set_be32(p, 16, 60000);
                set_be32(p, 20, 60000);
                fix_ihdr_crc(p);
            }},
        Damage{
            "ZeroWidth",
            [](std::vector<uint8_t>& p) {
                set_be32(p, 16, 0);
                fix_ihdr_crc(p);
            }},
        Damage{
            "BadDepth",
            [](std::vector<uint8_t>& p) {
                p[24] = 5;
                fix_ihdr_crc(p);
            }},
        Damage{
            "Interlaced",
            [](std::vector<uint8_t>& p) {
                p = make(Format{"", PNG_COLOR_TYPE_RGB, 8, 9, true}, 16, 16).png;
            }},
        Damage{
            "ChunkLengthPastTheEnd",
            [](std::vector<uint8_t>& p) { set_be32(p, idat_data(p) - 8, 0x7FFFFFF0); }},
        Damage{"Empty", [](std::vector<uint8_t>& p) { p.clear(); }}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

} // namespace
