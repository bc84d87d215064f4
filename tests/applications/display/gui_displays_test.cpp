// The GUI service handing its frames to both real display services: what the chip models decode
// from the wires equals the frames the GUI rendered.
#include <gtest/gtest.h>

#include <hal/kova_hal.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <services/back_display/back_display.h>
#include <services/front_display/front_display.h>
#include <services/gui/gui.h>
#include <services/gui/gui_i.h>
#include <services/gui/modules/canvas.h>
#include <services/power/power_service/power.h>

#include <cmath>
#include <vector>

#include "led_matrix/led_chain_model.h"
#include "ssd1320/ssd1320_model.h"
#include "storage_fixture.h"

namespace {

std::vector<uint8_t> shown_front(const uint8_t* frame, unsigned brightness) {
    float scale = (float)(brightness * 65535u / 100u);
    std::vector<uint8_t> out(72 * 16 * 3);
    for (size_t i = 0; i < out.size(); i++)
        out[i] =
            (uint8_t)((uint16_t)(scale * std::pow((float)frame[i] / 255.0f, 1.0f / 0.35f)) >> 8);
    return out;
}

int32_t start_service(const char* name, const char* appid, KovaThreadCallback body) {
    KovaThread* thread = kova_thread_alloc_service(name, 8192, body, nullptr);
    kova_thread_set_appid(thread, appid);
    kova_thread_start(thread);
    return 0;
}

TEST(GuiDisplays, WhatTheGuiRendersIsWhatBothPanelsShow) {
    storage_test::CardImage card(512 * storage_test::kMiB);
    storage_test::layout_partitions(card);
    test::Board board;
    card.insert(board);
    sim::BackDisplayBoard back = sim::attach_back_display(board.machine());
    board.attach_power({});
    sim::FrontDisplayBoard front = sim::attach_front_display(board.machine());
    std::vector<uint8_t> front_frame, back_frame;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_init_early();
            storage_test::start_storage();
            start_service("PowerSrv", "power_srv", power_srv_app);
            start_service("BackDisplaySrv", "back_display", back_display_srv);
            start_service("FrontDisplaySrv", "front_display", front_display_srv);
            start_service("Gui", "gui", gui_srv);
            Gui* gui = static_cast<Gui*>(kova_record_open(RECORD_GUI));

            gui_lock(gui);
            Widget* front_root =
                gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
            Canvas* canvas = canvas_alloc(front_root, 72, 16);
            canvas_draw_begin(canvas);
            canvas_clear(canvas);
            canvas_set_fill_color(canvas, Color{20, 140, 0});
            canvas_draw_rect(canvas, 1, 7, 40, 8, true);
            canvas_set_fill_color(canvas, color_hex_to_rgb(0xFFFFFF));
            canvas_draw_text(canvas, 16, 0, "57%");
            canvas_draw_end(canvas);
            Widget* back_root =
                gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
            lv_obj_t* label = lv_label_create(&back_root->obj);
            lv_label_set_text(label, "Updating");
            gui_unlock(gui);
            kova_delay_ms(100);

            gui_lock(gui);
            front_frame.assign(
                gui->displays[GuiDisplayIdFront].draw_buffer,
                gui->displays[GuiDisplayIdFront].draw_buffer + 72 * 16 * 3);
            back_frame.assign(
                gui->displays[GuiDisplayIdBack].draw_buffer,
                gui->displays[GuiDisplayIdBack].draw_buffer + 160 * 80);
            gui_unlock(gui);
            kova_delay_ms(30);
        }),
        sim::RunResult::Condition)
        << board.log();
    // Something was drawn on both, and the panels show exactly it.
    EXPECT_NE(front_frame, std::vector<uint8_t>(front_frame.size(), 0));
    EXPECT_NE(back_frame, std::vector<uint8_t>(back_frame.size(), back_frame[0]));
    EXPECT_EQ(front.chain->image_bgr(), shown_front(front_frame.data(), 25));
    std::vector<uint8_t> levels(back_frame.size());
    for (size_t i = 0; i < levels.size(); i++)
        levels[i] = back_frame[i] >> 4;
    EXPECT_EQ(back.panel->shown_levels(), levels);
    EXPECT_TRUE(back.panel->faults().empty());
    EXPECT_TRUE(front.chain->faults().empty());
}

} // namespace
