// The label module: the toolkit label shows the module's string without copying.
#include "label.h"

#include <stdarg.h>

#include <kova/core/check.h>
#include <kova/core/kova_string.h>

struct Label {
    Widget base;
    lv_obj_t* label;
    KovaString* text;
};

static void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = (Label*)obj;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = kova_string_alloc();
    lv_label_set_text_static(label->label, kova_string_get_cstr(label->text));
}

static void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = (Label*)obj;
    kova_string_free(label->text);
    label->text = NULL;
}

static void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK)
        return;
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    Label* label = (Label*)obj;
    bool auto_w = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    bool auto_h = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    lv_obj_set_width(label->label, auto_w ? LV_SIZE_CONTENT : LV_PCT(100));
    lv_obj_set_height(label->label, auto_h ? LV_SIZE_CONTENT : LV_PCT(100));
}

const lv_obj_class_t label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = NULL,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    kova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return (Label*)obj;
}

// The string's buffer may have moved: show it again.
static void show(Label* label) {
    lv_label_set_text_static(label->label, kova_string_get_cstr(label->text));
}

void label_set_text(Label* label, const char* text) {
    kova_check(label);
    kova_check(text);
    kova_string_set_str(label->text, text);
    show(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    kova_check(label);
    kova_check(format);
    va_list args;
    va_start(args, format);
    kova_string_vprintf(label->text, format, args);
    va_end(args);
    show(label);
}

const char* label_get_text(Label* label) {
    kova_check(label);
    return kova_string_get_cstr(label->text);
}

void label_free(Label* label) {
    kova_check(label);
    lv_obj_delete(&label->base.obj);
}
