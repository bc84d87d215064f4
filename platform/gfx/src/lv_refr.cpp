// Refreshing a display: lay out, walk the object trees over each invalidated area queueing draw
// tasks, render them on the render thread, then hand the whole frame to the flush callback.
#include "lv_private.h"

void lv_obj_draw_tree(lv_obj_t* obj, lv_layer_t* layer) {
    if (obj->flags & LV_OBJ_FLAG_HIDDEN)
        return;
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &obj->coords, &layer->_clip_area))
        return;
    lv_area_t saved = layer->_clip_area;
    layer->_clip_area = clip;
    if (lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer) == LV_RESULT_OK) {
        for (uint32_t i = 0; i < obj->child_cnt; i++)
            lv_obj_draw_tree(obj->children[i], layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    }
    layer->_clip_area = saved;
}

void lv_obj_draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    lv_scrollbar_mode_t mode = (lv_scrollbar_mode_t)obj->scrollbar_mode;
    if (mode == LV_SCROLLBAR_MODE_OFF || mode == LV_SCROLLBAR_MODE_ACTIVE)
        return;
    int32_t top = obj->scroll_y > 0 ? obj->scroll_y : 0;
    int32_t below = lv_obj_get_content_bottom(obj) - obj->coords.y2;
    if (below < 0)
        below = 0;
    if (mode == LV_SCROLLBAR_MODE_AUTO &&
        (!(obj->flags & LV_OBJ_FLAG_SCROLLABLE) || top + below == 0))
        return;
    int32_t w = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if (LV_COORD_IS_SPEC(w) || w <= 0)
        return;
    int32_t h = lv_obj_get_height(obj);
    int32_t total = h + top + below;
    int32_t len = h * h / total;
    if (len < 1)
        len = 1;
    int32_t y = obj->coords.y1 + (top + below ? top * (h - len) / (top + below) : 0);
    lv_area_t bar = {obj->coords.x2 - w + 1, y, obj->coords.x2, y + len - 1};
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    lv_draw_rect(layer, &dsc, &bar);
}

static void layout_display(lv_display_t* disp) {
    lv_obj_t* roots[] = {disp->bottom_layer, disp->screen, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* root : roots)
        lv_obj_layout_screen(root);
}

// Queues the drawing of every layer of the display over the layer's clip area.
static void queue_display(lv_display_t* disp, lv_layer_t* layer) {
    lv_draw_rect_dsc_t black;
    lv_draw_rect_dsc_init(&black);
    black.bg_color = lv_color_black();
    black.bg_opa = LV_OPA_COVER;
    lv_draw_rect(layer, &black, &layer->_clip_area);
    lv_obj_t* roots[] = {disp->bottom_layer, disp->screen, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* root : roots)
        lv_obj_draw_tree(root, layer);
}

void lv_display_refresh_now(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    if (disp->flushing || !disp->frame.data)
        return;
    lv_display_t* previous = lv_global.refreshing;
    lv_refr_set_disp_refreshing(disp);
    layout_display(disp);
    if (disp->inv_count) {
        lv_layer_t layer = {};
        layer.draw_buf = &disp->frame;
        lv_area_set(&layer.buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        layer.color_format = disp->color_format;
        for (uint32_t i = 0; i < disp->inv_count; i++) {
            layer._clip_area = disp->inv_areas[i];
            queue_display(disp, &layer);
        }
        disp->inv_count = 0;
        lv_draw_layer_render(&layer);
        disp->flush_count++;
        if (disp->flush_cb) {
            disp->flushing = true;
            disp->flush_cb(disp, &layer.buf_area, disp->frame.data);
        }
    }
    lv_refr_set_disp_refreshing(previous);
}

void lv_obj_render_to_buf(lv_obj_t* obj, lv_draw_buf_t* buf) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(buf);
    lv_obj_update_layout(obj);
    lv_layer_t layer = {};
    layer.draw_buf = buf;
    layer.buf_area = obj->coords;
    layer.buf_area.x2 = obj->coords.x1 + (int32_t)buf->header.w - 1;
    layer.buf_area.y2 = obj->coords.y1 + (int32_t)buf->header.h - 1;
    layer._clip_area = layer.buf_area;
    layer.color_format = (lv_color_format_t)buf->header.cf;
    lv_draw_buf_clear(buf, NULL);
    lv_obj_draw_tree(obj, &layer);
    lv_draw_layer_render(&layer);
}
