#include "gui_board.h"

#include <sys/stat.h>

#include <cstring>

#include <kova/core/record.h>
#include <kova/core/thread.h>

#include "frame_png.h"
#include "storage_fixture.h"

// The frame sinks: the display services' calls, as the GUI service makes them.
struct FrontDisplaySrv {
    int unused;
};
struct BackDisplaySrv {
    int unused;
};

namespace gui_test {
namespace {
FrontDisplaySrv g_front_sink;
BackDisplaySrv g_back_sink;
int g_power_record;
int g_storage_stand_in;
} // namespace

Frames& frames() {
    static Frames f;
    return f;
}

} // namespace gui_test

// The GUI's calls into the display services land here instead (linked with --wrap, see the
// CMakeLists), while the services themselves stay in the image with the service table.
extern "C" void __wrap_front_display_draw(FrontDisplaySrv* front_display, uint8_t* frame) {
    EXPECT_EQ(front_display, &gui_test::g_front_sink);
    gui_test::frames().front.emplace_back(frame, frame + gui_test::kFrontW * gui_test::kFrontH * 3);
}

extern "C" void __wrap_back_display_draw(BackDisplaySrv* back_display, uint8_t* frame) {
    EXPECT_EQ(back_display, &gui_test::g_back_sink);
    gui_test::frames().back.emplace_back(frame, frame + gui_test::kBackW * gui_test::kBackH);
}

extern "C" uint32_t __wrap_back_display_get_width(void) {
    return gui_test::kBackW;
}

extern "C" uint32_t __wrap_back_display_get_height(void) {
    return gui_test::kBackH;
}

namespace gui_test {

void GuiBoard::SetUp() {
    frames() = Frames{};
}

void GuiBoard::TearDown() {
    if (HasFailure())
        std::printf(
            "%s\n",
            dump_frames(testing::UnitTest::GetInstance()->current_test_info()->name()).c_str());
}

void GuiBoard::run(const std::function<void(Gui*)>& body) {
    ASSERT_EQ(start(body), sim::RunResult::Condition) << board.log();
}

void GuiBoard::run_crash(const std::function<void(Gui*)>& body, const std::string& message) {
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(start(body), sim::RunResult::Halted) << board.log();
    EXPECT_NE(board.log().find("[CRASH]"), std::string::npos) << board.log();
    EXPECT_NE(board.log().find(message), std::string::npos) << board.log();
}

sim::RunResult GuiBoard::start(const std::function<void(Gui*)>& body) {
    if (with_card) {
        card = std::make_unique<storage_test::CardImage>(512 * storage_test::kMiB);
        storage_test::layout_partitions(*card);
        card->insert(board);
    }
    bool real_storage = with_card;
    return board.run([&] { body(start_gui(real_storage)); });
}

Gui* start_gui(bool real_storage) {
    if (real_storage)
        storage_test::start_storage();
    else
        kova_record_create("storage", &g_storage_stand_in);
    kova_record_create("power", &g_power_record);
    kova_record_create("front_display", &g_front_sink);
    kova_record_create("back_display", &g_back_sink);
    KovaThread* thread = kova_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
    kova_thread_set_appid(thread, "gui");
    kova_thread_start(thread);
    Gui* gui = static_cast<Gui*>(kova_record_open(RECORD_GUI));
    settle();
    return gui;
}

void settle() {
    kova_delay_ms(3 * LV_DEF_REFR_PERIOD);
}

Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
}

uint32_t front_pixel(const std::vector<uint8_t>& frame, int x, int y) {
    const uint8_t* p = &frame[(size_t)(y * kFrontW + x) * 3];
    return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

uint8_t back_pixel(const std::vector<uint8_t>& frame, int x, int y) {
    return frame[(size_t)(y * kBackW + x)];
}

void write_png(const std::string& base, const uint8_t* data, int w, int h, int format, int scale) {
    sim::FramePixels pixels = format == LV_COLOR_FORMAT_L8       ? sim::FramePixels::Grey8
                              : format == LV_COLOR_FORMAT_RGB888 ? sim::FramePixels::Bgr888
                                                                 : sim::FramePixels::Bgra8888;
    sim::frame_png_write(base + ".png", data, w, h, pixels, 1);
    if (scale > 1)
        sim::frame_png_write(
            base + "-x" + std::to_string(scale) + ".png", data, w, h, pixels, scale);
}

std::string dump_frames(const std::string& name) {
    std::string dir = std::string(VORNISH_BINARY_DIR) + "/gui-frames";
    mkdir(dir.c_str(), 0755);
    std::string line = "frames:";
    if (!frames().front.empty()) {
        write_png(
            dir + "/" + name + "-front",
            frames().front.back().data(),
            kFrontW,
            kFrontH,
            LV_COLOR_FORMAT_RGB888);
        line += " " + dir + "/" + name + "-front.png";
    }
    if (!frames().back.empty()) {
        write_png(
            dir + "/" + name + "-back",
            frames().back.back().data(),
            kBackW,
            kBackH,
            LV_COLOR_FORMAT_L8);
        line += " " + dir + "/" + name + "-back.png";
    }
    return line;
}

void render_widget_png(lv_obj_t* obj, const std::string& base, int scale) {
    lv_obj_update_layout(obj);
    int w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    if (w <= 0 || h <= 0)
        return;
    lv_draw_buf_t* buf = lv_draw_buf_create(w, h, LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    lv_obj_render_to_buf(obj, buf);
    write_png(base, buf->data, w, h, LV_COLOR_FORMAT_RGB888, scale);
    lv_draw_buf_destroy(buf);
}

} // namespace gui_test
