#pragma once
// The GUI service: owns the graphics toolkit and both displays, runs the toolkit's timers on its
// thread "Gui", hands every rendered frame to the display services, offers four layers with one
// root widget per display, and routes input events through the widget trees.
//
// Every thread but the GUI thread holds the GUI lock (gui_lock) around every call into the GUI
// modules or the toolkit. The lock is the toolkit's global lock: not recursive (taking it twice
// from one thread stops the system with "KovaOsal: Mutex locked twice by one thread"), and the
// display services never take it.
#include <lvgl.h>

#include <kova/core/message_queue.h>

#include "input.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// The numeric order is the order in which input is offered.
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

// Returns non-zero when it consumed the event.
typedef int32_t (*GuiInputCallback)(const InputEvent* event, void* context);

// Body of the service thread: builds the service and runs its event loop for ever.
int32_t gui_srv(void* argument);

// Thread context. Takes / gives back the toolkit's global lock. NULL: "kova_check failed".
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);
// The layer of that id. An id above GuiLayerIdBottom or a NULL gui: "kova_check failed".
GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
// The layer's root object on that display, the parent for new GUI module objects. A display id
// of 2 or more, or a NULL layer: "kova_check failed".
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);
// Thread context, lock held. Appends / removes a callback of the layer's input list (items are
// offered in the order added). Removing one that is not there: "kova_check failed".
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
// The service's input queue (InputEvent records), for the producer of input.
KovaMessageQueue* gui_get_input_queue(Gui* gui);

// Toolkit hooks of the service (also used by tests and benches that build displays).
void gui_flush_front_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map);
void gui_flush_back_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map);
void gui_log_callback(lv_log_level_t level, const char* text);

#ifdef __cplusplus
}
#endif
