/*
 * Pairs property ids with untyped values and offers inline setters that fill such a list. Each
 * typed setter packs its argument into the value union and ends in lv_style_set_prop, the one way
 * in for values; lv_style_get_prop hands the same union back. Nothing in the union records which
 * member was written, so the property id alone tells a reader whether to take num, ptr or color.
 */
#pragma once
// Style records: lists of property values. An object takes styles by part and state
// (lv_obj_add_style) and reads a property from the most specific match; text properties are
// inherited from the parent when no style of the object sets them.
#include <gfx/lv_types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Only pointers to fonts pass through here, so the incomplete type is enough and lv_font.h need
// not be included.
typedef struct lv_font_t lv_font_t;

typedef enum {
    // Real ids start at 1, so a zeroed entry matches none of them.
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_WIDTH,
    LV_STYLE_HEIGHT,
    LV_STYLE_MAX_WIDTH,
    LV_STYLE_X,
    LV_STYLE_Y,
    LV_STYLE_PAD_TOP,
    LV_STYLE_PAD_BOTTOM,
    LV_STYLE_PAD_LEFT,
    LV_STYLE_PAD_RIGHT,
    LV_STYLE_PAD_ROW,
    LV_STYLE_PAD_COLUMN,
    LV_STYLE_MARGIN_TOP,
    LV_STYLE_MARGIN_BOTTOM,
    LV_STYLE_MARGIN_LEFT,
    LV_STYLE_MARGIN_RIGHT,
    LV_STYLE_RADIUS,
    LV_STYLE_BG_COLOR,
    LV_STYLE_BG_OPA,
    LV_STYLE_BORDER_COLOR,
    LV_STYLE_BORDER_OPA,
    LV_STYLE_BORDER_WIDTH,
    LV_STYLE_BORDER_SIDE,
    LV_STYLE_TEXT_COLOR,
    LV_STYLE_TEXT_OPA,
    LV_STYLE_TEXT_FONT,
    LV_STYLE_IMAGE_OPA,
    LV_STYLE_IMAGE_RECOLOR,
    LV_STYLE_IMAGE_RECOLOR_OPA,
    LV_STYLE_LAYOUT,
    LV_STYLE_FLEX_FLOW,
    LV_STYLE_FLEX_MAIN_PLACE,
    LV_STYLE_FLEX_CROSS_PLACE,
    LV_STYLE_FLEX_GROW,
    // Must stay last: it is 34, one more than the highest id, so an array indexed by id needs this
    // many elements.
    LV_STYLE_PROP_COUNT
} lv_style_prop_t;

typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

typedef struct {
    // One byte is enough while ids stay below 256.
    uint8_t prop; // lv_style_prop_t
    lv_style_value_t value;
} lv_style_entry_t;

// A style record; set up with lv_style_init before use and kept alive while any object uses it.
typedef struct {
    // Copying the record copies only this pointer, so both records would share one list, which
    // lv_style_reset frees.
    lv_style_entry_t* entries;
    uint32_t count;
} lv_style_t;

// Single bits that can be combined: top and bottom together are 0x02 | 0x01 = 0x03, and all four
// sides give 0x0F.
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
} lv_border_side_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
} lv_layout_t;

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = 0x01,
} lv_flex_flow_t;

typedef enum {
    LV_FLEX_ALIGN_START = 0,
    LV_FLEX_ALIGN_END = 1,
    LV_FLEX_ALIGN_CENTER = 2,
} lv_flex_align_t;

void lv_style_init(lv_style_t* style);
// Frees the value list; the record may be set up again.
void lv_style_reset(lv_style_t* style);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
// True and the value when the style sets the property.
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);

// Pastes the name into the function's name: (width, LV_STYLE_WIDTH) defines lv_style_set_width.
#define LV_STYLE_SETTER_NUM(name, prop)                                                            \
    static inline void lv_style_set_##name(lv_style_t* style, int32_t v) {                         \
        lv_style_value_t value;                                                                    \
        value.num = v;                                                                             \
        lv_style_set_prop(style, prop, value);                                                     \
    }
// The colour fills only three bytes of the union, so num is zeroed first; otherwise its fourth
// byte would be indeterminate.
#define LV_STYLE_SETTER_COLOR(name, prop)                                                          \
    static inline void lv_style_set_##name(lv_style_t* style, lv_color_t v) {                      \
        lv_style_value_t value;                                                                    \
        value.num = 0;                                                                             \
        value.color = v;                                                                           \
        lv_style_set_prop(style, prop, value);                                                     \
    }

