#pragma once
// Bitmap fonts in the toolkit's text-font format: a glyph table, character maps from Unicode
// code points to glyph ids, and 1-bit-per-pixel bitmaps packed row after row without padding,
// most significant bit first. No kerning.
#include <gfx/lv_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t bitmap_index; // first byte of the glyph's bitmap
    uint32_t adv_w;        // advance, in 1/16 pixel
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y; // bottom of the box above the base line
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY = 0, // consecutive code points, consecutive glyph ids
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY = 1,  // a sorted list of code points, consecutive ids
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list; // offsets from range_start (sparse maps)
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc; // entry 0 is reserved
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc;
    uint16_t kern_scale;
    uint16_t cmap_num;
    uint8_t bpp;
    uint8_t kern_classes;
    uint8_t bitmap_format;
} lv_font_fmt_txt_dsc_t;

// A glyph as the renderer places it.
typedef struct {
    uint16_t adv_w; // pixels
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    uint32_t gid;
    const lv_font_t* resolved_font;
} lv_font_glyph_dsc_t;

struct lv_font_t {
    bool (*get_glyph_dsc)(
        const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    const uint8_t* (*get_glyph_bitmap)(const lv_font_glyph_dsc_t* dsc);
    int32_t line_height;
    int32_t base_line;
    uint8_t subpx;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc; // lv_font_fmt_txt_dsc_t
    const lv_font_t* fallback;
    void* user_data;
};

// The text-font format's glyph lookup and bitmap access, for font tables to point at.
bool lv_font_get_glyph_dsc_fmt_txt(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const uint8_t* lv_font_get_bitmap_fmt_txt(const lv_font_glyph_dsc_t* dsc);

// Glyph of `letter`; false (and a zero-size glyph) when the font does not have it.
bool lv_font_get_glyph_dsc(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);
// Pixel (x, y) of a glyph's 1-bit bitmap.
bool lv_font_glyph_pixel(
    const lv_font_glyph_dsc_t* dsc, const uint8_t* bitmap, int32_t x, int32_t y);

// Decodes one UTF-8 character at *index, moving it on; a broken sequence reads as one byte.
uint32_t lv_text_utf8_next(const char* text, uint32_t length, uint32_t* index);

#ifdef __cplusplus
}
#endif
