// Input dispatch through the layers: the order in which layers are offered an event, widgets
// before input lists, consumption stopping the walk, events nobody takes, and the default
// scrolling of widgets by an eighth of the display's height.
#include <vector>

#include <services/gui/gui.h>

#include <kova/core/thread.h>

#include "gui_board.h"

using namespace gui_test;

namespace {

class InputTest : public GuiBoard {};

std::vector<int> g_seen;

struct Listener {
    int id;
    int32_t result;
};

int32_t listen(const InputEvent* event, void* context) {
    Listener* l = (Listener*)context;
    g_seen.push_back(l->id * 100 + event->key);
    return l->result;
}

void send(Gui* gui, InputKey key, InputType type = InputTypeShort) {
    InputEvent event = {(uint8_t)key, (uint8_t)type, 0, 1};
    ASSERT_EQ(kova_message_queue_put(gui_get_input_queue(gui), &event, 0), KovaStatusOk);
}

Widget* make_widget(Widget* parent, WidgetInputFeedCallback hook) {
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    ((Widget*)obj)->input_feed_callback = hook;
    return (Widget*)obj;
}

TEST_F(InputTest, LayersAreOfferedTheEventInIdOrderUntilOneTakesIt) {
    static Listener listeners[4] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}};
    g_seen.clear();
    run([&](Gui* gui) {
        gui_lock(gui);
        // Added bottom first, so that the order seen is the dispatcher's, not the adding order.
        for (int layer = 3; layer >= 0; layer--)
            gui_layer_add_input_callback(
                gui_get_layer(gui, (GuiLayerId)layer), listen, &listeners[layer]);
        gui_unlock(gui);
        send(gui, InputKeyOk);
        settle();
    });
    EXPECT_EQ(g_seen, (std::vector<int>{0 * 100 + InputKeyOk, 100 + InputKeyOk, 200 + InputKeyOk}));
}

TEST_F(InputTest, AWidgetOnTheSystemLayerTakesTheEventBeforeEveryList) {
    static Listener listeners[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    static int widget_calls;
    widget_calls = 0;
    g_seen.clear();
    run([&](Gui* gui) {
        gui_lock(gui);
        for (int layer = 0; layer < 4; layer++)
            gui_layer_add_input_callback(
                gui_get_layer(gui, (GuiLayerId)layer), listen, &listeners[layer]);
        make_widget(root(gui, GuiLayerIdSystem, GuiDisplayIdBack), [](Widget*, const InputEvent*) {
            widget_calls++;
            return (int32_t)1;
        });
        gui_unlock(gui);
        send(gui, InputKeyBack);
        settle();
    });
    EXPECT_EQ(widget_calls, 1);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(InputTest, EveryWidgetOfALayerGetsTheEventEvenAfterOneTookIt) {
    static int calls;
    calls = 0;
    run([&](Gui* gui) {
        gui_lock(gui);
        auto take = [](Widget*, const InputEvent*) {
            calls++;
            return (int32_t)1;
        };
        make_widget(root(gui, GuiLayerIdMain, GuiDisplayIdFront), take);
        Widget* parent = make_widget(root(gui, GuiLayerIdMain, GuiDisplayIdBack), nullptr);
        make_widget(parent, take); // reached through its parent
        gui_unlock(gui);
        send(gui, InputKeyLeft);
        settle();
    });
    EXPECT_EQ(calls, 2);
}

TEST_F(InputTest, AnEventNobodyTakesIsDroppedAndTheNextOneStillArrives) {
    static Listener listener = {3, 0};
    g_seen.clear();
    run([&](Gui* gui) {
        gui_lock(gui);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), listen, &listener);
        gui_unlock(gui);
        send(gui, InputKeyUp);
        send(gui, InputKeyDown);
        settle();
        EXPECT_EQ(kova_message_queue_get_count(gui_get_input_queue(gui)), 0u);
    });
    EXPECT_EQ(g_seen, (std::vector<int>{300 + InputKeyUp, 300 + InputKeyDown}));
}

struct ScrollCase {
    GuiDisplayId display;
    int step;
};

class InputScroll : public GuiBoard, public testing::WithParamInterface<ScrollCase> {};

