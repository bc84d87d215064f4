#pragma once
// Displays and themes. A display has one whole-frame buffer in direct mode: a refresh renders
// only the areas invalidated since the last one into that buffer and then calls the flush
// callback once with the whole screen's area and the buffer itself. The flush callback may call
// lv_display_flush_ready before it returns; until flush-ready the display is not refreshed again.
// Each display refreshes from its own 16 ms timer, run by lv_timer_handler.
#include <gfx/lv_obj.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL = 0,
    LV_DISPLAY_RENDER_MODE_DIRECT = 1,
    LV_DISPLAY_RENDER_MODE_FULL = 2,
} lv_display_render_mode_t;

#define LV_DEF_REFR_PERIOD 16

typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

// The first display created is the default one (new screens go to it).
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
lv_display_t* lv_display_get_default(void);
void lv_display_set_default(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
// Only DIRECT and FULL with one buffer are supported; the buffer must hold the whole frame
// (else the call stops the system).
void lv_display_set_buffers(
    lv_display_t* disp,
    void* buf1,
    void* buf2,
    uint32_t buf_size,
    lv_display_render_mode_t render_mode);
void lv_display_flush_ready(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
lv_obj_t* lv_screen_active(void);
// Sets the theme and applies it to the active screen.
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* theme);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
void lv_display_invalidate_area(lv_display_t* disp, const lv_area_t* area);
// Renders the invalidated areas and flushes now (what the refresh timer does).
void lv_display_refresh_now(lv_display_t* disp);
// Frames flushed so far (for tests and benches).
uint32_t lv_display_get_flush_count(const lv_display_t* disp);
// The display whose drawing is being done (set by a refresh, or by a program drawing a layer).
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);
// Renders obj and its children alone, as the display would show them over black, into buf
// (a draw buffer of the object's size). For looking at a widget tree; needs the lock.
void lv_obj_render_to_buf(lv_obj_t* obj, lv_draw_buf_t* buf);

// ---- Themes --------------------------------------------------------------------------------

typedef void (*lv_theme_apply_cb_t)(lv_theme_t* theme, lv_obj_t* obj);

struct lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

// The theme of the object's display (NULL when it has none).
lv_theme_t* lv_theme_get_from_obj(const lv_obj_t* obj);
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
const lv_font_t* lv_theme_get_font_small(const lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(const lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
