// Figures for the internal flash driver on the simulated board (printed, never judged): the
// virtual time it takes to erase and program 1 MB, page by page, beside the least time the flash
// itself needs for that (its erase and burst programming times, from the flash model), and the
// same for a page programmed with quad-words only.
#include <chrono>
#include <cstdio>
#include <vector>

#include <hal/cortex/kova_hal_cortex.h>
#include <hal/flash/kova_hal_flash.h>

#include "../sim/models/flash_model.h"
#include "firmware_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPage = 8192;
constexpr uint32_t kPages = 128; // 1 MB
constexpr double kCyclesPerSecond = double(sim::kCpuHz);

struct Run {
    double virtual_s;
    double wall_s;
};

// Programs `pages` pages of `length` bytes each, from page 0.
Run program_pages(uint32_t pages, size_t length) {
    test::Board board;
    sim::FlashModel flash(board.machine());
    std::vector<uint8_t> data(kPage);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 13 + 5);
    uint64_t start = 0, end = 0;
    auto t0 = Clock::now();
    board.run(
        [&] {
            kova_hal_cortex_init_early();
            start = board.machine().cycles();
            for (uint32_t page = 0; page < pages; page++)
                kova_hal_flash_program_page(uint8_t(page), data.data(), length);
            end = board.machine().cycles();
        },
        3600 * 1000);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return {(end - start) / kCyclesPerSecond, wall};
}

} // namespace

int main() {
    sim::FlashTiming t;
    double erase_s = kPages * t.page_erase_us * 1e-6;
    double bursts_s = kPages * (kPage / 128) * t.burst_us * 1e-6;
    double quad_words_s = kPages * (kPage / 16) * t.quad_word_us * 1e-6;

    Run full = program_pages(kPages, kPage);
    double limit = erase_s + bursts_s;
    std::printf(
        "erase and program 1 MB (128 pages of 8 KB, bursts): %.4f s virtual in %.2f s wall\n",
        full.virtual_s,
        full.wall_s);
    std::printf(
        "  the flash's own time: %.4f s (erase %.4f s + bursts %.4f s); driver overhead %.4f s, "
        "%.2f %% above the flash's limit\n",
        limit,
        erase_s,
        bursts_s,
        full.virtual_s - limit,
        (full.virtual_s / limit - 1) * 100);
    std::printf(
        "  for comparison, quad-words only would need at least %.4f s\n", erase_s + quad_words_s);

    // 127 bytes: no burst, eight quad-words, the tail path at its longest.
    Run tail = program_pages(kPages, 127);
    double tail_limit = erase_s + kPages * 8 * t.quad_word_us * 1e-6;
    std::printf(
        "erase and program 127 bytes into each of 128 pages (quad-words): %.4f s virtual, the "
        "flash's own time %.4f s, %.2f %% above\n",
        tail.virtual_s,
        tail_limit,
        (tail.virtual_s / tail_limit - 1) * 100);
    return 0;
}
