// Both themes on a menu: the colours of a focused and an unfocused row on each display, and the
// focus moving (the menu's group does not wrap).
#include <set>

#include <services/gui/modules/color.h>
#include <services/gui/modules/menu_classes.h>

#include "gui_board.h"

using namespace gui_test;

namespace {

class ThemeTest : public GuiBoard {};

Menu* make_menu(Widget* parent, int items) {
    Menu* menu = (Menu*)menu_classes_create(&menu_lvgl_class, &parent->obj);
    for (int i = 0; i < items; i++) {
        MenuItem* item = (MenuItem*)menu_classes_create(&menu_item_lvgl_class, &menu->base.obj);
        lv_label_set_text(item->label, i == 0 ? "First" : i == 1 ? "Second" : "Third");
        lv_label_set_text(item->sub_label, "sub");
        item->index = (uint32_t)i;
        lv_group_add_obj(menu->group, &item->obj);
    }
    return menu;
}

std::set<uint32_t> back_values(const std::vector<uint8_t>& f, int y1, int y2) {
    std::set<uint32_t> v;
    for (int y = y1; y <= y2; y++)
        for (int x = 0; x < 148; x++)
            v.insert(back_pixel(f, x, y));
    return v;
}

std::set<uint32_t> front_values(const std::vector<uint8_t>& f, int y1, int y2) {
    std::set<uint32_t> v;
    for (int y = y1; y <= y2; y++)
        for (int x = 0; x < kFrontW; x++)
            v.insert(front_pixel(f, x, y));
    return v;
}

TEST_F(ThemeTest, TheBackMenuInvertsTheFocusedRowAndGreysTheOthers) {
    std::vector<uint8_t> first, moved;
    run([&](Gui* gui) {
        gui_lock(gui);
        Menu* menu = make_menu(root(gui, GuiLayerIdMain, GuiDisplayIdBack), 3);
        gui_unlock(gui);
        settle();
        first = frames().back.back();
        gui_lock(gui);
        lv_group_focus_next(menu->group);
        lv_group_focus_next(menu->group);
        lv_group_focus_next(menu->group); // stays on the last row: no wrap
        gui_unlock(gui);
        settle();
        moved = frames().back.back();
    });
    // Menu padding 2, rows of 2 + 10 + 1 pixels, 2 apart.
    std::set<uint32_t> focused = back_values(first, 2, 14), other = back_values(first, 17, 29);
    EXPECT_EQ(focused, (std::set<uint32_t>{0, 255})) << "white row, black text";
    EXPECT_EQ(other, (std::set<uint32_t>{0, 170})) << "0xAAAAAA text on black";
    // The focused row is mostly white: its background, not just its text.
    int white = 0;
    for (int x = 10; x < 130; x++)
        white += back_pixel(first, x, 13) == 255;
    EXPECT_GT(white, 100);
    EXPECT_EQ(back_values(moved, 2, 14), (std::set<uint32_t>{0, 170}));
    EXPECT_EQ(back_values(moved, 32, 44), (std::set<uint32_t>{0, 255}));
}

TEST_F(ThemeTest, TheFrontMenuShowsTheFocusedRowWhiteAndTheOthersDim) {
    std::vector<uint8_t> f;
    run([&](Gui* gui) {
        gui_lock(gui);
        make_menu(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 2);
        gui_unlock(gui);
        settle();
        f = frames().front.back();
    });
    // Rows of the front theme have no padding: one 7-pixel line each.
    EXPECT_EQ(front_values(f, 0, 6), (std::set<uint32_t>{0, 0xFFFFFF}));
    EXPECT_EQ(front_values(f, 7, 13), (std::set<uint32_t>{0, 0x666666}));
    EXPECT_EQ(front_values(f, 14, 15), (std::set<uint32_t>{0}));
}

TEST_F(ThemeTest, TheFrontMenuCentresTheFocusedRowAtOnceWithinItsContent) {
    int32_t y_second = -1, y_third = -1, y_second_later = -1;
    run([&](Gui* gui) {
        gui_lock(gui);
        Menu* menu = make_menu(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 3);
        lv_group_focus_next(menu->group);
        lv_obj_update_layout(&menu->base.obj);
        // The list's scroll jumps: the row is in place before any timer ran.
        y_second = lv_obj_get_child(&menu->base.obj, 1)->coords.y1;
        lv_group_focus_next(menu->group);
        lv_obj_update_layout(&menu->base.obj);
        y_third = lv_obj_get_child(&menu->base.obj, 2)->coords.y1;
        gui_unlock(gui);
        settle();
        gui_lock(gui);
        y_second_later = lv_obj_get_child(&menu->base.obj, 1)->coords.y1;
        gui_unlock(gui);
    });
    // Rows of 7 in a 16-row view, 21 rows of content: centring the second row (at 7) would move
    // it up by 3, which the 5 rows below allow; the third can go up no further than them.
    EXPECT_EQ(y_second, 4);
    EXPECT_EQ(y_third, 9);
    EXPECT_EQ(y_second_later, 2);
}

TEST_F(ThemeTest, ColorHexToRgbSplitsTheChannels) {
    Color c{};
    run([&](Gui*) { c = color_hex_to_rgb(0x8C000A); });
    EXPECT_EQ(c.r, 0x8C);
    EXPECT_EQ(c.g, 0x00);
    EXPECT_EQ(c.b, 0x0A);
}

TEST_F(ThemeTest, ColorHexAboveTwentyFourBitsIsACheckFailure) {
    run_crash([&](Gui*) { color_hex_to_rgb(0x1000000); }, "kova_check failed");
}

} // namespace
