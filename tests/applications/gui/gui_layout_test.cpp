// Layers and layout as the GUI service and its modules give them: the roots' sizes, labels in
// column and row layouts, label texts, text longer than its label, sizes given as zero or less,
// redrawing only on change, deleting an object inside its own event, and a second layer set-up.
#include <services/gui/gui_i.h>
#include <services/gui/modules/flex_layout.h>
#include <services/gui/modules/label.h>

#include <kova/core/thread.h>

#include "gui_board.h"

using namespace gui_test;

namespace {

class LayoutTest : public GuiBoard {};

lv_area_t coords_of(const void* obj) {
    lv_area_t a;
    lv_obj_update_layout((const lv_obj_t*)obj);
    lv_obj_get_coords((const lv_obj_t*)obj, &a);
    return a;
}

TEST_F(LayoutTest, MainRootsCoverTheScreensLessTheBackMargin) {
    lv_area_t back{}, front{};
    run([&](Gui* gui) {
        gui_lock(gui);
        back = coords_of(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        front = coords_of(root(gui, GuiLayerIdMain, GuiDisplayIdFront));
        gui_unlock(gui);
    });
    EXPECT_EQ(lv_area_get_width(&back), 148);
    EXPECT_EQ(lv_area_get_height(&back), 80);
    EXPECT_EQ(back.x1, 0);
    EXPECT_EQ(back.y1, 0);
    EXPECT_EQ(lv_area_get_width(&front), 72);
    EXPECT_EQ(lv_area_get_height(&front), 16);
}

TEST_F(LayoutTest, LabelsInAColumnStandOneUnderTheOtherAcrossItsWidth) {
    lv_area_t first{}, second{}, flex_area{};
    run([&](Gui* gui) {
        gui_lock(gui);
        FlexLayout* flex =
            flex_layout_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack), FlexLayoutTypeColumn);
        Label* a = label_alloc(flex_layout_get_base(flex));
        Label* b = label_alloc(flex_layout_get_base(flex));
        label_set_text(a, "Updater is starting...");
        label_set_text(b, "Waiting for update...");
        first = coords_of(a);
        second = coords_of(b);
        flex_area = coords_of(flex);
        gui_unlock(gui);
        settle();
    });
    EXPECT_EQ(lv_area_get_width(&first), lv_area_get_width(&flex_area));
    EXPECT_EQ(lv_area_get_width(&second), 148);
    EXPECT_EQ(lv_area_get_height(&first), 10) << "one line of the back theme's normal font";
    EXPECT_EQ(second.y1, first.y2 + 1);
    // Both lines reached the panel: the second line's rows hold lit pixels, the area below none.
    ASSERT_FALSE(frames().back.empty());
    const auto& frame = frames().back.back();
    auto lit_rows = [&](int y1, int y2) {
        int n = 0;
        for (int y = y1; y <= y2; y++)
            for (int x = 0; x < kBackW; x++)
                n += back_pixel(frame, x, y) != 0;
        return n;
    };
    EXPECT_GT(lit_rows(0, 9), 0);
    EXPECT_GT(lit_rows(10, 19), 0);
    EXPECT_EQ(lit_rows(20, 79), 0);
    for (int y = 0; y < kBackH; y++)
        for (int x = 148; x < kBackW; x++)
            EXPECT_EQ(back_pixel(frame, x, y), 0) << "the right margin stays dark";
}

TEST_F(LayoutTest, ALabelInARowSpansTheRowsHeight) {
    lv_area_t label{}, row{};
    run([&](Gui* gui) {
        gui_lock(gui);
        FlexLayout* flex =
            flex_layout_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack), FlexLayoutTypeRow);
        Label* a = label_alloc(flex_layout_get_base(flex));
        label_set_text(a, "row");
        label = coords_of(a);
        row = coords_of(flex);
        gui_unlock(gui);
    });
    EXPECT_EQ(lv_area_get_height(&label), lv_area_get_height(&row));
    EXPECT_LT(lv_area_get_width(&label), lv_area_get_width(&row))
        << "an auto width shrinks to the text";
}

TEST_F(LayoutTest, FormattedTextReplacesThePreviousTextWhole) {
    std::string text;
    run([&](Gui* gui) {
        gui_lock(gui);
        Label* label = label_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        label_set_text(label, "a much longer first text that needs the heap");
        label_set_text_fmt(label, "Update progress: %d%%", 42);
        text = label_get_text(label);
        // The toolkit label shows the module's own string.
        text += "|";
        text += lv_label_get_text(lv_obj_get_child((lv_obj_t*)label, 0));
        gui_unlock(gui);
    });
    EXPECT_EQ(text, "Update progress: 42%|Update progress: 42%");
}

