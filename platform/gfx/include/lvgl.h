#pragma once
// The graphics toolkit: the one header firmware includes. It offers the version-9 `lv_*` calls
// the GUI service and its modules use (see README.md for the list and the behaviour kept).
//
// Every call that touches objects, styles, displays, groups, timers or draw layers must be made
// with the global lock held (lv_lock), except lv_init, the hook setters and
// lv_timer_periodic_handler, which takes the lock itself. Misuse (a NULL object, a bad part or
// size) stops the system through the log's error hook and kova-side checks in the OS layer.
#include <gfx/lv_types.h>
#include <gfx/lv_os.h>
#include <gfx/lv_style.h>
#include <gfx/lv_font.h>
#include <gfx/lv_draw.h>
#include <gfx/lv_obj.h>
#include <gfx/lv_display.h>
#include <gfx/lv_widgets.h>
#include <gfx/lv_fs.h>
