// The updater's two screens as the panels show them: the images the chip models decode from the
// wires, for the texts and bar widths the progress callback is given.
#include <gtest/gtest.h>

#include <hal/kova_hal.h>
#include <kova/core/kernel.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <services/gui/gui.h>
#include <services/gui/modules/canvas.h>
#include <services/gui/modules/flex_layout.h>
#include <services/gui/modules/label.h>
#include <system/updater/updater.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "display_board.h"
#include "frame_png.h"
#include "firmware_harness.h"
#include "storage_fixture.h"

namespace {

constexpr int kW = 72, kH = 16;

// One channel as the matrix shows it at the default brightness (25 %, gamma 1 / 0.35).
uint8_t shown(uint8_t level) {
    float scale = (float)(25u * 65535u / 100u);
    return (uint8_t)((uint16_t)(scale * std::pow((float)level / 255.0f, 1.0f / 0.35f)) >> 8);
}

struct Screen {
    std::vector<uint8_t> front; // blue, green, red
    std::vector<uint8_t> back;  // 4-bit levels
};

struct Case {
    const char* name;
    const char* status;
    uint8_t percent;
    bool failed;
    int bar_width; // columns lit from column 1
};

// Percent x 70 / 100 columns: 0 at 0 %, 1 at 2 %, 39 at 57 %, 25 at 37 %, 70 at 100 %.
const Case kCases[] = {
    {"none", "Loading update manifest", 0, false, 0},
    {"one_column", "Loading update manifest", 2, false, 1},
    {"mid_update", "Writing firmware", 57, false, 39},
    {"full", "Restarting...", 100, false, 70},
    {"error", "Write failed\n#[3-37]", 37, true, 25},
};

// The bar with cut-off corners for a width: the corner pixels (first and last column, rows 7
// and 14) stay dark from width 3 on.
bool in_bar(int w, int x, int y) {
    if (x < 1 || x > w || y < 7 || y > 14)
        return false;
    if (w < 3)
        return true;
    bool corner_column = x == 1 || x == w;
    return !(corner_column && (y == 7 || y == 14));
}

// A card with partitions but no update, storage, power, both displays and the GUI.
struct ScreensBoard {
    // Boots the board and runs `body` with its services up.
    void boot(const std::function<void()>& body) {
        storage_test::layout_partitions(card);
        card.insert(board);
        board.attach_power({});
        displays = sim::attach_display_board(board.machine());
        ASSERT_EQ(
            board.run([&] {
                kova_hal_init_early();
                storage_test::start_storage();
                test::start_services({"storage", "updater"});
                body();
            }),
            sim::RunResult::Condition)
            << board.log();
        EXPECT_TRUE(displays.back.panel->faults().empty());
        EXPECT_TRUE(displays.front.chain->faults().empty());
    }
    Screen screen() const {
        return {displays.front.chain->image_bgr(), displays.back.panel->shown_levels()};
    }
    // The models go before the board they are attached to, the board before the card.
    storage_test::CardImage card{512 * storage_test::kMiB};
    test::Board board;
    sim::DisplayBoard displays;
};

class UpdaterScreens : public testing::Test {
  protected:
    // The updater's screens; `show` runs with them up (the update worker has ended, as the card
    // holds no update).
    void run(const std::function<void(Updater*)>& show) {
        board_.boot([&] {
            Updater* updater = updater_alloc(nullptr);
            kova_delay_ms(500);
            show(updater);
        });
    }
    Screen screen() const { return board_.screen(); }
    ScreensBoard board_;
};

// Runs of back-panel rows holding lit pixels, one a text line.
int text_lines(const std::vector<uint8_t>& levels) {
    int lines = 0;
    bool in_line = false;
    for (int y = 0; y < 80; y++) {
        bool lit = false;
        for (int x = 0; x < 160; x++)
            lit = lit || levels[y * 160 + x] != 0;
        lines += lit && !in_line;
        in_line = lit;
    }
    return lines;
}

TEST_F(UpdaterScreens, BarWidthColourAndTextFollowTheProgress) {
    std::vector<Screen> screens;
    run([&](Updater* updater) {
        for (const Case& c : kCases) {
            updater_task_on_progress(c.status, c.percent, c.failed, updater);
            kova_delay_ms(100);
            screens.push_back(screen());
        }
    });
    ASSERT_EQ(screens.size(), std::size(kCases));
    for (size_t i = 0; i < std::size(kCases); i++) {
        const Case& c = kCases[i];
        const Screen& s = screens[i];
        SCOPED_TRACE(c.name);
        std::string png = std::string(VORNISH_BINARY_DIR) + "/updater-screen-" + c.name;
        sim::frame_png_write(
            png + "-front.png", s.front.data(), kW, kH, sim::FramePixels::Bgr888, 8);
        // Bar colour as the matrix shows it: red 140 / green 0 / blue 10 failed, else 0 / 140 / 20.
        uint8_t bar[3] = {
            shown(c.failed ? 10 : 20), shown(c.failed ? 0 : 140), shown(c.failed ? 140 : 0)};
        // Every pixel is the bar or dark as the width says, or white text (blended over the bar
        // or over black) right of column 32, where the text starts.
        int text_left = kW, text_right = -1;
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) {
                const uint8_t* p = &s.front[(y * kW + x) * 3];
                const uint8_t black[3] = {0, 0, 0};
                const uint8_t* want = in_bar(c.bar_width, x, y) ? bar : black;
                if (std::equal(p, p + 3, want))
                    continue;
                bool over = p[0] >= want[0] && p[1] >= want[1] && p[2] >= want[2];
                bool grey = p[0] == p[1] && p[1] == p[2];
                EXPECT_TRUE(over && (want == bar || grey))
                    << "pixel " << x << "," << y << " is neither bar, dark nor text " << png;
                text_left = std::min(text_left, x);
                text_right = std::max(text_right, x);
            }
        }
        EXPECT_GE(text_left, 32) << png;
        EXPECT_GT(text_right, text_left) << "the percentage is shown " << png;
        // The texts as lines one under the other on the back panel: the stage (a failure's text
        // holds a second line) and the percentage.
        std::vector<uint8_t> grey(s.back.size());
        for (size_t k = 0; k < grey.size(); k++)
            grey[k] = s.back[k] * 17;
        sim::frame_png_write(png + "-back.png", grey.data(), 160, 80, sim::FramePixels::Grey8, 4);
        EXPECT_EQ(text_lines(s.back), c.failed ? 3 : 2) << png;
    }
}

