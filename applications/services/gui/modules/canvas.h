#pragma once
// Canvas: a widget holding a toolkit canvas over its own RGB888 draw buffer. Drawing happens in
// passes (canvas_draw_begin ... canvas_draw_end, which nest); the outermost end renders what was
// drawn into the buffer on the toolkit's render thread and marks the canvas for redrawing.
//
// GUI lock held for every call. A NULL canvas, drawing outside a pass, a NULL text or an end
// without a begin: "kova_check failed".
#include <services/gui/widget.h>

#include "color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

extern const lv_obj_class_t canvas_lvgl_class;

// Width and height must be above 0 (else "kova_check failed"), as must the parent be non-NULL.
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* canvas);
void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);
// Sets the whole buffer to black; also outside a pass.
void canvas_clear(Canvas* canvas);
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);
// A rectangle from (x, y) to (x + width - 1, y + height - 1): the border in the line settings,
// filled in the fill settings when `fill`. An empty size draws nothing.
void canvas_draw_rect(
    Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);
// Text in the fill settings and the theme's normal font. The area starts at (x, y) and the text
// is offset by (x, y) within it, so its top-left lands at (2x, 2y).
void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text);
// The inner toolkit canvas (for looking at what it shows).
lv_obj_t* canvas_get_lv_canvas(Canvas* canvas);

#ifdef __cplusplus
}
#endif
