// vornish-sim: runs the firmware on the simulated board and prints what leaves its log UART.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <filesystem>

#include "card_image.h"
#include "cli.h"
#include "display_board.h"
#include "file_options.h"
#include "flash_model.h"
#include "frame_dump.h"
#include "machine.h"
#include "sdcard/block_store.h"
#include "sdcard/sd_card.h"
#include "sdmmc1.h"
#include "siwx917/siwx917.h"
#include "nvm_access.h"
#include "power_board.h"
#include "progress.h"
#include "run_summary.h"

#include <kova/core/memmgr.h>

extern "C" void (*const kova_hal_vector_table[])(void);
extern "C" uint8_t kova_sim_bkpsram[2048];
extern "C" uint8_t kova_sim_flash[4096u * 1024u];

namespace {

struct Options {
    double run_for_s = 0; // 0: until the firmware idles for ever or halts
    bool debug = false;
    bool pace = false;
    std::string bkpsram_file;
    std::string flash_file;
    std::string card_image;  // empty: no card in the slot
    std::string package_dir; // installed on the card (made when missing) before the run
    std::string siwx917_dir; // where the SiWx917's images are written at the end
    std::string frames_dir;  // where the panels' pictures go as they change
    bool replace_frames = false;
};

// Every option of the program, in one place.
void declare_options(CLI::App& app, Options& o) {
    app.add_option(
           "--card",
           o.card_image,
           "an SD card backed by the image file IMAGE is in the slot (default: none); make one "
           "with vornish-card create")
        ->type_name("IMAGE");
    app.add_option(
           "--run-for",
           o.run_for_s,
           "stop after this much virtual time at the latest; the run still ends earlier when the "
           "firmware idles with nothing left to happen, or halts")
        ->type_name("SECONDS")
        ->check([](const std::string& text) {
            char* end = nullptr;
            double seconds = std::strtod(text.c_str(), &end);
            return *end || !(seconds > 0) ? "wants a positive number of seconds, not '" + text + "'"
                                          : std::string();
        });
    app.add_flag("--debug", o.debug, "set the Debug flag of the persistent record (Debug lines)");
    app.add_option(
           "--bkpsram",
           o.bkpsram_file,
           "keep backup SRAM (the persistent record) in FILE across runs")
        ->type_name("FILE");
    app.add_option(
           "--flash",
           o.flash_file,
           "the internal flash's contents: read at start if FILE exists, written at the end")
        ->type_name("FILE");
    app.add_flag("--pace", o.pace, "pace virtual time to wall time, for watching");
    app.add_option(
           "--package",
           o.package_dir,
           "install the update package DIR (from vornish-pkg build) on the --card image first, "
           "making a 1 GiB card when the image is missing; the card is left as the firmware "
           "leaves it")
        ->type_name("DIR");
    app.add_option(
           "--siwx917-images",
           o.siwx917_dir,
           "write the images the SiWx917 received into DIR at the end (nwp_<slot>.rps, "
           "mcu_<slot>.rps)")
        ->type_name("DIR");
    app.add_option(
           "--frames",
           o.frames_dir,
           "write a PNG of each panel as it shows whenever it changes into DIR, named by panel "
           "and virtual time (back-000012345ms.png, front-000012345ms.png), the key moments "
           "side by side (contact-sheet.png) and the percentage over time (timeline.png); a "
           "folder holding another run's pictures is refused")
        ->type_name("DIR");
    app.add_flag(
        "--replace-frames",
        o.replace_frames,
        "let --frames remove the pictures of another run from its folder first");
}

// The files given are checked before the run; false after the reason.
bool check_files(const Options& o) {
    struct Memory {
        const std::string& file;
        uint64_t bytes;
    };
    for (Memory memory :
         {Memory{o.bkpsram_file, sizeof(kova_sim_bkpsram)},
          Memory{o.flash_file, sizeof(kova_sim_flash)}}) {
        if (memory.file.empty())
            continue;
        std::string problem = vornish_sim::memory_file_problem(memory.file, memory.bytes);
        if (!problem.empty()) {
            host_tool::tool_fail(problem);
            return false;
        }
    }
    return true;
}

const char* describe(sim::RunResult r) {
    switch (r) {
    case sim::RunResult::Idle:
        return "idle: every task waits and nothing else is due";
    case sim::RunResult::Halted:
        return "halted";
    case sim::RunResult::TimeLimit:
        return "time limit reached";
    default:
        return "stopped";
    }
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The package on the card, as a release engineer puts it there (the tools' own commands).
bool install_package(const Options& o) {
    if (!std::filesystem::exists(o.card_image)) {
        std::string create =
            quoted(VORNISH_CARD_EXE) + " create " + quoted(o.card_image) + " --size 1G >/dev/null";
        if (std::system(create.c_str()) != 0)
            return false;
    }
    std::string install = quoted(VORNISH_PKG_EXE) + " install " + quoted(o.card_image) + " " +
                          quoted(o.package_dir) + " >/dev/null";
    return std::system(install.c_str()) == 0;
}

// The closing lines: how the run ended, where the update got to, the time it took, the heap.
int print_summary(
    sim::RunResult result,
    bool reset_requested,
    const std::string& log,
    uint64_t virtual_ms,
    uint64_t busy_cycles,
    double wall_s,
    size_t peak_heap) {
    vornish_sim::UpdateSummary update = vornish_sim::summarize_log(log);
    std::string outcome;
    int status = 0;
    if (reset_requested) {
        outcome = "reset requested";
    } else if (result == sim::RunResult::Halted) {
        outcome = "crash: " + (update.crash.empty() ? std::string("halted") : update.crash);
        status = 1;
    } else if (update.failed) {
        // The device stays up showing the error: a run that did what the device does.
        outcome = "update failed in stage " + std::to_string(update.stage) + ": " + update.status;
    } else {
        outcome = describe(result);
    }
    std::fprintf(stderr, "\nvornish-sim: outcome: %s\n", outcome.c_str());
    if (update.stage >= 0) {
        std::fprintf(
            stderr,
            "vornish-sim: final stage %d (%s), overall %d%%\n",
            update.stage,
            update.status.c_str(),
            update.overall);
    } else {
        std::fprintf(stderr, "vornish-sim: no update ran\n");
    }
    std::fprintf(
        stderr,
        "vornish-sim: %.3f s of virtual time in %.3f s of wall time, peak firmware heap %zu "
        "bytes\n",
        virtual_ms / 1000.0,
        wall_s,
        peak_heap);
    std::fprintf(stderr, "vornish-sim: CPU busy %.3f s\n", busy_cycles / double(sim::kCpuHz));
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    host_tool::ToolCommandLine cli(
        "vornish-sim", "Runs the updater firmware on the simulated board and prints its log UART.");
    declare_options(cli.app(), o);
    if (std::optional<int> answered = cli.parse(argc, argv))
        return *answered;
    if (!check_files(o))
        return host_tool::kUsageStatus;
    if (!o.package_dir.empty()) {
        if (o.card_image.empty()) {
            host_tool::tool_fail("--package needs --card IMAGE");
            return host_tool::kUsageStatus;
        }
        if (!install_package(o))
            return host_tool::tool_fail("the package could not be put on the card");
    }
    std::unique_ptr<vornish_sim::FrameDump> frames;
    if (!o.frames_dir.empty()) {
        frames = std::make_unique<vornish_sim::FrameDump>(o.frames_dir, o.replace_frames);
        if (!frames->ok()) {
            host_tool::tool_fail(frames->problem());
            return host_tool::kUsageStatus;
        }
    }
    bool frames_written = true;
    // Held for the whole run, across the firmware's resets.
    std::unique_ptr<host_tool::CardImage> card_image;
    try {
        if (!o.card_image.empty()) {
            card_image = std::make_unique<host_tool::CardImage>(
                o.card_image, host_tool::CardImageAccess::ReadWrite);
        }
    } catch (const host_tool::CardImageError& error) {
        return host_tool::tool_fail(error.what());
    }

    auto wall_start = std::chrono::steady_clock::now();
    std::string log;
    size_t peak_heap = 0;
    bool reset_requested = false;
    uint64_t limit_ms = o.run_for_s > 0 ? (uint64_t)(o.run_for_s * 1000.0 + 0.5)
                                        : UINT64_MAX / 2 / sim::kCyclesPerTick;
    uint64_t virtual_ms = 0;
    uint64_t busy_cycles = 0; // of every machine the run booted
    sim::RunResult result;
    bool keep_bkpsram = false;
    sim::FlashOptionBytes option_bytes;
    // A card image that fails under the run (a host read or write error) ends it with the
    // reason, not an abort.
    try {
        for (;;) {
            sim::MachineOptions mo;
            mo.bkpsram_file = o.bkpsram_file;
            mo.keep_bkpsram = keep_bkpsram;
            sim::Machine machine(mo);
            // A reset keeps the flash, and the option bytes the firmware programmed.
            sim::FlashModelOptions fo;
            fo.file = o.flash_file;
            fo.keep_contents = keep_bkpsram;
            fo.option_bytes = option_bytes;
            sim::FlashModel flash(machine, fo);
            std::shared_ptr<sim::SdCard> card;
            if (card_image) {
                sim::SdCardOptions co;
                co.kind = sim::SdCardKind::SdV2High;
                co.store = card_image->store();
                card = std::make_shared<sim::SdCard>(co);
            }
            auto sdmmc = sim::attach_sdmmc(machine, card);
            sim::PowerBoard power = sim::attach_power_board(machine);
            sim::DisplayBoard displays = sim::attach_display_board(machine);
            sim::Siwx917 chip(machine);
            machine.set_log_echo([](const char* data, size_t size) {
                std::fwrite(data, 1, size, stdout);
                std::fflush(stdout);
            });
            if (o.debug)
                vornish_sim::nvm_set_debug_flag();
            machine.set_vector_table(kova_hal_vector_table);
            machine.boot();
            uint64_t start = virtual_ms;
            uint64_t budget = limit_ms - start;
            // The panels are looked at once a virtual millisecond at most; the condition never
            // ends the run.
            uint64_t looked_ms = UINT64_MAX;
            size_t followed = 0; // log bytes whose lines the frames have seen
            auto look = [&] {
                if (frames && machine.elapsed_ms() != looked_ms) {
                    looked_ms = machine.elapsed_ms();
                    size_t end = machine.log().rfind('\n');
                    if (end != std::string::npos && end + 1 > followed) {
                        frames->follow_log(
                            machine.log().substr(followed, end + 1 - followed), start + looked_ms);
                        followed = end + 1;
                    }
                    frames_written = frames->sample(displays, start + looked_ms) && frames_written;
                }
                return false;
            };
            if (o.pace) {
                // One virtual millisecond per wall millisecond, in 10 ms slices.
                auto t0 = std::chrono::steady_clock::now();
                do {
                    result = machine.run_until(
                        look, std::min<uint64_t>(10, budget - machine.elapsed_ms()));
                    std::this_thread::sleep_until(
                        t0 + std::chrono::milliseconds(machine.elapsed_ms()));
                } while (result == sim::RunResult::TimeLimit && machine.elapsed_ms() < budget);
            } else {
                result = machine.run_until(look, budget);
            }
            virtual_ms = start + machine.elapsed_ms();
            busy_cycles += machine.busy_cycles();
            option_bytes = flash.programmed_option_bytes();
            log += machine.log();
            if (xPortGetFreeHeapSize() != 0) {
                peak_heap = std::max(
                    peak_heap, xPortGetTotalHeapSize() - xPortGetMinimumEverFreeHeapSize());
            }
            // Reloading the option bytes restarts the updater itself; any other reset request
            // ends the run, as the device would now start the firmware the update installed.
            if (result == sim::RunResult::Halted && machine.reset_requested() &&
                flash.option_load_launched() && virtual_ms < limit_ms) {
                std::fprintf(stderr, "\nvornish-sim: the firmware reloaded its option bytes\n");
                keep_bkpsram = true;
                continue;
            }
            reset_requested = result == sim::RunResult::Halted && machine.reset_requested();
            if (!o.siwx917_dir.empty()) {
                std::filesystem::create_directories(o.siwx917_dir);
                if (!chip.save_images(o.siwx917_dir))
                    host_tool::tool_fail("cannot write the SiWx917 images into " + o.siwx917_dir);
            }
            break;
        }
    } catch (const std::exception& error) {
        return host_tool::tool_fail(error.what());
    }
    if (frames && !frames->finish())
        frames_written = false;
    if (!frames_written)
        host_tool::tool_fail("some frames could not be written into " + o.frames_dir);
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return print_summary(result, reset_requested, log, virtual_ms, busy_cycles, wall, peak_heap);
}