// Holds the update worker at its first log output, which comes before its first progress
// report, for kHoldMs: the screens stay as the service built them.
constexpr uint32_t kHoldMs = 1000;
bool g_worker_held = false;

void hold_worker(const uint8_t*, size_t, void*) {
    if (g_worker_held || kova_kernel_is_irq_or_masked())
        return;
    KovaThread* thread = kova_thread_get_current();
    if (thread && std::string(kova_thread_get_name(thread)) == "UpdateWorker") {
        g_worker_held = true;
        kova_delay_ms(kHoldMs);
    }
}

TEST(UpdaterStartScreen, ShownUntilTheWorkersFirstReport) {
    g_worker_held = false;
    Screen held, released;
    std::string log_while_held, log;
    {
        ScreensBoard held_back;
        held_back.boot([&] {
            kova_log_add_handler({hold_worker, nullptr});
            updater_alloc(nullptr);
            kova_delay_ms(kHoldMs - 100);
            held = held_back.screen();
            log_while_held = held_back.board.log();
            kova_delay_ms(400);
            released = held_back.screen();
        });
        log = held_back.board.log();
    }
    ASSERT_TRUE(g_worker_held) << "the worker never logged";
    EXPECT_EQ(storage_test::log_messages(log_while_held, "UpdaterSrv"), "")
        << "a report came during the hold";

    // The same screen built with the toolkit alone on a board of its own: the two labels one
    // under the other in a column on the back display, a blank 72 x 16 canvas on the front.
    Screen built;
    ScreensBoard reference;
    reference.boot([&] {
        Gui* gui = static_cast<Gui*>(kova_record_open(RECORD_GUI));
        gui_lock(gui);
        GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
        FlexLayout* column = flex_layout_alloc(
            gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
        label_set_text(label_alloc(flex_layout_get_base(column)), "Updater is starting...");
        label_set_text(label_alloc(flex_layout_get_base(column)), "Waiting for update...");
        canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), 72, 16);
        gui_unlock(gui);
        kova_delay_ms(kHoldMs - 100);
        built = reference.screen();
    });
    EXPECT_EQ(text_lines(built.back), 2);
    EXPECT_EQ(held.back, built.back);
    EXPECT_EQ(held.front, built.front);
    EXPECT_EQ(held.front, std::vector<uint8_t>(kW * kH * 3, 0)) << "the front is blank";
    // Once let go, the worker's reports replace both screens.
    EXPECT_NE(storage_test::log_messages(log, "UpdaterSrv"), "");
    EXPECT_NE(released.back, held.back);
    EXPECT_NE(released.front, held.front);
}

} // namespace
