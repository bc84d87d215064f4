// The CPU the display side takes during a whole update (printed, never judged): the bundled
// default package applied by the real firmware, all six services, on the simulated board with
// both panels, the card, the flash and the SiWx917. Each task's virtual cycles on the CPU, as the
// kernel's sim port counts them at every task switch, as a share of the update's virtual time and
// of the time the CPU was busy (not waiting for an interrupt).
//
// The simulated CPU charges cycles for register accesses, polls, kernel calls and waits, and for
// plain computation by its counted work (sim/cpu/work_count.h), calibrated against the
// Cortex-M33 build: the GUI's rendering costs what it would on the device, within the
// calibration's band. Interrupt handlers count towards the task they interrupt, mostly the idle
// task.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "firmware_harness.h"
#include "flash_model.h"
#include "pkg_test_support.h"
#include "rtos_sim_accounting.h"
#include "sdcard/block_store.h"
#include "sdcard/sd_card.h"
#include "sdmmc1.h"
#include "siwx917/siwx917.h"
#include "ssd1320/ssd1320_model.h"
#include "led_matrix/led_chain_model.h"

namespace fs = std::filesystem;
using pkg_test::quote;

namespace {

bool check(const pkg_test::Result& r, const char* what) {
    if (r.status != 0)
        std::fprintf(stderr, "display_cpu_bench: %s failed:\n%s\n", what, r.out.c_str());
    return r.status == 0;
}

// What the update of a card image cost, booted from the firmware's own main.
struct Run {
    std::vector<RtosSimTaskCycles> tasks;
    uint64_t busy_cycles = 0;
    double wall_s = 0;
    uint64_t back_frames = 0, front_frames = 0;
};

bool run_update(const fs::path& card_image, Run& run) {
    test::Board board;
    sim::FlashModel flash(board.machine(), {});
    sim::SdCardOptions card_options;
    card_options.kind = sim::SdCardKind::SdV2High;
    card_options.store = sim::open_image_file(card_image.string());
    sim::attach_sdmmc(board.machine(), std::make_shared<sim::SdCard>(card_options));
    sim::Siwx917 chip(board.machine());
    board.expect_halt(test::Halt::Stop); // the update ends in the reset checked below
    auto t0 = std::chrono::steady_clock::now();
    board.boot_main(20 * 60 * 1000);
    run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.tasks = rtos_sim_task_cycles();
    run.busy_cycles = board.machine().busy_cycles();
    // Whole back frames by the bytes the panel took (4 bits a pixel), front frames as latched.
    run.back_frames = board.displays()->back.panel->stats().data_bytes /
                      (sim::Ssd1320::kWidth * sim::Ssd1320::kHeight / 2);
    run.front_frames = board.displays()->front.chain->frames().size();
    if (!board.machine().reset_requested()) {
        std::fprintf(
            stderr,
            "display_cpu_bench: the update did not end in a reset\n%s\n",
            board.log().c_str());
        return false;
    }
    return true;
}

} // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "vornish_display_cpu_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    const fs::path card = dir / "card.img";
    Run run;
    bool ok = check(
                  pkg_test::run(quote(VORNISH_CARD_EXE) + " create " + quote(card) + " --size 1G"),
                  "card") &&
              check(
                  pkg_test::pkg("install " + quote(card) + " " + quote(VORNISH_DEFAULT_PACKAGE)),
                  "install") &&
              run_update(card, run);
    fs::remove_all(dir);
    if (!ok)
        return 1;

    std::vector<RtosSimTaskCycles>& tasks = run.tasks;
    uint64_t total = 0;
    for (const RtosSimTaskCycles& t : tasks)
        total += t.cycles;
    std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) {
        return a.cycles > b.cycles;
    });
    std::printf(
        "The bundled package's update, all six services: %.3f s virtual (from the first task "
        "switch), %.3f s wall\n",
        total / double(sim::kCpuHz),
        run.wall_s);
    std::printf(
        "  CPU busy %.3f s (%.1f%% of the virtual time)\n",
        run.busy_cycles / double(sim::kCpuHz),
        100.0 * run.busy_cycles / total);
    std::printf("  %-16s %12s %10s %8s\n", "task", "cycles", "ms", "share");
    for (const RtosSimTaskCycles& t : tasks) {
        std::printf(
            "  %-16s %12llu %10.3f %7.3f%%\n",
            t.name.c_str(),
            (unsigned long long)t.cycles,
            t.cycles * 1e3 / sim::kCpuHz,
            100.0 * t.cycles / total);
    }
    // The GUI renders through the toolkit's draw thread "swdraw".
    auto cycles_of = [&](std::initializer_list<const char*> names) {
        uint64_t cycles = 0;
        for (const RtosSimTaskCycles& t : tasks)
            for (const char* name : names)
                cycles += t.name == name ? t.cycles : 0;
        return cycles;
    };
    uint64_t back = cycles_of({"BackDisplaySrv"}), front = cycles_of({"FrontDisplaySrv"});
    uint64_t gui = cycles_of({"Gui", "swdraw"});
    auto share = [&](uint64_t cycles) { return 100.0 * cycles / total; };
    auto busy_share = [&](uint64_t cycles) {
        return run.busy_cycles ? 100.0 * cycles / run.busy_cycles : 0.0;
    };
    std::printf(
        "  back display service : %7.3f%% of the CPU, %llu frames, %.1f us a frame\n",
        share(back),
        (unsigned long long)run.back_frames,
        run.back_frames ? back * 1e6 / sim::kCpuHz / run.back_frames : 0.0);
    std::printf(
        "  front display service: %7.3f%% of the CPU, %llu frames, %.1f us a frame\n",
        share(front),
        (unsigned long long)run.front_frames,
        run.front_frames ? front * 1e6 / sim::kCpuHz / run.front_frames : 0.0);
    std::printf("  GUI (Gui + swdraw)   : %7.3f%% of the CPU\n", share(gui));
    std::printf("  all three            : %7.3f%% of the CPU\n", share(back + front + gui));
    std::printf(
        "  all three            : %7.3f%% of the busy CPU\n", busy_share(back + front + gui));
    return 0;
}
