// Menus, submenus and variable-item lists: a column with a focus group (no wrap) whose
// scrolling jumps instead of gliding.
#include <kova/core/check.h>

#include "menu_classes.h"

lv_obj_t* menu_classes_create(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    kova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void scroll_begin(lv_event_t* e) {
    lv_anim_t* anim = lv_event_get_scroll_anim(e);
    if (anim)
        lv_anim_set_duration(anim, 0);
}

// Menu, Submenu and VarItemList all start with the widget and the group.
static void list_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, scroll_begin, LV_EVENT_SCROLL_BEGIN, NULL);
    Menu* menu = (Menu*)obj;
    menu->group = lv_group_create();
    lv_group_set_wrap(menu->group, false);
}

static void list_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Menu* menu = (Menu*)obj;
    lv_group_delete(menu->group);
    menu->group = NULL;
}

#define LIST_CLASS(var, class_name, size)                                                          \
    const lv_obj_class_t var = {                                                                   \
        .base_class = &widget_lvgl_class,                                                          \
        .constructor_cb = list_constructor,                                                        \
        .destructor_cb = list_destructor,                                                          \
        .event_cb = NULL,                                                                          \
        .user_data = NULL,                                                                         \
        .name = class_name,                                                                        \
        .width_def = LV_PCT(100),                                                                  \
        .height_def = LV_PCT(100),                                                                 \
        .editable = 0,                                                                             \
        .group_def = 0,                                                                            \
        .instance_size = size,                                                                     \
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,                                 \
    };

LIST_CLASS(menu_lvgl_class, "widget-menu", sizeof(Menu))
LIST_CLASS(submenu_lvgl_class, "widget-submenu", sizeof(Submenu))
LIST_CLASS(var_item_list_lvgl_class, "widget-var-item-list", sizeof(VarItemList))
