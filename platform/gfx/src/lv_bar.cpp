// Bars: the main part as background, the indicator part over value % of the content width.
#include "lv_private.h"

// Stores a clamped percentage behind the base object and, on each main draw event, turns it into a
// filled strip over the content box; lv_bar_set_value only stores and invalidates, so the new
// width appears at the next redraw.
typedef struct {
    lv_obj_t obj;
    int32_t value;
} lv_bar_t;

static void bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE);
}

static void bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base handler runs first, so what it queues lies under the indicator.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK || e->code != LV_EVENT_DRAW_MAIN)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    lv_area_t box;
    lv_obj_get_content_coords(obj, &box);
    // Integer division rounds down: a 50 pixel box at value 33 gives 16 pixels, and at value 1
    // gives 0, which draws nothing. Corners are inclusive, hence the -1 on x2 below.
    int32_t w = lv_area_get_width(&box) * ((lv_bar_t*)obj)->value / 100;
    if (w <= 0)
        return;
    box.x2 = box.x1 + w - 1;
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(lv_event_get_layer(e), &dsc, &box);
}

const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = NULL,
    .event_cb = bar_event,
    .user_data = NULL,
    .name = "bar",
    .width_def = 100,
    .height_def = 10,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = 0,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    (void)anim;
    LV_ASSERT_MSG(lv_obj_check_type(obj, &lv_bar_class), "lv: not a bar");
    ((lv_bar_t*)obj)->value = value < 0 ? 0 : value > 100 ? 100 : value;
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return ((const lv_bar_t*)obj)->value;
}
