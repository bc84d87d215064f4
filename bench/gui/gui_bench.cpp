// Figures for the GUI service and the graphics toolkit on the simulated board (printed, never
// judged): wall and virtual time to render one whole frame of each display, the cost of the
// GUI thread's tick while nothing changes, and the heap the service and toolkit take.
//
// The simulated CPU charges virtual time for hardware accesses and waits, not for plain
// computation, so virtual times here are the device-independent part only; the wall figures
// are the simulation's own cost.
#include <chrono>
#include <cstdio>

#include <kova/core/memmgr.h>
#include <kova/core/thread.h>
#include <services/gui/modules/canvas.h>
#include <services/gui/modules/flex_layout.h>
#include <services/gui/modules/label.h>

#include "gui_board.h"
#include "machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 200;
constexpr int kIdleTicks = 1000;

struct FrameFigure {
    double wall_us;
    double virtual_us;
};

// The updater's two screens at 50 %.
void build_screens(Gui* gui) {
    Widget* back = gui_test::root(gui, GuiLayerIdMain, GuiDisplayIdBack);
    FlexLayout* flex = flex_layout_alloc(back, FlexLayoutTypeColumn);
    Label* stage = label_alloc(flex_layout_get_base(flex));
    Label* progress = label_alloc(flex_layout_get_base(flex));
    label_set_text(stage, "Writing firmware");
    label_set_text_fmt(progress, "Update progress: %d%%", 50);
    Canvas* canvas = canvas_alloc(gui_test::root(gui, GuiLayerIdMain, GuiDisplayIdFront), 72, 16);
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    canvas_set_fill_color(canvas, Color{20, 140, 0});
    canvas_set_line_color(canvas, Color{20, 140, 0});
    canvas_draw_rect(canvas, 2, 7, 33, 8, true);
    canvas_draw_rect(canvas, 1, 8, 35, 6, true);
    canvas_set_fill_color(canvas, color_hex_to_rgb(0xFFFFFF));
    canvas_draw_text(canvas, 16, 0, "50%");
    canvas_draw_end(canvas);
}

FrameFigure render_frames(Gui* gui, GuiDisplayId id) {
    lv_obj_t* screen = lv_obj_get_screen(&gui_test::root(gui, GuiLayerIdMain, id)->obj);
    lv_display_t* display = lv_obj_get_display(screen);
    sim::Machine* m = sim::Machine::current();
    gui_lock(gui);
    uint64_t c0 = m->cycles();
    auto t0 = Clock::now();
    for (int i = 0; i < kFrames; i++) {
        lv_obj_invalidate(screen);
        lv_display_refresh_now(display);
    }
    double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    uint64_t cycles = m->cycles() - c0;
    gui_unlock(gui);
    return {wall / kFrames, cycles * 1e6 / sim::kCpuHz / kFrames};
}

} // namespace

int main() {
    FrameFigure front{}, back{};
    double idle_tick_virtual_us = 0, idle_tick_wall_us = 0;
    size_t heap_service = 0, heap_screens = 0;
    uint32_t flushes_while_idle = 0;
    test::Board board;
    board.run([&] {
        size_t free0 = xPortGetFreeHeapSize();
        Gui* gui = gui_test::start_gui(false);
        size_t free1 = xPortGetFreeHeapSize();
        gui_lock(gui);
        build_screens(gui);
        gui_unlock(gui);
        gui_test::settle();
        size_t free2 = xPortGetFreeHeapSize();
        heap_service = free0 - free1;
        heap_screens = free1 - free2;

        front = render_frames(gui, GuiDisplayIdFront);
        back = render_frames(gui, GuiDisplayIdBack);

        // The tick's work while nothing changed, as the GUI thread's loop calls it every 8 ms.
        sim::Machine* m = sim::Machine::current();
        size_t frames_before = gui_test::frames().front.size() + gui_test::frames().back.size();
        uint64_t cycles = 0;
        double wall = 0;
        for (int i = 0; i < kIdleTicks; i++) {
            kova_delay_ms(8);
            uint64_t c0 = m->cycles();
            auto t0 = Clock::now();
            lv_timer_periodic_handler();
            wall += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            cycles += m->cycles() - c0;
        }
        flushes_while_idle =
            (uint32_t)(gui_test::frames().front.size() + gui_test::frames().back.size() - frames_before);
        idle_tick_virtual_us = cycles * 1e6 / sim::kCpuHz / kIdleTicks;
        idle_tick_wall_us = wall / kIdleTicks;
    });
    std::printf("gui_bench (simulated board)\n");
    std::printf(
        "  full frame, front 72x16 RGB888: %.1f us wall, %.2f us virtual\n",
        front.wall_us,
        front.virtual_us);
    std::printf(
        "  full frame, back 160x80 L8:     %.1f us wall, %.2f us virtual\n",
        back.wall_us,
        back.virtual_us);
    std::printf(
        "  idle tick (nothing changed): %.2f us wall, %.3f us virtual = %.4f %% of the 8 ms "
        "period; "
        "%u frames sent in %d ticks\n",
        idle_tick_wall_us,
        idle_tick_virtual_us,
        idle_tick_virtual_us / 8000.0 * 100.0,
        flushes_while_idle,
        kIdleTicks);
    std::printf(
        "  heap: GUI service with the toolkit and both displays %zu bytes; the updater's two "
        "screens %zu bytes\n",
        heap_service,
        heap_screens);
    return 0;
}
