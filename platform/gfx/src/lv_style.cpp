// Style records and the property lookup of objects.
#include <string.h>

#include "lv_private.h"

void lv_style_init(lv_style_t* style) {
    LV_ASSERT_NULL(style);
    style->entries = NULL;
    style->count = 0;
}

void lv_style_reset(lv_style_t* style) {
    lv_free(style->entries);
    lv_style_init(style);
}

void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT_MSG(prop > LV_STYLE_PROP_INV && prop < LV_STYLE_PROP_COUNT, "lv: bad style property");
    for (uint32_t i = 0; i < style->count; i++) {
        if (style->entries[i].prop == prop) {
            style->entries[i].value = value;
            return;
        }
    }
    style->entries = (lv_style_entry_t*)lv_realloc(
        style->entries, sizeof(lv_style_entry_t) * (style->count + 1));
    style->entries[style->count].prop = (uint8_t)prop;
    style->entries[style->count].value = value;
    style->count++;
}

bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    for (uint32_t i = 0; i < style->count; i++) {
        if (style->entries[i].prop == prop) {
            *value = style->entries[i].value;
            return true;
        }
    }
    return false;
}

static void style_changed(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(style);
    // Ordinary styles go before the object's own record, which always wins a tie.
    uint32_t at = obj->style_cnt;
    if (at && obj->styles[at - 1].is_local)
        at--;
    obj->styles =
        (lv_obj_style_t*)lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1));
    memmove(&obj->styles[at + 1], &obj->styles[at], sizeof(lv_obj_style_t) * (obj->style_cnt - at));
    obj->styles[at] = lv_obj_style_t{style, selector, false};
    obj->style_cnt++;
    style_changed(obj);
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].is_local) {
            lv_style_reset((lv_style_t*)obj->styles[i].style);
            lv_free((void*)obj->styles[i].style);
        }
    }
    lv_free(obj->styles);
    obj->styles = NULL;
    obj->style_cnt = 0;
    style_changed(obj);
}

void lv_obj_set_local_style_prop(
    lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    lv_style_t* local = NULL;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].is_local && obj->styles[i].selector == selector)
            local = (lv_style_t*)obj->styles[i].style;
    }
    if (!local) {
        local = (lv_style_t*)lv_malloc_zeroed(sizeof(lv_style_t));
        lv_style_init(local);
        obj->styles =
            (lv_obj_style_t*)lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1));
        obj->styles[obj->style_cnt++] = lv_obj_style_t{local, selector, true};
    }
    lv_style_set_prop(local, prop, value);
    style_changed(obj);
}

static bool inherited(lv_style_prop_t prop) {
    return prop == LV_STYLE_TEXT_COLOR || prop == LV_STYLE_TEXT_OPA || prop == LV_STYLE_TEXT_FONT;
}

static bool
find_own(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* out) {
    int32_t best_weight = -1;
    for (uint32_t i = obj->style_cnt; i-- > 0;) {
        const lv_obj_style_t* s = &obj->styles[i];
        lv_state_t state = (lv_state_t)(s->selector & LV_STATE_MASK);
        if ((s->selector & LV_PART_MASK) != part || (state & ~obj->state) != 0)
            continue;
        if ((int32_t)state <= best_weight)
            continue;
        lv_style_value_t v;
        if (lv_style_get_prop(s->style, prop, &v)) {
            *out = v;
            best_weight = state;
        }
    }
    return best_weight >= 0;
}

static lv_style_value_t default_value(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    v.num = 0;
    switch (prop) {
    case LV_STYLE_WIDTH:
    case LV_STYLE_HEIGHT:
        if (part == LV_PART_MAIN) {
            for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
                int32_t d = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
                if (d) {
                    v.num = d;
                    break;
                }
            }
        }
        break;
    case LV_STYLE_MAX_WIDTH:
        v.num = LV_COORD_MAX;
        break;
    case LV_STYLE_BG_COLOR:
        v.color = lv_color_white();
        break;
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_IMAGE_OPA:
    case LV_STYLE_BORDER_OPA:
        v.num = LV_OPA_COVER;
        break;
    case LV_STYLE_BORDER_SIDE:
        v.num = LV_BORDER_SIDE_FULL;
        break;
    case LV_STYLE_TEXT_FONT:
        v.ptr = lv_theme_get_font_normal(obj);
        break;
    default:
        break;
    }
    return v;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    lv_style_value_t v;
    for (const lv_obj_t* o = obj; o; o = o->parent) {
        if (find_own(o, o == obj ? part : (lv_part_t)LV_PART_MAIN, prop, &v))
            return v;
        if (!inherited(prop))
            break;
    }
    return default_value(obj, part, prop);
}

