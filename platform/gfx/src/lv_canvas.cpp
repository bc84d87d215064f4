// Canvases: an image over a draw buffer that a program draws into through a layer.
#include "lv_private.h"

// Reuses the image class for showing a draw buffer and lends that same buffer to a layer, so
// drawing goes init_layer, lv_draw_* calls, finish_layer, and the pixels change in place.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = NULL,
    .destructor_cb = NULL,
    .event_cb = NULL,
    .user_data = NULL,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = 0,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_draw_buf(lv_obj_t* canvas, lv_draw_buf_t* draw_buf) {
    LV_ASSERT_MSG(lv_obj_has_class(canvas, &lv_canvas_class), "lv: not a canvas");
    LV_ASSERT_NULL(draw_buf);
    lv_image_set_src(canvas, draw_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* canvas) {
    return (lv_draw_buf_t*)((lv_image_t*)canvas)->shown;
}

// Layer coordinates start at the buffer's own corner, not at the canvas's place on screen; a 64x32
// buffer gives the area (0,0)-(63,31). The layer is overwritten without freeing queued tasks, so
// pass a new or finished one.
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    LV_ASSERT_NULL(layer);
    lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas);
    LV_ASSERT_MSG(buf != NULL, "lv: canvas without a buffer");
    *layer = lv_layer_t{};
    layer->draw_buf = buf;
    lv_area_set(&layer->buf_area, 0, 0, (int32_t)buf->header.w - 1, (int32_t)buf->header.h - 1);
    layer->_clip_area = layer->buf_area;
    layer->color_format = (lv_color_format_t)buf->header.cf;
}

void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    LV_ASSERT_NULL(layer);
    lv_draw_layer_render(layer);
    lv_obj_invalidate(canvas);
}
