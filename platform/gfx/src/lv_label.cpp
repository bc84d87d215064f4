// Labels: a text drawn in the object's content box, copied or shown in place (static).
#include <string.h>

#include "lv_private.h"

typedef struct {
    lv_obj_t obj;
    char* text;
    bool static_text;
    uint8_t long_mode;
} lv_label_t;

static void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void label_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = NULL,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = 0,
};

static void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    lv_label_t* label = (lv_label_t*)obj;
    label->text = lv_strdup("");
    label->long_mode = LV_LABEL_LONG_WRAP;
}

static void release_text(lv_label_t* label) {
    if (!label->static_text)
        lv_free(label->text);
    label->text = NULL;
}

static void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    release_text((lv_label_t*)obj);
}

static int32_t text_max_width(const lv_label_t* label, int32_t max_w) {
    return label->long_mode == LV_LABEL_LONG_WRAP ? max_w : -1;
}

void lv_label_measure(const lv_obj_t* obj, int32_t max_w, lv_point_t* size) {
    const lv_label_t* label = (const lv_label_t*)obj;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    size->x = 0;
    size->y = 0;
    if (!font)
        return;
    const char* text = label->text ? label->text : "";
    uint32_t left = (uint32_t)strlen(text);
    int32_t lines = 0;
    int32_t limit = text_max_width(label, max_w);
    do {
        int32_t w;
        uint32_t n = lv_text_get_next_line(text, left, font, 0, limit, &w);
        if (n == 0)
            n = left; // a width below one letter still shows one letter a line
        size->x = w > size->x ? w : size->x;
        text += n;
        left -= n;
        lines++;
    } while (left);
    size->y = lines * font->line_height;
}

static void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_label_t* label = (lv_label_t*)obj;
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        lv_self_size_t* self = (lv_self_size_t*)lv_event_get_param(e);
        lv_point_t size;
        lv_label_measure(obj, self->max_w, &size);
        self->size.x = size.x > self->size.x ? size.x : self->size.x;
        self->size.y = size.y > self->size.y ? size.y : self->size.y;
    } else if (e->code == LV_EVENT_DRAW_MAIN) {
        lv_draw_label_dsc_t dsc;
        lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
        dsc.text = label->text;
        dsc.text_length = label->text ? (uint32_t)strlen(label->text) : 0;
        if (label->long_mode != LV_LABEL_LONG_WRAP)
            dsc.flag = LV_TEXT_FLAG_EXPAND;
        lv_area_t box;
        lv_obj_get_content_coords(obj, &box);
        if (dsc.text_length && box.x1 <= box.x2 && box.y1 <= box.y2) {
            lv_layer_t* layer = lv_event_get_layer(e);
            // The text never leaves the label's box.
            lv_area_t saved = layer->_clip_area;
            if (lv_area_intersect(&layer->_clip_area, &saved, &box))
                lv_draw_label(layer, &dsc, &box);
            layer->_clip_area = saved;
        }
    }
}

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void text_changed(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_label_class), "lv: not a label");
    lv_label_t* label = (lv_label_t*)obj;
    if (text && text != label->text) {
        char* copy = lv_strdup(text);
        release_text(label);
        label->text = copy;
        label->static_text = false;
    }
    text_changed(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_label_class), "lv: not a label");
    lv_label_t* label = (lv_label_t*)obj;
    if (text && text != label->text) {
        release_text(label);
        label->text = (char*)text;
        label->static_text = true;
    }
    text_changed(obj);
}

const char* lv_label_get_text(const lv_obj_t* obj) {
    return ((const lv_label_t*)obj)->text;
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t mode) {
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_label_class), "lv: not a label");
    ((lv_label_t*)obj)->long_mode = (uint8_t)mode;
    text_changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return (lv_label_long_mode_t)((const lv_label_t*)obj)->long_mode;
}
