// The canvas module as the updater draws on the front display: the progress bar at several
// percentages, the percentage text and its doubled offset, nesting of drawing passes, passes
// without drawing, one-column rectangles and borders; and misuse.
#include <string>

#include <services/gui/modules/canvas.h>

#include "gui_board.h"

using namespace gui_test;

namespace {

constexpr uint32_t kGreen = 0x008C14, kRed = 0x8C000A, kWhite = 0xFFFFFF;

// The updater's front drawing for one progress callback.
void draw_progress(Canvas* canvas, int percent, bool failed) {
    char text[8];
    snprintf(text, sizeof(text), "%d%%", percent);
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    Color bar = failed ? Color{10, 0, 140} : Color{20, 140, 0};
    canvas_set_fill_color(canvas, bar);
    canvas_set_line_color(canvas, bar);
    canvas_set_line_width(canvas, 1);
    int w = percent * 70 / 100;
    if (w == 1 || w == 2) {
        canvas_draw_rect(canvas, 1, 7, w, 8, true);
    } else if (w >= 3) {
        canvas_draw_rect(canvas, 2, 7, w - 2, 8, true);
        canvas_draw_rect(canvas, 1, 8, w, 6, true);
    }
    canvas_set_fill_color(canvas, color_hex_to_rgb(0xFFFFFF));
    canvas_draw_text(canvas, 16, 0, text);
    canvas_draw_end(canvas);
}

// The bar as the updater's progress screen draws it: columns 1..w, rows 8..13, plus the
// top and bottom rows 7 and 14 without their corner columns.
bool in_bar(int w, int x, int y) {
    if (w <= 0)
        return false;
    if (w <= 2)
        return x >= 1 && x <= w && y >= 7 && y <= 14;
    if (x >= 1 && x <= w && y >= 8 && y <= 13)
        return true;
    return x >= 2 && x <= w - 1 && (y == 7 || y == 14);
}

struct BarCase {
    int percent;
    bool failed;
};

class CanvasBar : public GuiBoard, public testing::WithParamInterface<BarCase> {};

TEST_P(CanvasBar, TheFrameHoldsExactlyTheBarAndTheShiftedText) {
    BarCase c = GetParam();
    std::vector<uint8_t> text_only;
    run([&](Gui* gui) {
        // The text alone, drawn at offset (0, 0), is the reference for where it must land.
        gui_lock(gui);
        Canvas* reference = canvas_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 72, 16);
        char text[8];
        snprintf(text, sizeof(text), "%d%%", c.percent);
        canvas_draw_begin(reference);
        canvas_draw_text(reference, 0, 0, text);
        canvas_draw_end(reference);
        lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas_get_lv_canvas(reference));
        text_only.assign(buf->data, buf->data + 72 * 16 * 3);
        canvas_free(reference);

        Canvas* canvas = canvas_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 72, 16);
        draw_progress(canvas, c.percent, c.failed);
        gui_unlock(gui);
        settle();
    });
    ASSERT_FALSE(frames().front.empty());
    const std::vector<uint8_t>& frame = frames().front.back();
    int w = c.percent * 70 / 100;
    uint32_t bar = c.failed ? kRed : kGreen;
    bool text_seen_at_32 = false;
    for (int y = 0; y < kFrontH; y++) {
        for (int x = 0; x < kFrontW; x++) {
            uint32_t want = in_bar(w, x, y) ? bar : 0;
            if (x >= 32 && front_pixel(text_only, x - 32, y) == kWhite)
                want = kWhite;
            ASSERT_EQ(front_pixel(frame, x, y), want) << "pixel " << x << "," << y;
            if (want == kWhite && x <= 33)
                text_seen_at_32 = true;
        }
    }
    EXPECT_TRUE(text_seen_at_32) << "the text's left edge is not at column 32";
    // Nothing of the text is left where an undoubled offset would have put it.
    for (int y = 0; y < 7; y++) {
        for (int x = 0; x < 32; x++)
            EXPECT_NE(front_pixel(frame, x, y), kWhite) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Percentages,
    CanvasBar,
    testing::Values(BarCase{0, false}, BarCase{2, false}, BarCase{37, true}, BarCase{100, false}),
    [](const testing::TestParamInfo<BarCase>& info) {
        return std::to_string(info.param.percent) + (info.param.failed ? "Failed" : "");
    });

class CanvasTest : public GuiBoard {};