int32_t lv_obj_get_style_width(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_prop(obj, part, LV_STYLE_WIDTH).num;
}

int32_t lv_obj_get_style_height(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_prop(obj, part, LV_STYLE_HEIGHT).num;
}

lv_flex_flow_t lv_obj_get_style_flex_flow(const lv_obj_t* obj, lv_part_t part) {
    return (lv_flex_flow_t)lv_obj_get_style_prop(obj, part, LV_STYLE_FLEX_FLOW).num;
}

const lv_font_t* lv_obj_get_style_text_font(const lv_obj_t* obj, lv_part_t part) {
    return (const lv_font_t*)lv_obj_get_style_prop(obj, part, LV_STYLE_TEXT_FONT).ptr;
}

lv_color_t lv_obj_get_style_text_color(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_prop(obj, part, LV_STYLE_TEXT_COLOR).color;
}

lv_color_t lv_obj_get_style_bg_color(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_prop(obj, part, LV_STYLE_BG_COLOR).color;
}

lv_opa_t lv_obj_get_style_bg_opa(const lv_obj_t* obj, lv_part_t part) {
    return (lv_opa_t)lv_obj_get_style_prop(obj, part, LV_STYLE_BG_OPA).num;
}

static void
set_color(lv_obj_t* obj, lv_style_prop_t prop, lv_color_t color, lv_style_selector_t sel) {
    lv_style_value_t v;
    v.num = 0;
    v.color = color;
    lv_obj_set_local_style_prop(obj, prop, v, sel);
}

static void set_num(lv_obj_t* obj, lv_style_prop_t prop, int32_t num, lv_style_selector_t sel) {
    lv_style_value_t v;
    v.num = num;
    lv_obj_set_local_style_prop(obj, prop, v, sel);
}

void lv_obj_set_style_bg_color(lv_obj_t* obj, lv_color_t color, lv_style_selector_t selector) {
    set_color(obj, LV_STYLE_BG_COLOR, color, selector);
}

void lv_obj_set_style_bg_opa(lv_obj_t* obj, lv_opa_t opa, lv_style_selector_t selector) {
    set_num(obj, LV_STYLE_BG_OPA, opa, selector);
}

void lv_obj_set_style_text_color(lv_obj_t* obj, lv_color_t color, lv_style_selector_t selector) {
    set_color(obj, LV_STYLE_TEXT_COLOR, color, selector);
}

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t pad, lv_style_selector_t selector) {
    set_num(obj, LV_STYLE_PAD_TOP, pad, selector);
    set_num(obj, LV_STYLE_PAD_BOTTOM, pad, selector);
    set_num(obj, LV_STYLE_PAD_LEFT, pad, selector);
    set_num(obj, LV_STYLE_PAD_RIGHT, pad, selector);
}

static int32_t num(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, part, prop).num;
}

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    lv_draw_rect_dsc_init(dsc);
    dsc->radius = num(obj, part, LV_STYLE_RADIUS);
    dsc->bg_color = lv_obj_get_style_prop(obj, part, LV_STYLE_BG_COLOR).color;
    dsc->bg_opa = (lv_opa_t)num(obj, part, LV_STYLE_BG_OPA);
    dsc->border_color = lv_obj_get_style_prop(obj, part, LV_STYLE_BORDER_COLOR).color;
    dsc->border_width = num(obj, part, LV_STYLE_BORDER_WIDTH);
    dsc->border_opa = (lv_opa_t)num(obj, part, LV_STYLE_BORDER_OPA);
    dsc->border_side = (uint8_t)num(obj, part, LV_STYLE_BORDER_SIDE);
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc) {
    lv_draw_label_dsc_init(dsc);
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->opa = (lv_opa_t)num(obj, part, LV_STYLE_TEXT_OPA);
}

void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc) {
    lv_draw_image_dsc_init(dsc);
    dsc->opa = (lv_opa_t)num(obj, part, LV_STYLE_IMAGE_OPA);
    dsc->recolor = lv_obj_get_style_prop(obj, part, LV_STYLE_IMAGE_RECOLOR).color;
    dsc->recolor_opa = (lv_opa_t)num(obj, part, LV_STYLE_IMAGE_RECOLOR_OPA);
}
