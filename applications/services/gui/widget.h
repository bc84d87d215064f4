#pragma once
// Widget: the base of every GUI module object. A toolkit object of class widget_lvgl_class with
// one more field, the input hook; input reaches widgets through widget_input.
//
// Call everything here with the GUI lock held.
#include <lvgl.h>

#include "input.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

// Returns non-zero when it consumed the event.
typedef int32_t (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

struct Widget {
    lv_obj_t obj;
    WidgetInputFeedCallback input_feed_callback;
};

// Class "widget": the toolkit's plain object, 100 % x 100 %, scrollbar off.
extern const lv_obj_class_t widget_lvgl_class;

// Offers the event: a hidden widget takes nothing; then its own hook; then every child derived
// from the widget class (all of them, recursively); and if nobody took it, the default
// scrolling. Returns the last non-zero result, else 0. A NULL widget or event: "kova_check
// failed".
int32_t widget_input(Widget* widget, const InputEvent* event);
// The default: with the scrollbar on, a short Up or Down scrolls by (0, -/+ vertical resolution
// / 8), bounded by the content, at once, and returns 1; anything else returns 0.
int32_t widget_input_feed_default(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