TEST_F(CanvasTest, NestedPassesRenderOnceAtTheOuterEnd) {
    uint32_t after_inner = 0, after_outer = 0, before = 0;
    run([&](Gui* gui) {
        gui_lock(gui);
        Canvas* canvas = canvas_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 10, 10);
        before = lv_draw_get_render_count();
        canvas_draw_begin(canvas);
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 0, 0, 4, 4, true);
        canvas_draw_end(canvas);
        after_inner = lv_draw_get_render_count();
        canvas_draw_end(canvas);
        after_outer = lv_draw_get_render_count();
        canvas_free(canvas);
        gui_unlock(gui);
    });
    EXPECT_EQ(after_inner, before);
    EXPECT_EQ(after_outer, before + 1);
}

TEST_F(CanvasTest, APassWithoutDrawingOnlyInvalidates) {
    uint32_t renders = 0, before = 0;
    size_t frames_before = 0, frames_after = 0;
    run([&](Gui* gui) {
        gui_lock(gui);
        Canvas* canvas = canvas_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 72, 16);
        gui_unlock(gui);
        settle();
        frames_before = frames().front.size();
        gui_lock(gui);
        before = lv_draw_get_render_count();
        canvas_draw_begin(canvas);
        canvas_draw_end(canvas);
        renders = lv_draw_get_render_count() - before;
        gui_unlock(gui);
        settle();
        frames_after = frames().front.size();
    });
    EXPECT_EQ(renders, 0u);
    EXPECT_EQ(frames_after, frames_before + 1) << "the invalidated canvas is shown again";
}

TEST_F(CanvasTest, AOneColumnRectangleAndABorderOnlyRectangle) {
    std::vector<uint8_t> pixels;
    run([&](Gui* gui) {
        gui_lock(gui);
        Canvas* canvas = canvas_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 20, 10);
        canvas_draw_begin(canvas);
        canvas_set_fill_color(canvas, color_hex_to_rgb(0x00FF00));
        canvas_set_line_color(canvas, color_hex_to_rgb(0xFF0000));
        canvas_draw_rect(canvas, 3, 1, 1, 8, true);
        canvas_draw_rect(canvas, 8, 2, 6, 5, false);
        canvas_draw_end(canvas);
        lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas_get_lv_canvas(canvas));
        pixels.assign(buf->data, buf->data + buf->data_size);
        gui_unlock(gui);
    });
    auto at = [&](int x, int y) {
        const uint8_t* p = &pixels[(size_t)(y * 20 + x) * 3];
        return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    };
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 20; x++) {
            uint32_t want = 0;
            // Width 1: the border covers the one column.
            if (x == 3 && y >= 1 && y <= 8)
                want = 0xFF0000;
            bool in = x >= 8 && x <= 13 && y >= 2 && y <= 6;
            bool edge = x == 8 || x == 13 || y == 2 || y == 6;
            if (in && edge)
                want = 0xFF0000;
            EXPECT_EQ(at(x, y), want) << x << "," << y;
        }
    }
}

struct Misuse {
    const char* name;
    void (*body)(Canvas* canvas, Widget* parent);
};

class CanvasMisuse : public GuiBoard, public testing::WithParamInterface<Misuse> {};

TEST_P(CanvasMisuse, StopsTheSystemWithACheckFailure) {
    run_crash(
        [&](Gui* gui) {
            gui_lock(gui);
            Widget* parent = root(gui, GuiLayerIdMain, GuiDisplayIdFront);
            GetParam().body(canvas_alloc(parent, 4, 4), parent);
        },
        "kova_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CanvasMisuse,
    testing::Values(
        Misuse{
            "RectOutsideAPass", [](Canvas* c, Widget*) { canvas_draw_rect(c, 0, 0, 1, 1, true); }},
        Misuse{"TextOutsideAPass", [](Canvas* c, Widget*) { canvas_draw_text(c, 0, 0, "x"); }},
        Misuse{
            "NullText",
            [](Canvas* c, Widget*) {
                canvas_draw_begin(c);
                canvas_draw_text(c, 0, 0, nullptr);
            }},
        Misuse{"EndWithoutBegin", [](Canvas* c, Widget*) { canvas_draw_end(c); }},
        Misuse{"ZeroWidth", [](Canvas*, Widget* p) { canvas_alloc(p, 0, 4); }},
        Misuse{"NegativeHeight", [](Canvas*, Widget* p) { canvas_alloc(p, 4, -1); }},
        Misuse{"NullCanvas", [](Canvas*, Widget*) { canvas_clear(nullptr); }}),
    [](const testing::TestParamInfo<Misuse>& info) { return info.param.name; });

} // namespace
