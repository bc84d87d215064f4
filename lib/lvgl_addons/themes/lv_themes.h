#pragma once
// The two themes: one record per display, its styles made once and kept for the life of the
// system. Their apply callbacks style new objects by exact class (no inheritance in the match).
#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Thread context, toolkit lock held or before other threads use the toolkit. A second call for
// the same display returns the same theme.
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
