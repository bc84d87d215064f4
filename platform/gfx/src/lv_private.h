#pragma once
// What the toolkit's files share among themselves and nobody else sees.
#include <lvgl.h>

#define LV_MAX_INV_AREAS 16

struct lv_timer_t {
    lv_timer_cb_t cb;
    void* user_data;
    uint32_t period;
    uint32_t last_run;
    bool deleted; // deleted while the handler ran: freed when it is done
    lv_timer_t* next;
};

struct lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    lv_display_render_mode_t render_mode;
    lv_draw_buf_t frame; // wraps the program's buffer
    lv_display_flush_cb_t flush_cb;
    void* user_data;
    lv_theme_t* theme;
    lv_obj_t* bottom_layer;
    lv_obj_t* screen;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_timer_t* refr_timer;
    lv_area_t inv_areas[LV_MAX_INV_AREAS];
    uint32_t inv_count;
    uint32_t flush_count;
    volatile bool flushing;
    lv_display_t* next;
};

struct lv_group_t {
    lv_obj_t** objs;
    uint32_t count;
    lv_obj_t* focused;
    bool wrap;
    bool editing;
};

typedef enum {
    LV_DRAW_TASK_TYPE_RECT,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
} lv_draw_task_type_t;

struct lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t clip_area;
    union {
        lv_draw_rect_dsc_t rect;
        lv_draw_label_dsc_t label;
        lv_draw_image_dsc_t image;
    } dsc;
};

typedef struct {
    bool initialized;
    lv_tick_get_cb_t tick_cb;
    lv_delay_cb_t delay_cb;
    lv_log_print_g_cb_t log_cb;
    lv_mutex_t lock;
    lv_timer_t* timers;
    bool timers_running;
    uint32_t timer_next_run;
    uint32_t timer_last_periodic;
    lv_display_t* displays;
    lv_display_t* default_display;
    lv_display_t* refreshing;
    lv_event_t* events_in_flight;
    lv_fs_drv_t* drives[26];
} lv_global_t;

extern lv_global_t lv_global;

// Render thread (lv_draw.cpp).
void lv_draw_init(void);
void lv_draw_task_free_all(lv_layer_t* layer);
// Software rasterisers (lv_draw_sw_*.cpp), run on the render thread.
void lv_draw_sw_rect(lv_layer_t* layer, const lv_draw_task_t* task);
void lv_draw_sw_label(lv_layer_t* layer, const lv_draw_task_t* task);
void lv_draw_sw_image(lv_layer_t* layer, const lv_draw_task_t* task);
// Blends one colour into pixel (x, y) of the layer (layer coordinates, already clipped).
void lv_draw_sw_blend_pixel(
    lv_layer_t* layer, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
void lv_draw_sw_fill(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa);

// Objects (lv_obj*.cpp).
void lv_obj_draw_tree(lv_obj_t* obj, lv_layer_t* layer);
void lv_obj_draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer);
void lv_obj_layout_screen(lv_obj_t* screen);
bool lv_obj_is_layout_dirty(const lv_obj_t* screen);
void lv_obj_event_mark_deleted(lv_obj_t* obj);
void lv_group_forget(lv_obj_t* obj);
void lv_obj_scroll_anim_cancel(lv_obj_t* obj);
// The content box (coords less padding).
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
// Extent of the children's boxes and margins plus padding, relative to the object's origin.
int32_t lv_obj_get_content_bottom(const lv_obj_t* obj);

// Parameter of LV_EVENT_GET_SELF_SIZE: the class answers its own content's size in `size`
// (keeping the larger of what is there and its own), wrapping within max_w (-1: no limit).
typedef struct {
    lv_point_t size;
    int32_t max_w;
} lv_self_size_t;

// Labels (lv_label.cpp): size of the text laid out within max_w (-1: no limit).
void lv_label_measure(const lv_obj_t* label, int32_t max_w, lv_point_t* size);
