// The flex layout module.
#include "flex_layout.h"

#include <kova/core/check.h>

static void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED)
        return;
    lv_obj_t* flex = lv_event_get_current_target(e);
    lv_obj_t* child = (lv_obj_t*)lv_event_get_param(e);
    if (lv_obj_get_style_flex_flow(flex, LV_PART_MAIN) == LV_FLEX_FLOW_ROW)
        lv_obj_set_height(child, LV_PCT(100));
    else
        lv_obj_set_width(child, LV_PCT(100));
}

const lv_obj_class_t flex_layout_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = NULL,
    .destructor_cb = NULL,
    .event_cb = flex_layout_event,
    .user_data = NULL,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    kova_check(parent);
    kova_check((unsigned)type < FlexLayoutTypeMax);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_layout_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    return (FlexLayout*)obj;
}

Widget* flex_layout_get_base(FlexLayout* flex) {
    kova_check(flex);
    return (Widget*)flex;
}

void flex_layout_free(FlexLayout* flex) {
    kova_check(flex);
    lv_obj_delete((lv_obj_t*)flex);
}
