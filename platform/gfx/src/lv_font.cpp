// Glyph lookup in the text-font format, UTF-8 decoding and line breaking.
#include "lv_private.h"

static uint32_t glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    for (uint16_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t* cm = &fdsc->cmaps[i];
        if (letter < cm->range_start)
            continue;
        uint32_t ofs = letter - cm->range_start;
        if (ofs >= cm->range_length)
            continue;
        if (cm->type == LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY)
            return cm->glyph_id_start + ofs;
        for (uint16_t k = 0; k < cm->list_length; k++) {
            if (cm->unicode_list[k] == ofs)
                return cm->glyph_id_start + k;
        }
    }
    return 0;
}

bool lv_font_get_glyph_dsc_fmt_txt(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    (void)letter_next;
    const lv_font_fmt_txt_dsc_t* fdsc = (const lv_font_fmt_txt_dsc_t*)font->dsc;
    uint32_t gid = glyph_id(fdsc, letter);
    if (!gid)
        return false;
    const lv_font_fmt_txt_glyph_dsc_t* g = &fdsc->glyph_dsc[gid];
    dsc->adv_w = (uint16_t)((g->adv_w + 8) >> 4);
    dsc->box_w = g->box_w;
    dsc->box_h = g->box_h;
    dsc->ofs_x = g->ofs_x;
    dsc->ofs_y = g->ofs_y;
    dsc->gid = gid;
    dsc->resolved_font = font;
    return true;
}

const uint8_t* lv_font_get_bitmap_fmt_txt(const lv_font_glyph_dsc_t* dsc) {
    const lv_font_fmt_txt_dsc_t* fdsc = (const lv_font_fmt_txt_dsc_t*)dsc->resolved_font->dsc;
    return &fdsc->glyph_bitmap[fdsc->glyph_dsc[dsc->gid].bitmap_index];
}

bool lv_font_get_glyph_dsc(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    for (const lv_font_t* f = font; f; f = f->fallback) {
        if (f->get_glyph_dsc(f, dsc, letter, letter_next))
            return true;
    }
    *dsc = lv_font_glyph_dsc_t{};
    return false;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font ? font->line_height : 0;
}

bool lv_font_glyph_pixel(
    const lv_font_glyph_dsc_t* dsc, const uint8_t* bitmap, int32_t x, int32_t y) {
    uint32_t bit = (uint32_t)(y * dsc->box_w + x);
    return (bitmap[bit >> 3] >> (7 - (bit & 7))) & 1;
}

uint32_t lv_text_utf8_next(const char* text, uint32_t length, uint32_t* index) {
    const uint8_t* s = (const uint8_t*)text;
    uint32_t i = *index;
    uint8_t c = s[i];
    uint32_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (extra == 0 || i + extra >= length) {
        *index = i + 1;
        return c;
    }
    uint32_t cp = c & (0x3F >> extra);
    for (uint32_t k = 1; k <= extra; k++) {
        uint8_t cc = s[i + k];
        if ((cc & 0xC0) != 0x80) {
            *index = i + 1;
            return c;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    *index = i + 1 + extra;
    return cp;
}

static int32_t letter_width(const lv_font_t* font, uint32_t letter) {
    lv_font_glyph_dsc_t g;
    lv_font_get_glyph_dsc(font, &g, letter, 0);
    return g.adv_w;
}

int32_t
lv_text_get_width(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    if (!font)
        return 0;
    int32_t w = 0;
    uint32_t i = 0, n = 0;
    while (i < length) {
        uint32_t letter = lv_text_utf8_next(text, length, &i);
        if (letter == '\n' || letter == '\r')
            continue;
        w += letter_width(font, letter);
        n++;
    }
    return n ? w + letter_space * (int32_t)(n - 1) : 0;
}

uint32_t lv_text_get_next_line(
    const char* text,
    uint32_t length,
    const lv_font_t* font,
    int32_t letter_space,
    int32_t max_w,
    int32_t* width) {
    int32_t w = 0, w_at_break = 0;
    uint32_t i = 0, last_break = 0, count = 0;
    while (i < length) {
        uint32_t start = i;
        uint32_t letter = lv_text_utf8_next(text, length, &i);
        if (letter == '\n') {
            *width = w;
            return i;
        }
        int32_t lw = font ? letter_width(font, letter) : 0;
        int32_t next = w + (count ? letter_space : 0) + lw;
        if (max_w >= 0 && next > max_w && count) {
            // Break after the last space on the line when there is one, else inside the word.
            if (last_break) {
                *width = w_at_break;
                return last_break;
            }
            *width = w;
            return start;
        }
        w = next;
        count++;
        if (letter == ' ') {
            last_break = i;
            w_at_break = w - lw - (count > 1 ? letter_space : 0);
        }
    }
    *width = w;
    return length;
}
