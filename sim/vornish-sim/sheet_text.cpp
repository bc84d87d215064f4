#include "sheet_text.h"

#include <algorithm>

#include <lvgl.h>
#include <lvgl_addons/fonts/lv_fonts.h>

namespace vornish_sim {

void BgrCanvas::set(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || (unsigned)x >= w || (unsigned)y >= h)
        return;
    uint8_t* p = &pixels[((size_t)y * w + (unsigned)x) * 3];
    p[0] = (uint8_t)rgb;
    p[1] = (uint8_t)(rgb >> 8);
    p[2] = (uint8_t)(rgb >> 16);
}

void BgrCanvas::fill(int x, int y, int width, int height, uint32_t rgb) {
    for (int row = y; row < y + height; row++)
        for (int column = x; column < x + width; column++)
            set(column, row, rgb);
}

int canvas_text_height() {
    return (int)lv_font_get_line_height(&lv_font_ark_regular_10);
}

int canvas_text(BgrCanvas& canvas, int left, int top, const std::string& text, uint32_t rgb) {
    const lv_font_t* font = &lv_font_ark_regular_10;
    int base = top + (int)font->line_height - (int)font->base_line;
    int x = left;
    for (unsigned char c : text) {
        lv_font_glyph_dsc_t glyph{};
        if (!lv_font_get_glyph_dsc(font, &glyph, c, 0))
            continue;
        const uint8_t* bitmap = font->get_glyph_bitmap(&glyph);
        int box_top = base - glyph.ofs_y - glyph.box_h;
        for (int gy = 0; gy < glyph.box_h; gy++) {
            for (int gx = 0; gx < glyph.box_w; gx++) {
                if (bitmap && lv_font_glyph_pixel(&glyph, bitmap, gx, gy))
                    canvas.set(x + glyph.ofs_x + gx, box_top + gy, rgb);
            }
        }
        x += glyph.adv_w;
    }
    return x;
}

std::vector<uint8_t> stretch_levels(std::vector<uint8_t> pixels) {
    uint8_t brightest = pixels.empty() ? 0 : *std::max_element(pixels.begin(), pixels.end());
    if (brightest == 0)
        return pixels;
    for (uint8_t& v : pixels)
        v = (uint8_t)std::min(255u, (unsigned)v * 240u / brightest);
    return pixels;
}

} // namespace vornish_sim
