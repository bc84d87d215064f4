#pragma once
// The toolkit's own widgets: labels, images (with PNG files read through a file-system driver),
// canvases over draw buffers, and bars.
#include <gfx/lv_display.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Labels --------------------------------------------------------------------------------

typedef enum {
    LV_LABEL_LONG_WRAP = 0,            // break lines at the label's width
    LV_LABEL_LONG_DOT = 1,             // shown as CLIP here
    LV_LABEL_LONG_SCROLL = 2,          // shown as CLIP here
    LV_LABEL_LONG_SCROLL_CIRCULAR = 3, // shown as CLIP here
    LV_LABEL_LONG_CLIP = 4,            // one line per "\n", cut at the label's edge
} lv_label_long_mode_t;

extern const lv_obj_class_t lv_label_class;
lv_obj_t* lv_label_create(lv_obj_t* parent);
// Copies the text (NULL redraws the current one).
void lv_label_set_text(lv_obj_t* label, const char* text);
// Shows the caller's text without copying; the caller keeps it alive and calls this again after
// changing it.
void lv_label_set_text_static(lv_obj_t* label, const char* text);
const char* lv_label_get_text(const lv_obj_t* label);
void lv_label_set_long_mode(lv_obj_t* label, lv_label_long_mode_t mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* label);

// ---- Images --------------------------------------------------------------------------------

typedef struct {
    lv_obj_t obj;
    const void* src;        // a file path ("C:/...") copy, or an image descriptor
    lv_draw_buf_t* decoded; // owned pixels of a file
    const lv_draw_buf_t* shown;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;
lv_obj_t* lv_image_create(lv_obj_t* parent);
// A path "<drive letter>:<path>" to a PNG file read through the drive's file-system driver, or
// an lv_image_dsc_t. A missing or damaged file shows nothing and logs a warning.
void lv_image_set_src(lv_obj_t* image, const void* src);
const void* lv_image_get_src(lv_obj_t* image);

// Decodes a PNG held in memory into a new ARGB8888 draw buffer; NULL (and a log line) for a
// damaged or unsupported file.
lv_draw_buf_t* lv_png_decode(const uint8_t* data, uint32_t size);

// ---- Canvases ------------------------------------------------------------------------------

extern const lv_obj_class_t lv_canvas_class;
lv_obj_t* lv_canvas_create(lv_obj_t* parent);
void lv_canvas_set_draw_buf(lv_obj_t* canvas, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* canvas);
// A layer over the canvas's whole buffer.
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer);
// Renders the layer's queued tasks into the buffer and invalidates the canvas.
void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer);

// ---- Bars ----------------------------------------------------------------------------------

extern const lv_obj_class_t lv_bar_class;
lv_obj_t* lv_bar_create(lv_obj_t* parent);
// Value within 0..100; the indicator part covers that share of the width.
void lv_bar_set_value(lv_obj_t* bar, int32_t value, lv_anim_enable_t anim);
int32_t lv_bar_get_value(const lv_obj_t* bar);

#ifdef __cplusplus
}
#endif
