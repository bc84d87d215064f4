// Figures for the card driver on the simulated board (printed, never judged): how many card
// commands each megabyte written costs, and how close the virtual time per megabyte comes to the
// time the data lines need at the clock and width the driver selected.
//
//   build/sim/bench/sdmmc_bench
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <hal/fatfs/sd_fatfs_driver.h>

#include "../tests/sim/support/sdmmc_board.h"

namespace {

using Clock = std::chrono::steady_clock;
using sdmmc_test::CardBoard;
using sim::SdCardKind;

constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kBlock = 512;

struct Figure {
    double commands_per_mb;
    double virtual_ms_per_mb;
    double bus_ms_per_mb;  // the data lines alone, at the selected clock and width
    double card_ms_per_mb; // and the card's own programming time of every block written
    double wall_s;
};

void print(const char* card, const char* what, const Figure& f) {
    std::printf(
        "%-11s %-34s %9.1f %10.2f %7.2f %6.0f%% %9.2f %8.0f%% %6.2f\n",
        card,
        what,
        f.commands_per_mb,
        f.virtual_ms_per_mb,
        f.bus_ms_per_mb,
        100.0 * f.bus_ms_per_mb / f.virtual_ms_per_mb,
        f.card_ms_per_mb,
        100.0 * f.card_ms_per_mb / f.virtual_ms_per_mb,
        f.wall_s);
}

sim::SdCardOptions card(SdCardKind kind) {
    sim::SdCardOptions o;
    o.kind = kind;
    o.capacity_bytes = 1ull << 30;
    return o;
}

// `step` runs once the card is up; what it moves is `megabytes`, written or read.
template <typename Step>
Figure measure(SdCardKind kind, bool write, uint32_t megabytes, Step step) {
    CardBoard board(card(kind));
    uint64_t commands = 0, start = 0, end = 0;
    auto t0 = Clock::now();
    board.run([&] {
        if (!kova_hal_sdmmc_init_card())
            return;
        step(true); // untimed: file system set-up and the like
        commands = board.card().counters().commands;
        start = board.board().machine().cycles();
        step(false);
        end = board.board().machine().cycles();
        commands = board.card().counters().commands - commands;
    });
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double bus_ms = 1000.0 * kMiB / (double)board.sdmmc().bus_bytes_per_second();
    double program_ms = write ? (kMiB / kBlock) * board.card().timing().write_busy_us / 1000.0 : 0;
    return {
        (double)commands / megabytes,
        (double)(end - start) / sim::kCpuHz * 1000.0 / megabytes,
        bus_ms,
        bus_ms + program_ms,
        wall,
    };
}

// Raw block writes (or reads) of `chunk_blocks` per call, from a buffer at `misalignment`.
Figure
raw(SdCardKind kind, bool write, uint32_t chunk_blocks, size_t misalignment, uint32_t megabytes) {
    std::vector<uint8_t> storage(chunk_blocks * kBlock + 8, 0xA5);
    uint8_t* buffer = storage.data() + ((4 - ((uintptr_t)storage.data() & 3)) & 3) + misalignment;
    return measure(kind, write, megabytes, [&](bool setup) {
        if (setup)
            return;
        uint32_t blocks = megabytes * (kMiB / kBlock);
        for (uint32_t b = 0; b < blocks; b += chunk_blocks) {
            bool ok = write ? kova_hal_sdmmc_write_blocks(buffer, 4096 + b, chunk_blocks, 10000)
                            : kova_hal_sdmmc_read_blocks(buffer, 4096 + b, chunk_blocks, 10000);
            if (!ok)
                return;
        }
    });
}

// A file written through the FAT layer in `chunk` bytes per f_write.
Figure file(SdCardKind kind, BYTE format, uint32_t chunk, uint32_t megabytes) {
    auto fs = std::make_unique<FATFS>();
    std::vector<uint8_t> data(chunk, 0x3C);
    return measure(kind, true, megabytes, [&](bool setup) {
        static uint8_t work[512];
        if (setup) {
            char prefix[4];
            fatfs_init(&sd_fatfs_driver, prefix);
            LBA_t sizes[4] = {(LBA_t)0x80000, 0, 0, 0};
            MKFS_PARM parm{format, 0, 0, 0, 0};
            if (f_fdisk(0, sizes, work) != FR_OK ||
                f_mkfs("0:", &parm, work, sizeof(work)) != FR_OK)
                return;
            f_mount(fs.get(), "0:", 1);
            return;
        }
        FIL f{};
        if (f_open(&f, "0:/bench.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK)
            return;
        for (uint64_t at = 0; at < (uint64_t)megabytes * kMiB; at += chunk) {
            UINT written = 0;
            if (f_write(&f, data.data(), chunk, &written) != FR_OK || written != chunk)
                break;
        }
        f_close(&f);
        f_mount(nullptr, "0:", 0);
    });
}

} // namespace

int main() {
    std::printf(
        "Card commands and virtual time per MiB against the bus limit of the selected speed.\n");
    std::printf(
        "bus: the data lines alone at the clock and width the driver chose; card: the bus\n");
    std::printf(
        "and the modelled card's programming time of every block written; wall in seconds.\n\n");
    std::printf(
        "%-11s %-34s %9s %10s %7s %7s %9s %9s %6s\n",
        "card",
        "transfer",
        "cmds/MiB",
        "ms/MiB",
        "bus ms",
        "of bus",
        "card ms",
        "of card",
        "wall");
    struct Kind {
        SdCardKind kind;
        const char* name;
    } kinds[] = {
        {SdCardKind::SdV2High, "SDHC 48M"},
        {SdCardKind::SdV2Standard, "SDSC 24M"},
        {SdCardKind::MmcHigh, "eMMC 48M"},
    };
    for (const Kind& k : kinds) {
        print(k.name, "write 1 block per call", raw(k.kind, true, 1, 0, 2));
        print(k.name, "write 8 blocks per call", raw(k.kind, true, 8, 0, 8));
        print(k.name, "write 64 blocks per call", raw(k.kind, true, 64, 0, 16));
        print(k.name, "write 256 blocks per call", raw(k.kind, true, 256, 0, 16));
        print(k.name, "write 64 blocks, unaligned buffer", raw(k.kind, true, 64, 2, 4));
        print(k.name, "read 64 blocks per call", raw(k.kind, false, 64, 0, 16));
        print(k.name, "read 256 blocks per call", raw(k.kind, false, 256, 0, 16));
    }
    print(
        "SDHC 48M", "FAT32 file, 32 KiB f_write", file(SdCardKind::SdV2High, FM_FAT32, 32768, 16));
    print(
        "SDHC 48M", "exFAT file, 32 KiB f_write", file(SdCardKind::SdV2High, FM_EXFAT, 32768, 16));
    print("SDHC 48M", "exFAT file, 1000 B f_write", file(SdCardKind::SdV2High, FM_EXFAT, 1000, 4));
    return 0;
}
