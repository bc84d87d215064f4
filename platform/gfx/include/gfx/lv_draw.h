#pragma once
// Drawing: draw buffers, layers and draw tasks. lv_draw_rect, lv_draw_label and lv_draw_image
// queue a task on a layer; the render thread "swdraw" renders a layer's tasks in order into its
// buffer when the layer is finished (a canvas) or when a display area is refreshed. Rendering is
// exact integer arithmetic, so the same calls give the same pixels.
#include <gfx/lv_font.h>
#include <gfx/lv_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
} lv_color_format_t;

#define LV_STRIDE_AUTO 0
#define LV_IMAGE_HEADER_MAGIC 0x19

typedef struct {
    uint32_t magic : 8; // LV_IMAGE_HEADER_MAGIC
    uint32_t cf : 8;    // lv_color_format_t
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16; // bytes per row
    uint32_t reserved : 16;
} lv_image_header_t;

// Pixels with their header; also the image descriptor a program may point an image at.
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data; // owned block (NULL when the data belongs to someone else)
} lv_draw_buf_t;
typedef lv_draw_buf_t lv_image_dsc_t;

uint32_t lv_color_format_get_size(lv_color_format_t cf);
// Zero-filled pixels from the system heap; stride 0 is width × pixel size. Zero or negative
// sizes, or an unknown format: NULL (and an error line in the log).
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
// Sets the area (all of it when NULL) to zero bytes.
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);

typedef struct lv_draw_task_t lv_draw_task_t;

typedef struct lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area; // the buffer's position in the coordinates tasks use
    lv_area_t _clip_area;
    lv_color_format_t color_format;
    lv_draw_task_t* draw_task_head;
    lv_draw_task_t* draw_task_tail;
    void* user_data;
} lv_layer_t;

typedef struct {
    int32_t radius;
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    uint8_t border_side; // lv_border_side_t
} lv_draw_rect_dsc_t;

typedef enum {
    LV_TEXT_ALIGN_LEFT = 0,
} lv_text_align_t;

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01, // no wrapping: lines end only at "\n"
} lv_text_flag_t;

typedef struct {
    const char* text;
    uint32_t text_length; // bytes of `text` drawn; 0 with a text means up to its NUL
    const lv_font_t* font;
    lv_color_t color;
    lv_opa_t opa;
    int32_t ofs_x; // added to the area's origin
    int32_t ofs_y;
    int32_t line_space;
    int32_t letter_space;
    uint8_t align;
    uint8_t flag; // lv_text_flag_t; without EXPAND lines wrap at the area's width
} lv_draw_label_dsc_t;

typedef struct {
    const lv_draw_buf_t* src; // decoded pixels
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} lv_draw_image_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);

// Queue a task on the layer, clipped to its current clip area. The label's text is copied.
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
// Renders every queued task of the layer on the render thread and waits until it is done.
void lv_draw_layer_render(lv_layer_t* layer);
bool lv_draw_layer_has_tasks(const lv_layer_t* layer);
// Number of draw-task batches the render thread has run since start-up (for tests).
uint32_t lv_draw_get_render_count(void);

// Width in pixels of the first `length` bytes of `text` on one line.
int32_t
lv_text_get_width(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space);
// Bytes of the next line of `text` (up to `length`): it ends after a "\n", or, when max_w >= 0,
// before the word that would pass max_w pixels (a longer word is broken). The line's width
// without its line end is stored in *width.
uint32_t lv_text_get_next_line(
    const char* text,
    uint32_t length,
    const lv_font_t* font,
    int32_t letter_space,
    int32_t max_w,
    int32_t* width);

#ifdef __cplusplus
}
#endif