TEST_P(InputScroll, AShortUpScrollsByAnEighthOfTheHeightWithinTheContent) {
    ScrollCase c = GetParam();
    int32_t y0 = 0, after_up = 0, after_down_twice = 0, after_long = 0;
    bool consumed_down_at_top = false;
    run([&](Gui* gui) {
        gui_lock(gui);
        Widget* w = make_widget(root(gui, GuiLayerIdMain, c.display), nullptr);
        lv_obj_set_scrollbar_mode(&w->obj, LV_SCROLLBAR_MODE_ON);
        lv_obj_t* tall = lv_obj_create(&w->obj);
        lv_obj_set_size(tall, 10, 400);
        lv_obj_update_layout(tall);
        y0 = tall->coords.y1;
        gui_unlock(gui);
        send(gui, InputKeyUp);
        settle();
        gui_lock(gui);
        lv_obj_update_layout(tall);
        after_up = tall->coords.y1;
        gui_unlock(gui);
        send(gui, InputKeyDown);
        send(gui, InputKeyDown);
        settle();
        gui_lock(gui);
        lv_obj_update_layout(tall);
        after_down_twice = tall->coords.y1;
        InputEvent down = {InputKeyDown, InputTypeShort, 0, 0};
        consumed_down_at_top = widget_input(w, &down) == 1;
        gui_unlock(gui);
        send(gui, InputKeyUp, InputTypeLong);
        settle();
        gui_lock(gui);
        lv_obj_update_layout(tall);
        after_long = tall->coords.y1;
        gui_unlock(gui);
    });
    EXPECT_EQ(after_up - y0, -c.step);
    EXPECT_EQ(after_down_twice, y0) << "bounded: never past the top of the content";
    EXPECT_TRUE(consumed_down_at_top);
    EXPECT_EQ(after_long, y0) << "only short presses scroll";
}

INSTANTIATE_TEST_SUITE_P(
    Displays,
    InputScroll,
    testing::Values(ScrollCase{GuiDisplayIdBack, 10}, ScrollCase{GuiDisplayIdFront, 2}),
    [](const testing::TestParamInfo<ScrollCase>& info) {
        return info.param.display == GuiDisplayIdBack ? "Back" : "Front";
    });

TEST_F(InputTest, AnAnimatedScrollGlidesOnTheToolkitsTimersAndEndsOnce) {
    static int ends;
    ends = 0;
    int32_t y0 = 0, mid = 0, end = 0;
    run([&](Gui* gui) {
        gui_lock(gui);
        lv_obj_t* box = lv_obj_create(&root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj);
        lv_obj_set_size(box, 100, 40);
        lv_obj_add_event_cb(
            box, [](lv_event_t*) { ends++; }, LV_EVENT_SCROLL_END, nullptr);
        lv_obj_t* tall = lv_obj_create(box);
        lv_obj_set_size(tall, 10, 300);
        lv_obj_update_layout(tall);
        y0 = tall->coords.y1;
        lv_obj_scroll_by(box, 0, -100, LV_ANIM_ON);
        gui_unlock(gui);
        kova_delay_ms(100);
        gui_lock(gui);
        lv_obj_update_layout(tall);
        mid = tall->coords.y1;
        gui_unlock(gui);
        kova_delay_ms(500);
        gui_lock(gui);
        lv_obj_update_layout(tall);
        end = tall->coords.y1;
        gui_unlock(gui);
    });
    EXPECT_LT(mid, y0);
    EXPECT_GT(mid, y0 - 100);
    EXPECT_EQ(end, y0 - 100);
    EXPECT_EQ(ends, 1);
}

TEST_F(InputTest, AWidgetWithTheScrollbarOffTakesNothingByDefault) {
    int32_t result = -1;
    run([&](Gui* gui) {
        gui_lock(gui);
        Widget* w = make_widget(root(gui, GuiLayerIdMain, GuiDisplayIdBack), nullptr);
        InputEvent up = {InputKeyUp, InputTypeShort, 0, 0};
        result = widget_input(w, &up);
        lv_obj_add_flag(&w->obj, LV_OBJ_FLAG_HIDDEN);
        lv_obj_set_scrollbar_mode(&w->obj, LV_SCROLLBAR_MODE_ON);
        result += 10 * widget_input(w, &up); // hidden: 0
        gui_unlock(gui);
    });
    EXPECT_EQ(result, 0);
}

} // namespace
