// The widget base class and input offering through widget trees.
#include "widget.h"

#include <kova/core/check.h>

static void widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = NULL,
    .event_cb = NULL,
    .user_data = NULL,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

int32_t widget_input_feed_default(Widget* widget, const InputEvent* event) {
    kova_check(widget);
    kova_check(event);
    lv_obj_t* obj = &widget->obj;
    if (lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF)
        return 0;
    int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    if (event->type != InputTypeShort)
        return 0;
    if (event->key == InputKeyUp) {
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return 1;
    }
    if (event->key == InputKeyDown) {
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return 1;
    }
    return 0;
}

int32_t widget_input(Widget* widget, const InputEvent* event) {
    kova_check(widget);
    kova_check(event);
    lv_obj_t* obj = &widget->obj;
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return 0;
    if (widget->input_feed_callback) {
        int32_t result = widget->input_feed_callback(widget, event);
        if (result)
            return result;
    }
    int32_t result = 0;
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, (int32_t)i);
        if (lv_obj_has_class(child, &widget_lvgl_class)) {
            int32_t r = widget_input((Widget*)child, event);
            if (r)
                result = r;
        }
    }
    return result ? result : widget_input_feed_default(widget, event);
}
