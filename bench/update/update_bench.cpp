// Figures for a whole update (printed, never judged): a reference package of a 1 MB firmware, a
// 1.7 MB radio image, a 600 KB application image and 20 MB of resources in 2000 files, applied
// over an older resource set of the same size. Printed: the update's virtual time beside its
// floor, the sum of what no firmware can avoid (the SiWx917 images on the wire at the first line
// speed with the Kermit encoding's prefixes, the model's two installs, the flash's erase and
// program times, the card's bus time and programming time for the blocks moved), the time of
// each stage with the card commands it took, the wall time of the simulation and the firmware
// heap's peak. The card's programming after a multiple-block write counts once for every
// resource file: each file's data is a write of its own.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "flash_model.h"
#include "pkg_test_support.h"
#include "update_board.h"

namespace fs = std::filesystem;
using pkg_test::quote;

namespace {

constexpr int kResourceFiles = 2000;

// kResourceFiles files of 10 KB in 40 folders.
fs::path resource_tree(const fs::path& root, uint32_t seed) {
    for (int folder = 0; folder < 40; folder++) {
        for (int file = 0; file < kResourceFiles / 40; file++) {
            pkg_test::write_file(
                root / ("set" + std::to_string(folder)) / ("item" + std::to_string(file) + ".bin"),
                pkg_test::random_bytes(10 * 1024, seed + folder * 50 + file));
        }
    }
    return root;
}

// Bytes a file takes inside Kermit data packets: control characters (C0, C1, DEL) and the
// prefix character itself travel as two bytes.
uint64_t kermit_encoded_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    uint64_t size = 0;
    for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>();
         ++it) {
        const uint8_t b = uint8_t(*it);
        size += ((b & 0x60u) == 0 || b == 0x7Fu || b == '#') ? 2 : 1;
    }
    return size;
}

// Each stage's virtual time, from its first report to the next stage's, and the card's data
// commands in it: single- and multiple-block reads and writes.
void print_stages(const worker_test::UpdateOutcome& outcome) {
    std::printf("  stages                         time    reads 1/n    writes 1/n\n");
    for (size_t i = 0; i < outcome.reports.size(); i++) {
        const worker_test::Report& r = outcome.reports[i];
        if (i > 0 && outcome.reports[i - 1].stage == r.stage)
            continue;
        size_t next = i + 1;
        while (next < outcome.reports.size() && outcome.reports[next].stage == r.stage)
            next++;
        const bool last = next == outcome.reports.size();
        const uint64_t end = last ? outcome.virtual_ms : outcome.reports[next].ms;
        const worker_test::CardCommands& to =
            last ? outcome.card_commands : outcome.reports[next].card;
        std::printf(
            "    %-24s %8.3f s %6llu %6llu %6llu %6llu\n",
            r.status.c_str(),
            (end - r.ms) / 1000.0,
            (unsigned long long)(to.single_reads - r.card.single_reads),
            (unsigned long long)(to.multiple_reads - r.card.multiple_reads),
            (unsigned long long)(to.single_writes - r.card.single_writes),
            (unsigned long long)(to.multiple_writes - r.card.multiple_writes));
    }
}

