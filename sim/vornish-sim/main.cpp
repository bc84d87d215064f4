// vornish-sim: runs the firmware on the simulated board and prints what leaves its log UART.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <filesystem>

#include "flash_model.h"
#include "machine.h"
#include "sdcard/block_store.h"
#include "sdcard/sd_card.h"
#include "sdmmc1.h"
#include "nvm_access.h"
#include "run_summary.h"

#include <kova/core/memmgr.h>

extern "C" void (*const kova_hal_vector_table[])(void);

namespace {

struct Options {
    double run_for_s = 0; // 0: until the firmware idles for ever or halts
    bool debug = false;
    bool pace = false;
    std::string bkpsram_file;
    std::string flash_file;
    std::string card_image;  // empty: no card in the slot
    std::string package_dir; // installed on the card (made when missing) before the run
};

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: vornish-sim [options]\n"
        "  --card IMAGE        an SD card backed by the image file IMAGE is in the slot (default:\n"
        "                      none); make one with vornish-card create\n"
        "  --run-for SECONDS   stop after this much virtual time (default: run until the firmware\n"
        "                      idles with nothing left to happen, or halts)\n"
        "  --debug             set the Debug flag of the persistent record (Debug log lines)\n"
        "  --bkpsram FILE      keep backup SRAM (the persistent record) in FILE across runs\n"
        "  --flash FILE        the internal flash's contents: read at start if FILE exists, "
        "written\n"
        "                      at the end for inspection\n"
        "  --package DIR       install the update package DIR (from vornish-pkg build) on the\n"
        "                      --card image first, making a 1 GiB card when the image is missing;\n"
        "                      the card is left as the firmware leaves it\n"
        "  --pace              pace virtual time to wall time, for watching\n"
        "  --help              this text\n");
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vornish-sim: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--run-for") {
            char* end = nullptr;
            const char* v = value("--run-for");
            o.run_for_s = std::strtod(v, &end);
            if (!end || *end || o.run_for_s <= 0) {
                std::fprintf(
                    stderr,
                    "vornish-sim: --run-for wants a positive number of seconds, not '%s'\n",
                    v);
                return false;
            }
        } else if (a == "--debug") {
            o.debug = true;
        } else if (a == "--pace") {
            o.pace = true;
        } else if (a == "--bkpsram") {
            o.bkpsram_file = value("--bkpsram");
        } else if (a == "--card") {
            o.card_image = value("--card");
        } else if (a == "--package") {
            o.package_dir = value("--package");
        } else if (a == "--flash") {
            o.flash_file = value("--flash");
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else {
            std::fprintf(stderr, "vornish-sim: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return false;
        }
    }
    if (!o.package_dir.empty() && o.card_image.empty()) {
        std::fprintf(stderr, "vornish-sim: --package needs --card IMAGE\n");
        return false;
    }
    if (!o.card_image.empty() && o.package_dir.empty() &&
        !std::filesystem::is_regular_file(o.card_image)) {
        std::fprintf(stderr, "vornish-sim: no card image '%s'\n", o.card_image.c_str());
        return false;
    }
    return true;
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

const char* describe(sim::RunResult r);

// The closing lines: how the run ended, where the update got to, the time it took, the heap.
int print_summary(
    sim::RunResult result,
    bool reset_requested,
    const std::string& log,
    uint64_t virtual_ms,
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
        outcome = "update failed in stage " + std::to_string(update.stage) + ": " + update.status;
        status = 1;
    } else {
        outcome = describe(result);
    }
    for (char& c : outcome)
        if (c == '\n')
            c = ' ';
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
        "vornish-sim: %.3f s of virtual time in %.3f s of wall time, peak firmware heap "
        "%zu bytes\n",
        virtual_ms / 1000.0,
        wall_s,
        peak_heap);
    return status;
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

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o))
        return 2;

    if (!o.package_dir.empty() && !install_package(o)) {
        std::fprintf(stderr, "vornish-sim: the package could not be put on the card\n");
        return 1;
    }

    auto wall_start = std::chrono::steady_clock::now();
    std::string log;
    size_t peak_heap = 0;
    bool reset_requested = false;
    uint64_t limit_ms = o.run_for_s > 0 ? (uint64_t)(o.run_for_s * 1000.0 + 0.5)
                                        : UINT64_MAX / 2 / sim::kCyclesPerTick;
    uint64_t virtual_ms = 0;
    sim::RunResult result;
    bool keep_bkpsram = false;
    sim::FlashOptionBytes option_bytes;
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
        if (!o.card_image.empty()) {
            sim::SdCardOptions co;
            co.kind = sim::SdCardKind::SdV2High;
            co.store = sim::open_image_file(o.card_image);
            card = std::make_shared<sim::SdCard>(co);
        }
        auto sdmmc = sim::attach_sdmmc(machine, card);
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
        if (o.pace) {
            // One virtual millisecond per wall millisecond, in 10 ms slices.
            auto t0 = std::chrono::steady_clock::now();
            do {
                result = machine.run_for(std::min<uint64_t>(10, budget - machine.elapsed_ms()));
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(machine.elapsed_ms()));
            } while (result == sim::RunResult::TimeLimit && machine.elapsed_ms() < budget);
        } else {
            result = machine.run_for(budget);
        }
        virtual_ms = start + machine.elapsed_ms();
        option_bytes = flash.programmed_option_bytes();
        log += machine.log();
        if (xPortGetFreeHeapSize() != 0)
            peak_heap =
                std::max(peak_heap, xPortGetTotalHeapSize() - xPortGetMinimumEverFreeHeapSize());
        // Reloading the option bytes restarts the updater itself; any other reset request ends
        // the run, as the device would now start the firmware the update installed.
        if (result == sim::RunResult::Halted && machine.reset_requested() &&
            flash.option_load_launched() && virtual_ms < limit_ms) {
            std::fprintf(stderr, "\nvornish-sim: the firmware reloaded its option bytes\n");
            keep_bkpsram = true;
            continue;
        }
        reset_requested = result == sim::RunResult::Halted && machine.reset_requested();
        break;
    }
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return print_summary(result, reset_requested, log, virtual_ms, wall, peak_heap);
}