TEST_F(LayoutTest, TextLongerThanASizedLabelWrapsInsideItsBox) {
    run([&](Gui* gui) {
        gui_lock(gui);
        Label* label = label_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        lv_obj_set_size((lv_obj_t*)label, 40, 20);
        lv_obj_set_pos((lv_obj_t*)label, 10, 30);
        label_set_text(label, "Error: a very long message that never fits in forty pixels");
        gui_unlock(gui);
        settle();
    });
    ASSERT_FALSE(frames().back.empty());
    const auto& frame = frames().back.back();
    int inside = 0;
    for (int y = 0; y < kBackH; y++) {
        for (int x = 0; x < kBackW; x++) {
            bool in = x >= 10 && x < 50 && y >= 30 && y < 50;
            if (in)
                inside += back_pixel(frame, x, y) != 0;
            else
                ASSERT_EQ(back_pixel(frame, x, y), 0)
                    << "text outside its label at " << x << "," << y;
        }
    }
    int second_line = 0;
    for (int y = 40; y < 50; y++)
        for (int x = 10; x < 50; x++)
            second_line += back_pixel(frame, x, y) != 0;
    EXPECT_GT(inside, 0);
    EXPECT_GT(second_line, 0) << "the text wrapped onto a second line";
}

TEST_F(LayoutTest, SizesOfZeroOrLessGiveEmptyObjects) {
    int w = -1, h = -1;
    run([&](Gui* gui) {
        gui_lock(gui);
        lv_obj_t* obj = lv_obj_create(&root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj);
        lv_obj_set_size(obj, -5, 0);
        lv_obj_update_layout(obj);
        w = lv_obj_get_width(obj);
        h = lv_obj_get_height(obj);
        gui_unlock(gui);
        settle();
    });
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(LayoutTest, FramesAreSentOnlyWhenSomethingChanged) {
    size_t idle_front = 0, idle_back = 0, after_front = 0, after_back = 0;
    run([&](Gui* gui) {
        size_t f0 = frames().front.size(), b0 = frames().back.size();
        kova_delay_ms(200);
        idle_front = frames().front.size() - f0;
        idle_back = frames().back.size() - b0;
        gui_lock(gui);
        Label* label = label_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        label_set_text(label, "changed");
        gui_unlock(gui);
        settle();
        kova_delay_ms(200);
        after_front = frames().front.size() - f0;
        after_back = frames().back.size() - b0;
    });
    EXPECT_EQ(idle_front, 0u);
    EXPECT_EQ(idle_back, 0u);
    EXPECT_EQ(after_front, 0u);
    EXPECT_EQ(after_back, 1u);
}

TEST_F(LayoutTest, AnObjectDeletedInsideItsOwnEventIsLeftAlone) {
    lv_result_t result = LV_RESULT_OK;
    int calls = 0;
    static int* calls_p;
    calls_p = &calls;
    run([&](Gui* gui) {
        gui_lock(gui);
        lv_obj_t* obj = lv_obj_create(&root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj);
        lv_obj_add_event_cb(
            obj,
            [](lv_event_t* e) {
                (*calls_p)++;
                lv_obj_delete(lv_event_get_current_target(e));
            },
            LV_EVENT_VALUE_CHANGED,
            nullptr);
        // A second callback must not run on the deleted object.
        lv_obj_add_event_cb(
            obj, [](lv_event_t*) { (*calls_p) += 100; }, LV_EVENT_VALUE_CHANGED, nullptr);
        result = lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        gui_unlock(gui);
        settle();
    });
    EXPECT_EQ(result, LV_RESULT_INVALID);
    EXPECT_EQ(calls, 1);
}

TEST_F(LayoutTest, SettingUpTheLayersASecondTimeIsAnAssertionFailure) {
    run_crash(
        [&](Gui* gui) {
            gui_lock(gui);
            gui_init_layers(gui);
        },
        "kova_assert failed");
}

TEST_F(LayoutTest, TakingTheLockTwiceFromOneThreadStopsTheSystem) {
    run_crash(
        [&](Gui* gui) {
            gui_lock(gui);
            gui_lock(gui);
        },
        "KovaOsal: Mutex locked twice by one thread");
}

TEST_F(LayoutTest, ALayerIdOutOfRangeIsACheckFailure) {
    run_crash([&](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }, "kova_check failed");
}

} // namespace
