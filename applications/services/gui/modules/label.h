#pragma once
// Label: a widget showing a text it owns. An auto-sized label shrinks to its text; a sized one
// fills its box (longer text wraps inside it and never spills out).
//
// GUI lock held for every call. NULL arguments: "kova_check failed".
#include <services/gui/widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

extern const lv_obj_class_t label_lvgl_class;

Label* label_alloc(Widget* parent);
// Copies the text and shows it.
void label_set_text(Label* label, const char* text);
// Formats (printf rules of KovaString) into the label's text, replacing it, and shows it.
void label_set_text_fmt(Label* label, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
const char* label_get_text(Label* label);
void label_free(Label* label);

#ifdef __cplusplus
}
#endif
