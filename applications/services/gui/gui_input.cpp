// Input dispatch: each event is offered to the layers in id order, first to their widgets, then
// to their input lists, until someone takes it.
#include <stdlib.h>

#include <kova/core/check.h>

#include "gui_i.h"

int32_t gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    int32_t result = 0;
    for (int display = 0; display < GuiDisplayIdMax; display++) {
        lv_obj_t* root = layer->root_objs[display];
        // Every widget child gets the event, also after one took it.
        for (uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, (int32_t)i);
            if (!lv_obj_has_class(child, &widget_lvgl_class))
                continue;
            int32_t r = widget_input((Widget*)child, event);
            if (r)
                result = r;
        }
    }
    return result;
}

int32_t gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    int32_t result = 0;
    for (GuiInputItem* item = layer->input_list.head; item; item = item->next) {
        int32_t r = item->callback(event, item->context);
        if (r)
            result = r;
    }
    return result;
}

void gui_input_queue_callback(void* object, void* context) {
    Gui* gui = (Gui*)context;
    kova_assert(object == gui->input_queue);
    lv_lock();
    InputEvent event;
    while (kova_message_queue_get(gui->input_queue, &event, 0) == KovaStatusOk) {
        for (int layer = 0; layer < GuiLayerIdMax; layer++) {
            if (gui_layer_feed_input(&gui->layers[layer], &event))
                break;
            if (gui_layer_feed_user_input(&gui->layers[layer], &event))
                break;
        }
    }
    lv_unlock();
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    kova_check(layer);
    kova_check(callback);
    GuiInputItem* item = (GuiInputItem*)malloc(sizeof(GuiInputItem));
    item->callback = callback;
    item->context = context;
    GuiInputItem** link = &layer->input_list.head;
    while (*link)
        link = &(*link)->next;
    *link = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    kova_check(layer);
    for (GuiInputItem** link = &layer->input_list.head; *link; link = &(*link)->next) {
        if ((*link)->callback == callback && (*link)->context == context) {
            GuiInputItem* item = *link;
            *link = item->next;
            free(item);
            return;
        }
    }
    kova_check(false);
}
