// Start-up of the GUI service, its lock, layers and the frame hand-over.
#include <stdlib.h>

#include <kova/core/check.h>
#include <kova/core/event_loop_tick.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <lvgl_addons/lv_storage/lv_storage_fs_driver.h>
#include <lvgl_addons/themes/lv_themes.h>

#include "gui_i.h"

#define RECORD_POWER "power"

static void gui_tick_callback(void* context) {
    (void)context;
    lv_timer_periodic_handler();
}

static void gui_flush(lv_display_t* display, uint8_t* px_map, bool front) {
    GuiDisplay* gui_display = (GuiDisplay*)lv_display_get_user_data(display);
    kova_check(gui_display);
    kova_check(px_map == gui_display->draw_buffer);
    if (front)
        front_display_draw((FrontDisplaySrv*)gui_display->driver, px_map);
    else
        back_display_draw((BackDisplaySrv*)gui_display->driver, px_map);
    // The display service holds its copy once the call returns.
    lv_display_flush_ready(display);
}

void gui_flush_front_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    gui_flush(display, px_map, true);
}

void gui_flush_back_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    gui_flush(display, px_map, false);
}

static void gui_display_init(
    GuiDisplay* d,
    int32_t width,
    int32_t height,
    lv_color_format_t format,
    const char* record,
    lv_display_flush_cb_t flush,
    lv_theme_t* (*theme_alloc)(lv_display_t*)) {
    uint32_t size = (uint32_t)(width * height) * lv_color_format_get_size(format);
    d->draw_buffer = (uint8_t*)malloc(size);
    d->lv_display = lv_display_create(width, height);
    d->driver = kova_record_open(record);
    lv_display_set_user_data(d->lv_display, d);
    lv_display_set_flush_cb(d->lv_display, flush);
    lv_display_set_color_format(d->lv_display, format);
    lv_display_set_buffers(
        d->lv_display, d->draw_buffer, NULL, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(d->lv_display, theme_alloc(d->lv_display));
}

static lv_obj_t* gui_get_layer_root(Gui* gui, GuiLayerId layer_id, GuiDisplayId display_id) {
    lv_display_t* display = gui->displays[display_id].lv_display;
    lv_obj_t* root;
    switch (layer_id) {
    case GuiLayerIdSystem:
        root = lv_display_get_layer_sys(display);
        break;
    case GuiLayerIdTop:
        root = lv_display_get_layer_top(display);
        break;
    case GuiLayerIdBottom:
        root = lv_display_get_layer_bottom(display);
        break;
    case GuiLayerIdMain: {
        lv_obj_t* screen = lv_display_get_screen_active(display);
        root = screen;
        if (display_id == GuiDisplayIdBack) {
            root = lv_obj_create(screen);
            lv_obj_set_size(
                root,
                lv_display_get_horizontal_resolution(display) - GUI_BACK_MAIN_RIGHT_MARGIN,
                lv_display_get_vertical_resolution(display));
            lv_obj_set_pos(root, 0, 0);
        }
        break;
    }
    default:
        kova_crash();
    }
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

void gui_init_layers(Gui* gui) {
    for (int layer = 0; layer < GuiLayerIdMax; layer++) {
        for (int display = 0; display < GuiDisplayIdMax; display++) {
            kova_assert(gui->layers[layer].root_objs[display] == NULL);
            gui->layers[layer].root_objs[display] =
                gui_get_layer_root(gui, (GuiLayerId)layer, (GuiDisplayId)display);
        }
        gui->layers[layer].input_list.head = NULL;
    }
}

Gui* gui_alloc(void) {
    Gui* gui = (Gui*)malloc(sizeof(Gui));
    gui->power = kova_record_open(RECORD_POWER);

    gui->event_loop = kova_event_loop_alloc();
    gui->input_queue = kova_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    kova_event_loop_subscribe_message_queue(
        gui->event_loop, gui->input_queue, KovaEventLoopEventIn, gui_input_queue_callback, gui);
    kova_event_loop_tick_set(gui->event_loop, GUI_TICK_INTERVAL, gui_tick_callback, gui);

    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(kova_get_tick);
    lv_delay_set_cb(kova_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    gui_display_init(
        &gui->displays[GuiDisplayIdFront],
        GUI_FRONT_WIDTH,
        GUI_FRONT_HEIGHT,
        LV_COLOR_FORMAT_RGB888,
        RECORD_FRONT_DISPLAY,
        gui_flush_front_callback,
        lv_theme_front_alloc);
    gui_display_init(
        &gui->displays[GuiDisplayIdBack],
        (int32_t)back_display_get_width(),
        (int32_t)back_display_get_height(),
        LV_COLOR_FORMAT_L8,
        RECORD_BACK_DISPLAY,
        gui_flush_back_callback,
        lv_theme_back_alloc);

    gui_init_layers(gui);
    kova_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void* argument) {
    (void)argument;
    Gui* gui = gui_alloc();
    kova_event_loop_run(gui->event_loop);
    return 0;
}

void gui_lock(Gui* gui) {
    kova_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    kova_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    kova_check(gui);
    kova_check((unsigned)layer_id <= GuiLayerIdBottom);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    kova_check(layer);
    kova_check((unsigned)display_id < GuiDisplayIdMax);
    return (Widget*)layer->root_objs[display_id];
}

KovaMessageQueue* gui_get_input_queue(Gui* gui) {
    kova_check(gui);
    return gui->input_queue;
}
