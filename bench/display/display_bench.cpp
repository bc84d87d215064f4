// One back-panel frame on SPI1 against bytes x 8 / SPI clock, and one front-matrix frame on the
// OCTOSPI against bytes x 4 DCLK cycles / DCLK, in the board's virtual time; wall time per frame
// for the simulator's own speed.
#include <chrono>
#include <cstdio>
#include <vector>

#include <drivers/ssd1320/ssd1320.h>
#include <hal/kova_hal.h>
#include <kova/core/thread.h>
#include <services/front_display/front_display_driver.h>
#include <services/front_display/led_driver.h>

#include "firmware_harness.h"
#include "led_matrix/led_chain_model.h"
#include "ssd1320/ssd1320_model.h"

namespace {

constexpr int kFrames = 50;

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void back_frame() {
    test::Board board;
    sim::BackDisplayBoard display = sim::attach_back_display(board.machine());
    std::vector<uint8_t> packed(SSD1320_FRAME_BYTES, 0x5A);
    uint64_t cycles = 0;
    double wall = 0;
    board.run([&] {
        kova_hal_init_early();
        uint64_t start = sim::Machine::current()->cycles();
        double w0 = wall_now();
        for (int i = 0; i < kFrames; i++)
            ssd1320_draw(packed.data());
        wall = wall_now() - w0;
        cycles = (sim::Machine::current()->cycles() - start) / kFrames;
    });
    double bytes = SSD1320_FRAME_BYTES + 6;
    double limit_us = bytes * 8 / (display.spi->kernel_clock_hz() / 2.0) * 1e6;
    double us = cycles * 1e6 / sim::kCpuHz;
    std::printf(
        "back frame  : %.1f us virtual, wire limit %.1f us (%.0f bytes at %.0f MHz): %.2fx; "
        "%.2f ms wall a frame\n",
        us,
        limit_us,
        bytes,
        display.spi->kernel_clock_hz() / 2e6,
        us / limit_us,
        wall * 1e3 / kFrames);
}

void front_frame() {
    test::Board board;
    sim::FrontDisplayBoard display = sim::attach_front_display(board.machine());
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_BYTES, 0x80);
    double wall = 0;
    size_t first = 0;
    board.run([&] {
        kova_hal_init_early();
        front_display_scan_init();
        front_display_driver_init(100);
        front_display_scan_start();
        front_display_driver_start();
        kova_delay_ms(5);
        first = display.chain->transfers().size();
        double w0 = wall_now();
        for (int i = 0; i < kFrames; i++) {
            front_display_driver_send_frame(frame.data());
            kova_delay_ms(4); // one frame in flight, as the service keeps it
        }
        wall = wall_now() - w0;
    });
    const auto& t = display.chain->transfers();
    double sum_us = 0;
    int n = 0;
    for (size_t i = first; i < t.size(); i++, n++)
        sum_us += (t[i].end_cycle - t[i].start_cycle) * 1e6 / sim::kCpuHz;
    // The first byte's own four cycles are before start_cycle.
    double byte_us = 4.0 * 8 / 160.0;
    double us = n ? sum_us / n + byte_us : 0;
    double limit_us = LED_DRIVER_FRAME_BYTES * 4 / 20.0;
    std::printf(
        "front frame : %.1f us virtual on the wires, wire limit %.1f us (%u bytes, 4 DCLK a byte "
        "at "
        "20 MHz): %.2fx; %d frames; %.2f ms wall a frame (scan running)\n",
        us,
        limit_us,
        LED_DRIVER_FRAME_BYTES,
        us / limit_us,
        n,
        wall * 1e3 / kFrames);
}

// The row scan runs on timer and DMA for as long as the matrix is lit: what that costs the
// simulator when nothing else happens.
void front_scan_idle() {
    test::Board board;
    sim::FrontDisplayBoard display = sim::attach_front_display(board.machine());
    double wall = 0;
    constexpr uint32_t kIdleMs = 2000;
    board.run([&] {
        kova_hal_init_early();
        front_display_scan_init();
        front_display_driver_init(100);
        front_display_scan_start();
        front_display_driver_start();
        double w0 = wall_now();
        kova_delay_ms(kIdleMs);
        wall = wall_now() - w0;
    });
    std::printf(
        "front scan  : %.1f virtual seconds per wall second with the matrix lit and idle "
        "(%.0f scan slots a second)\n",
        kIdleMs / 1000.0 / wall,
        1e6 / 18.0);
}

} // namespace

int main() {
    back_frame();
    front_frame();
    front_scan_idle();
    return 0;
}
