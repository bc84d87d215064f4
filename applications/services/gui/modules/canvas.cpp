// The canvas module.
#include "canvas.h"

#include <string.h>

#include <kova/core/check.h>

struct Canvas {
    Widget base;
    lv_obj_t* canvas;
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;
    uint32_t draw_nested;
};

static void canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = (Canvas*)obj;
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
    canvas->fill_opacity = 255;
    canvas->line_opacity = 255;
}

// The inner canvas went with the children already; what is left is the buffer it showed.
static void canvas_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = (Canvas*)obj;
    canvas->canvas = NULL;
    lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = NULL;
}

const lv_obj_class_t canvas_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = NULL,
    .user_data = NULL,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

static lv_color_t to_lv(Color c) {
    return lv_color_make(c.r, c.g, c.b);
}

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    kova_check(parent);
    kova_check(width > 0 && height > 0);
    lv_obj_t* obj = lv_obj_class_create_obj(&canvas_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    Canvas* canvas = (Canvas*)obj;
    canvas->draw_buf = lv_draw_buf_create(
        (uint32_t)width, (uint32_t)height, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    kova_check(canvas->draw_buf);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    kova_check(canvas);
    lv_obj_delete(&canvas->base.obj);
}

lv_obj_t* canvas_get_lv_canvas(Canvas* canvas) {
    kova_check(canvas);
    return canvas->canvas;
}

void canvas_draw_begin(Canvas* canvas) {
    kova_check(canvas);
    if (canvas->draw_nested == 0) {
        lv_refr_set_disp_refreshing(lv_obj_get_display(canvas->canvas));
        lv_canvas_init_layer(canvas->canvas, &canvas->layer);
    }
    canvas->draw_nested++;
}

void canvas_draw_end(Canvas* canvas) {
    kova_check(canvas);
    kova_check(canvas->draw_nested > 0);
    if (--canvas->draw_nested)
        return;
    if (lv_draw_layer_has_tasks(&canvas->layer))
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    else
        lv_obj_invalidate(canvas->canvas);
}

void canvas_clear(Canvas* canvas) {
    kova_check(canvas);
    lv_draw_buf_clear(canvas->draw_buf, NULL);
    lv_obj_invalidate(canvas->canvas);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    kova_check(canvas);
    canvas->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    kova_check(canvas);
    canvas->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    kova_check(canvas);
    canvas->line_width = width;
}

void canvas_draw_rect(
    Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    kova_check(canvas);
    kova_check(canvas->draw_nested > 0);
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.border_color = to_lv(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    if (fill) {
        dsc.bg_color = to_lv(canvas->fill_color);
        dsc.bg_opa = canvas->fill_opacity;
    }
    if (width <= 0 || height <= 0)
        return;
    lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &area);
}

void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text) {
    kova_check(canvas);
    kova_check(canvas->draw_nested > 0);
    kova_check(text);
    lv_draw_label_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.text = text;
    dsc.text_length = (uint32_t)strlen(text);
    dsc.font = lv_theme_get_font_normal(&canvas->base.obj);
    dsc.color = to_lv(canvas->fill_color);
    dsc.opa = canvas->fill_opacity;
    dsc.ofs_x = x;
    dsc.ofs_y = y;
    lv_area_t area = {x, y, canvas->layer.buf_area.x2, canvas->layer.buf_area.y2};
    lv_draw_label(&canvas->layer, &dsc, &area);
}