bool check(const pkg_test::Result& r, const char* what) {
    if (r.status != 0)
        std::fprintf(stderr, "update_bench: %s failed:\n%s\n", what, r.out.c_str());
    return r.status == 0;
}

} // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "vornish_update_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    pkg_test::write_file(dir / "stage.bin", pkg_test::random_bytes(48 * 1024, 1));
    pkg_test::write_file(dir / "fw.bin", pkg_test::random_bytes(1 << 20, 2));
    pkg_test::write_file(dir / "nwp.rps", pkg_test::random_bytes(1700 * 1024, 3));
    pkg_test::write_file(dir / "app.rps", pkg_test::random_bytes(600 * 1024, 4));
    const fs::path card = dir / "card.img";
    bool ok =
        check(
            pkg_test::run(quote(VORNISH_CARD_EXE) + " create " + quote(card) + " --size 1G"),
            "card") &&
        check(
            pkg_test::pkg(
                "build " + quote(dir / "old") + " --stage " + quote(dir / "stage.bin") +
                " --resources " + quote(resource_tree(dir / "old_res", 100000))),
            "old package") &&
        check(pkg_test::pkg("install " + quote(card) + " " + quote(dir / "old")), "install") &&
        worker_test::run_update(card.string()).reset_requested &&
        check(
            pkg_test::pkg(
                "build " + quote(dir / "new") + " --stage " + quote(dir / "stage.bin") + " --dfu " +
                quote(dir / "fw.bin") + "@0x08000000 --radio " + quote(dir / "nwp.rps") +
                " --app " + quote(dir / "app.rps") + " --resources " +
                quote(resource_tree(dir / "new_res", 200000))),
            "new package") &&
        check(pkg_test::pkg("install " + quote(card) + " " + quote(dir / "new")), "install");
    if (!ok) {
        fs::remove_all(dir);
        return 1;
    }

    auto wall_start = std::chrono::steady_clock::now();
    worker_test::UpdateOutcome outcome = worker_test::run_update(card.string());
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    const sim::FlashTiming flash_timing;
    const double flash_s = (outcome.flash_erases * flash_timing.page_erase_us +
                            outcome.flash_bursts * flash_timing.burst_us +
                            outcome.flash_quad_words * flash_timing.quad_word_us) /
                           1e6;
    // The SiWx917 images at the bootloader's first line speed, 10 bits a byte, as the Kermit
    // encoding expands them, without the packets' own framing and the acknowledgements; a 4-bit
    // bus at 50 MHz moves 25 MB/s on the card.
    const double uart_s =
        double(kermit_encoded_size(dir / "nwp.rps") + kermit_encoded_size(dir / "app.rps")) * 10 /
        921600;
    const double install_s = 2 * sim::Siwx917Config{}.install_us / 1e6;
    const double card_s = (outcome.card_blocks_read + outcome.card_blocks_written) * 512.0 / 25e6;
    const double program_s = outcome.card_program_us / 1e6;
    // Every resource file's data needs a write command of its own, and the card programs for a
    // while after each multiple-block write ends.
    const double file_end_s = kResourceFiles * sim::SdCardTiming{}.stop_busy_us / 1e6;
    const double floor_s = uart_s + install_s + flash_s + card_s + program_s + file_end_s;
    const double virtual_s = outcome.virtual_ms / 1000.0;
    std::printf(
        "update of the reference package: %s\n",
        outcome.reset_requested ? "completed (reset requested)" : "FAILED");
    std::printf(
        "  virtual time             %8.3f s (%+.1f %% over the floor)\n",
        virtual_s,
        (virtual_s / floor_s - 1) * 100);
    // Computation that ran while the update waited for a wire, the card or the flash cost it no
    // time: taking all of it away gives a bound, not the time of a run where it were free.
    std::printf(
        "    computation charged    %8.3f s (without it the update takes at least %.3f s, %+.1f "
        "%% over the floor)\n",
        outcome.computation_s,
        virtual_s - outcome.computation_s,
        ((virtual_s - outcome.computation_s) / floor_s - 1) * 100);
    std::printf("  floor, summed            %8.3f s\n", floor_s);
    std::printf("    UART wire (921600 Bd)  %8.3f s (Kermit-encoded images)\n", uart_s);
    std::printf("    SiWx917 installs       %8.3f s (the model's two)\n", install_s);
    std::printf(
        "    flash erase + program  %8.3f s (%llu erases, %llu bursts, %llu quad-words)\n",
        flash_s,
        (unsigned long long)outcome.flash_erases,
        (unsigned long long)outcome.flash_bursts,
        (unsigned long long)outcome.flash_quad_words);
    std::printf(
        "    card bus (25 MB/s)     %8.3f s (%llu blocks read, %llu written)\n",
        card_s,
        (unsigned long long)outcome.card_blocks_read,
        (unsigned long long)outcome.card_blocks_written);
    std::printf("    card programming       %8.3f s (the blocks written)\n", program_s);
    std::printf(
        "    card end of writes     %8.3f s (one a resource file; %.3f s for the %llu made)\n",
        file_end_s,
        outcome.card_stop_program_us / 1e6,
        (unsigned long long)outcome.card_commands.multiple_writes);
    print_stages(outcome);
    std::printf("  wall time                %8.3f s\n", wall);
    std::printf("  peak firmware heap       %8zu bytes\n", outcome.peak_heap);

    fs::remove_all(dir);
    return outcome.reset_requested ? 0 : 1;
}
