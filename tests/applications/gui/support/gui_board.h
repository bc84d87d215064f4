#pragma once
// The GUI service on a simulated board, with frame sinks of the tests' own published as
// "front_display" and "back_display", a "power" record, and either the storage service on a
// card (with_card) or a stand-in "storage" record for tests that open no files.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <services/gui/gui.h>

#include "card_image.h"
#include "firmware_harness.h"

namespace gui_test {

constexpr int kFrontW = 72, kFrontH = 16, kBackW = 160, kBackH = 80;

// What the sinks received, in host memory.
struct Frames {
    std::vector<std::vector<uint8_t>> front; // RGB888 frames (blue, green, red bytes)
    std::vector<std::vector<uint8_t>> back;  // L8 frames
};
Frames& frames();

class GuiBoard : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Runs body on the board's test thread once the GUI service is up; fails unless it returned.
    void run(const std::function<void(Gui*)>& body);
    // Runs body as run() does and expects it to stop the system with `message`.
    void run_crash(const std::function<void(Gui*)>& body, const std::string& message);
    sim::RunResult start(const std::function<void(Gui*)>& body);
    // Set before run(): a real card and storage service (for files through drive C).
    bool with_card = false;
    std::unique_ptr<storage_test::CardImage> card;
    test::Board board;
};

// In a board body: publishes the stand-in records and the frame sinks, starts the GUI service
// as the service table would, lets it draw its first frames and returns it. With real_storage
// the storage service must be able to start (a card in the slot).
Gui* start_gui(bool real_storage);
// In a body: lets the GUI thread render what changed (three refresh periods of virtual time).
void settle();
// In a body, lock not held: the layer's root on a display.
Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display);

// RGB of pixel (x, y) of a front frame; grey of a back frame.
uint32_t front_pixel(const std::vector<uint8_t>& frame, int x, int y);
uint8_t back_pixel(const std::vector<uint8_t>& frame, int x, int y);

// PNG files of frames, at 1:1 and enlarged by `scale`, as <base>.png and <base>-x<scale>.png.
// `format` is LV_COLOR_FORMAT_RGB888 (blue, green, red bytes), _L8 or _ARGB8888.
void write_png(
    const std::string& base, const uint8_t* data, int w, int h, int format, int scale = 8);
// Writes the last frame of both displays under the build tree's gui-frames/ folder and returns
// a line naming the files, for a failing test's message.
std::string dump_frames(const std::string& name);
// In a body, lock held: renders obj and its children alone into PNG files (see write_png).
void render_widget_png(lv_obj_t* obj, const std::string& base, int scale = 8);

} // namespace gui_test
