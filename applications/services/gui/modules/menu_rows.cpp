// The rows of menus, submenus and variable-item lists and their child classes.
#include <stdlib.h>

#include <kova/core/check.h>
#include <lvgl_addons/fonts/lv_fonts.h>

#include "menu_classes.h"

#define CHILD_CLASS(var, base, class_name)                                                         \
    const lv_obj_class_t var = {                                                                   \
        .base_class = &base,                                                                       \
        .constructor_cb = NULL,                                                                    \
        .destructor_cb = NULL,                                                                     \
        .event_cb = NULL,                                                                          \
        .user_data = NULL,                                                                         \
        .name = class_name,                                                                        \
        .width_def = LV_SIZE_CONTENT,                                                              \
        .height_def = LV_SIZE_CONTENT,                                                             \
        .editable = 0,                                                                             \
        .group_def = 0,                                                                            \
        .instance_size = 0,                                                                        \
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,                                 \
    };

CHILD_CLASS(menu_icon_lvgl_class, lv_image_class, "menu-icon")
CHILD_CLASS(menu_sublabel_lvgl_class, lv_label_class, "menu-sublabel")
CHILD_CLASS(menu_arrow_lvgl_class, lv_label_class, "menu-arrow")
CHILD_CLASS(submenu_cursor_lvgl_class, lv_label_class, "submenu-cursor")
CHILD_CLASS(var_item_cursor_lvgl_class, lv_label_class, "var-item-cursor")
CHILD_CLASS(var_item_arrow_lvgl_class, lv_label_class, "var-item-arrow")

static const char* const cursor_text = "\xE2\x96\xB9"; // U+25B9

static void row_setup(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

static void focus_state(lv_event_t* e, lv_obj_t* const* children, int count) {
    lv_event_code_t code = lv_event_get_code(e);
    for (int i = 0; i < count; i++) {
        if (code == LV_EVENT_FOCUSED)
            lv_obj_add_state(children[i], LV_STATE_FOCUSED);
        else if (code == LV_EVENT_DEFOCUSED)
            lv_obj_remove_state(children[i], LV_STATE_FOCUSED);
    }
}

// ---- Menu item -----------------------------------------------------------------------------

static void menu_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    MenuItem* item = (MenuItem*)obj;
    row_setup(obj);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    item->icon = menu_classes_create(&menu_icon_lvgl_class, obj);
    item->label = lv_label_create(obj);
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = menu_classes_create(&menu_sublabel_lvgl_class, obj);
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = menu_classes_create(&menu_arrow_lvgl_class, obj);
}

static void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    MenuItem* item = (MenuItem*)lv_event_get_current_target(e);
    lv_obj_t* children[] = {item->icon, item->sub_label, item->arrow};
    focus_state(e, children, 3);
}

// ---- Submenu item --------------------------------------------------------------------------

static void submenu_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    SubmenuItem* item = (SubmenuItem*)obj;
    row_setup(obj);
    item->cursor = menu_classes_create(&submenu_cursor_lvgl_class, obj);
    lv_label_set_text(item->cursor, cursor_text);
    item->label = lv_label_create(obj);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
}

static void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    SubmenuItem* item = (SubmenuItem*)lv_event_get_current_target(e);
    focus_state(e, &item->cursor, 1);
}

// ---- Variable item and its editor ----------------------------------------------------------

static void var_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItem* item = (VarItem*)obj;
    row_setup(obj);
    item->cursor = menu_classes_create(&var_item_cursor_lvgl_class, obj);
    lv_label_set_text(item->cursor, cursor_text);
    item->label = lv_label_create(obj);
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    item->editor = (VarItemEditor*)menu_classes_create(&var_item_editor_lvgl_class, obj);
}

static void var_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    VarItem* item = (VarItem*)lv_event_get_current_target(e);
    focus_state(e, &item->cursor, 1);
}

static void var_item_editor_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemEditor* editor = (VarItemEditor*)obj;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // The small triangles exist only in the fonts that have them.
    bool triangles = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    editor->arrow_left = menu_classes_create(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text(editor->arrow_left, triangles ? "\xE2\x97\x83" : "<"); // U+25C3
    editor->text = lv_label_create(obj);
    editor->arrow_right = menu_classes_create(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text(editor->arrow_right, triangles ? cursor_text : ">");
}

static void var_item_editor_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemEditor* editor = (VarItemEditor*)obj;
    free(editor->suffix);
    editor->suffix = NULL;
    VarItemSelectorChoices* choices = editor->choices;
    if (choices) {
        kova_assert(choices->text && choices->count);
        for (uint32_t i = 0; i < choices->count; i++)
            free(choices->text[i]);
        free(choices->text);
        free(choices);
        editor->choices = NULL;
    }
}

#define ROW_CLASS(var, base, class_name, ctor, dtor, event, w, h, size)                            \
    const lv_obj_class_t var = {                                                                   \
        .base_class = &base,                                                                       \
        .constructor_cb = ctor,                                                                    \
        .destructor_cb = dtor,                                                                     \
        .event_cb = event,                                                                         \
        .user_data = NULL,                                                                         \
        .name = class_name,                                                                        \
        .width_def = w,                                                                            \
        .height_def = h,                                                                           \
        .editable = 0,                                                                             \
        .group_def = 0,                                                                            \
        .instance_size = size,                                                                     \
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,                                 \
    };

ROW_CLASS(
    menu_item_lvgl_class,
    lv_obj_class,
    "menu-item",
    menu_item_constructor,
    NULL,
    menu_item_event,
    LV_PCT(100),
    LV_SIZE_CONTENT,
    sizeof(MenuItem))
ROW_CLASS(
    submenu_item_lvgl_class,
    lv_obj_class,
    "submenu-item",
    submenu_item_constructor,
    NULL,
    submenu_item_event,
    LV_PCT(100),
    LV_SIZE_CONTENT,
    sizeof(SubmenuItem))
ROW_CLASS(
    var_item_lvgl_class,
    lv_obj_class,
    "var-item",
    var_item_constructor,
    NULL,
    var_item_event,
    LV_PCT(100),
    LV_SIZE_CONTENT,
    sizeof(VarItem))
ROW_CLASS(
    var_item_editor_lvgl_class,
    lv_obj_class,
    "var-item-editor",
    var_item_editor_constructor,
    var_item_editor_destructor,
    NULL,
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    sizeof(VarItemEditor))
