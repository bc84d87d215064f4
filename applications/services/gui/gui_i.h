#pragma once
// The GUI service's records, shared by its files.
#include <kova/core/event_loop.h>
#include <kova/core/message_queue.h>

#include "gui.h"
#include "gui_display_api.h"

#define GUI_INPUT_QUEUE_SIZE 16
#define GUI_TICK_INTERVAL 8
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_FRONT_BUFFER_SIZE (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3)
// Main-layer content on the back display keeps clear of the rightmost columns.
#define GUI_BACK_MAIN_RIGHT_MARGIN 12

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; // the whole frame, owned by the service
    void* driver;         // FrontDisplaySrv* or BackDisplaySrv*
} GuiDisplay;

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

typedef struct {
    GuiInputItem* head;
} GuiInputItemList;

struct GuiLayer {
    GuiInputItemList input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    void* power; // the "power" record, held open
    KovaEventLoop* event_loop;
    KovaMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

Gui* gui_alloc(void);
// Sets the root of every layer on both displays; a root already set is "kova_assert failed".
void gui_init_layers(Gui* gui);
void gui_input_queue_callback(void* object, void* context);
int32_t gui_layer_feed_input(GuiLayer* layer, const InputEvent* event);
int32_t gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event);
