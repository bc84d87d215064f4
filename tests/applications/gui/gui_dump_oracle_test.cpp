// The PNG dumps people look at: a widget tree rendered alone and written at 1:1 and enlarged
// reads back through libpng with the pixels the display showed.
#include <cstdio>

#include <services/gui/modules/flex_layout.h>
#include <services/gui/modules/label.h>

#include "frame_png.h"
#include "gui_board.h"

using namespace gui_test;

namespace {

sim::FramePicture read_png(const std::string& path) {
    sim::FramePicture picture;
    std::string error;
    EXPECT_TRUE(sim::frame_png_read(path, &picture, &error)) << path << ": " << error;
    return picture;
}

class Dump : public GuiBoard {};

TEST_F(Dump, AWidgetTreeIsWrittenAsTheDisplayShowsIt) {
    std::string base = std::string(VORNISH_BINARY_DIR) + "/gui-dump-test";
    run([&](Gui* gui) {
        gui_lock(gui);
        FlexLayout* flex =
            flex_layout_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack), FlexLayoutTypeColumn);
        label_set_text(label_alloc(flex_layout_get_base(flex)), "Updater is starting...");
        label_set_text(label_alloc(flex_layout_get_base(flex)), "Waiting for update...");
        gui_unlock(gui);
        settle();
        gui_lock(gui);
        render_widget_png((lv_obj_t*)flex, base, 4);
        gui_unlock(gui);
    });
    sim::FramePicture one = read_png(base + ".png"), big = read_png(base + "-x4.png");
    ASSERT_EQ(one.w, 148);
    ASSERT_EQ(one.h, 80);
    ASSERT_EQ(big.w, 148 * 4);
    ASSERT_EQ(big.h, 80 * 4);
    ASSERT_FALSE(frames().back.empty());
    const auto& frame = frames().back.back();
    int lit = 0;
    for (int y = 0; y < 80; y++) {
        for (int x = 0; x < 148; x++) {
            // Grey text on black: every channel carries the grey level the panel got.
            uint8_t v = one.rgb[((size_t)y * 148 + x) * 3];
            ASSERT_EQ(v, back_pixel(frame, x, y)) << x << "," << y;
            ASSERT_EQ(big.rgb[((size_t)(y * 4 + 3) * 148 * 4 + x * 4 + 2) * 3 + 1], v);
            lit += v != 0;
        }
    }
    EXPECT_GT(lit, 50);
    std::remove((base + ".png").c_str());
    std::remove((base + "-x4.png").c_str());
}

} // namespace