// Opacities, enums and sizes all travel as int32_t with no range check here. Sizes may carry the
// marker bit: LV_PCT(50) arrives as 536870912 + 50 = 536870962. LV_STYLE_X and LV_STYLE_Y have no
// setter in this list and need lv_style_set_prop directly.
LV_STYLE_SETTER_NUM(width, LV_STYLE_WIDTH)
LV_STYLE_SETTER_NUM(height, LV_STYLE_HEIGHT)
LV_STYLE_SETTER_NUM(max_width, LV_STYLE_MAX_WIDTH)
LV_STYLE_SETTER_NUM(pad_top, LV_STYLE_PAD_TOP)
LV_STYLE_SETTER_NUM(pad_bottom, LV_STYLE_PAD_BOTTOM)
LV_STYLE_SETTER_NUM(pad_left, LV_STYLE_PAD_LEFT)
LV_STYLE_SETTER_NUM(pad_right, LV_STYLE_PAD_RIGHT)
LV_STYLE_SETTER_NUM(pad_row, LV_STYLE_PAD_ROW)
LV_STYLE_SETTER_NUM(pad_column, LV_STYLE_PAD_COLUMN)
LV_STYLE_SETTER_NUM(margin_top, LV_STYLE_MARGIN_TOP)
LV_STYLE_SETTER_NUM(margin_bottom, LV_STYLE_MARGIN_BOTTOM)
LV_STYLE_SETTER_NUM(margin_left, LV_STYLE_MARGIN_LEFT)
LV_STYLE_SETTER_NUM(margin_right, LV_STYLE_MARGIN_RIGHT)
LV_STYLE_SETTER_NUM(radius, LV_STYLE_RADIUS)
LV_STYLE_SETTER_NUM(bg_opa, LV_STYLE_BG_OPA)
LV_STYLE_SETTER_NUM(border_opa, LV_STYLE_BORDER_OPA)
LV_STYLE_SETTER_NUM(border_width, LV_STYLE_BORDER_WIDTH)
LV_STYLE_SETTER_NUM(border_side, LV_STYLE_BORDER_SIDE)
LV_STYLE_SETTER_NUM(text_opa, LV_STYLE_TEXT_OPA)
LV_STYLE_SETTER_NUM(image_opa, LV_STYLE_IMAGE_OPA)
LV_STYLE_SETTER_NUM(image_recolor_opa, LV_STYLE_IMAGE_RECOLOR_OPA)
LV_STYLE_SETTER_NUM(layout, LV_STYLE_LAYOUT)
LV_STYLE_SETTER_NUM(flex_flow, LV_STYLE_FLEX_FLOW)
LV_STYLE_SETTER_NUM(flex_main_place, LV_STYLE_FLEX_MAIN_PLACE)
LV_STYLE_SETTER_NUM(flex_cross_place, LV_STYLE_FLEX_CROSS_PLACE)
LV_STYLE_SETTER_NUM(flex_grow, LV_STYLE_FLEX_GROW)
LV_STYLE_SETTER_COLOR(bg_color, LV_STYLE_BG_COLOR)
LV_STYLE_SETTER_COLOR(border_color, LV_STYLE_BORDER_COLOR)
LV_STYLE_SETTER_COLOR(text_color, LV_STYLE_TEXT_COLOR)
LV_STYLE_SETTER_COLOR(image_recolor, LV_STYLE_IMAGE_RECOLOR)

static inline void lv_style_set_pad_hor(lv_style_t* style, int32_t v) {
    // There is no combined property, so the value is set under two ids and either side can still
    // be changed alone.
    lv_style_set_pad_left(style, v);
    lv_style_set_pad_right(style, v);
}
static inline void lv_style_set_pad_ver(lv_style_t* style, int32_t v) {
    lv_style_set_pad_top(style, v);
    lv_style_set_pad_bottom(style, v);
}
// Written out by hand because neither macro fills ptr. Only the font's address goes into the
// value, so the font must outlive its use through the style.
static inline void lv_style_set_text_font(lv_style_t* style, const lv_font_t* font) {
    lv_style_value_t value;
    value.ptr = font;
    lv_style_set_prop(style, LV_STYLE_TEXT_FONT, value);
}

#ifdef __cplusplus
}
#endif
