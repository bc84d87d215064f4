// Figures for the tar archive layer (printed, never judged): a ~50 MB resource tree archive made
// by GNU tar, unpacked through the firmware's tar code onto a card image on the simulated board,
// beside GNU tar unpacking it into a folder and mcopy -s copying that folder into an image of
// the same size and format; and the board's virtual time for the unpack against the time the
// card bus needs at the speed the driver selected for the bytes that had to cross it.
//
//   build/sim/bench/tar/tar_bench
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <models/sdcard/sd_card.h>
#include <models/sdmmc1.h>
#include <toolbox/tar/tar_archive.h>

#include "card_image.h"
#include "storage_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace storage_test;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool shell(const std::string& command) {
    if (run_command(command) == 0)
        return true;
    std::fprintf(stderr, "tar_bench: '%s' failed\n", command.c_str());
    return false;
}

// About 50 MB in 300 files of 1 kB to 2.5 MB (most small, a few large, as fonts, images and
// sounds of a resource set are) spread over 12 folders with two levels.
uint64_t make_tree(const fs::path& root) {
    uint32_t x = 2024;
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    uint64_t total = 0;
    std::string data;
    for (int f = 0; f < 300; f++) {
        fs::path dir = root / ("group" + std::to_string(f % 12)) / ("set" + std::to_string(f % 3));
        fs::create_directories(dir);
        size_t size = f % 25 == 0 ? 2500000 : 1000 + (next() >> 8) % (f % 5 == 0 ? 400000 : 60000);
        data.resize(size);
        for (size_t i = 0; i < size; i++)
            data[i] = (char)(next() >> 16);
        FILE* out = std::fopen((dir / ("item" + std::to_string(f) + ".bin")).c_str(), "wb");
        std::fwrite(data.data(), 1, size, out);
        std::fclose(out);
        total += size;
    }
    return total;
}

struct Unpack {
    bool ok = false;
    double wall_s = 0;
    double virtual_s = 0;
    uint64_t bus_bytes = 0;
    uint64_t bus_bytes_per_second = 0;
};

// The firmware's unpack of /ext/res.tar into /ext/res on a board with card in its slot.
Unpack firmware_unpack(const CardImage& card) {
    test::Board board;
    sim::SdCardOptions options;
    options.kind = sim::SdCardKind::SdV2High;
    options.store = sim::open_image_file(card.path());
    std::shared_ptr<sim::Sdmmc> sdmmc =
        sim::attach_sdmmc(board.machine(), std::make_shared<sim::SdCard>(options));
    Unpack u;
    uint64_t start_bytes = 0;
    board.run(
        [&] {
            Storage* storage = start_storage();
            storage_simply_mkdir(storage, "/ext/res");
            TarArchive* archive = tar_archive_alloc(storage);
            const uint64_t start_cycles = board.machine().cycles();
            start_bytes = sdmmc->stats().bytes_to_host + sdmmc->stats().bytes_from_host;
            auto t0 = Clock::now();
            u.ok = tar_archive_open(archive, "/ext/res.tar", TarOpenModeRead) &&
                   tar_archive_unpack_to(archive, "/ext/res", nullptr);
            tar_archive_free(archive);
            u.wall_s = seconds_since(t0);
            u.virtual_s = (double)(board.machine().cycles() - start_cycles) / sim::kCpuHz;
            u.bus_bytes =
                sdmmc->stats().bytes_to_host + sdmmc->stats().bytes_from_host - start_bytes;
            u.bus_bytes_per_second = sdmmc->bus_bytes_per_second();
        },
        24ull * 3600 * 1000);
    return u;
}

} // namespace

int main() {
    fs::path work = fs::temp_directory_path() / ("tar_bench_" + std::to_string(getpid()));
    fs::create_directories(work / "src");
    const uint64_t tree_bytes = make_tree(work / "src" / "res");
    const fs::path archive = work / "res.tar";
    if (!shell(
            "tar --format=ustar -c -f " + archive.string() + " -C " + (work / "src").string() +
            " res"))
        return 1;
    const uint64_t archive_bytes = fs::file_size(archive);

    // Both cards: 1 GiB, the device's layout, FAT32 volumes; the archive is put on the
    // firmware's card beforehand, outside the timing.
    CardImage card(1024 * kMiB), fat(1024 * kMiB);
    layout_partitions(card);
    layout_partitions(fat);
    if (!shell(
            "MTOOLS_SKIP_CHECK=1 mcopy -i " + card.mtools_image(external_first_sector()) + " " +
            archive.string() + " ::/res.tar"))
        return 1;

    Unpack ours = firmware_unpack(card);

    auto t0 = Clock::now();
    fs::create_directories(work / "host");
    bool host_ok =
        shell("tar -x -f " + archive.string() + " -C " + (work / "host").string()) &&
        shell(
            "MTOOLS_SKIP_CHECK=1 mcopy -s -i " + fat.mtools_image(external_first_sector()) + " " +
            (work / "host" / "res").string() + " ::/");
    const double host_s = seconds_since(t0);
    fs::remove_all(work);

    std::printf(
        "archive: %.1f MB (GNU tar, ustar), 300 files in 36 folders, %.1f MB of file data\n",
        archive_bytes / 1e6,
        tree_bytes / 1e6);
    std::printf(
        "firmware unpack onto the card image: %.2f s wall (%s), %.2f s virtual device time\n",
        ours.wall_s,
        ours.ok ? "ok" : "FAILED",
        ours.virtual_s);
    std::printf(
        "GNU tar -x into a folder + mcopy -s into a FAT32 image of the same size: %.2f s wall "
        "(%s)\n",
        host_s,
        host_ok ? "ok" : "FAILED");
    std::printf(
        "wall ratio firmware / (tar + mcopy): %.1f\n", host_s > 0 ? ours.wall_s / host_s : 0);
    const double bus_rate = (double)ours.bus_bytes_per_second;
    const double needed_s = (archive_bytes + tree_bytes) / bus_rate;
    const double moved_s = ours.bus_bytes / bus_rate;
    std::printf(
        "card bus at the selected speed: %.1f MB/s; archive read + files written: %.1f MB, "
        "%.2f s at the bus limit; bytes that crossed the bus: %.1f MB, %.2f s at the limit\n",
        bus_rate / 1e6,
        (archive_bytes + tree_bytes) / 1e6,
        needed_s,
        ours.bus_bytes / 1e6,
        moved_s);
    std::printf(
        "virtual device time against the bus limit: %.2f s / %.2f s = %.0f%% of the bus speed\n",
        ours.virtual_s,
        needed_s,
        ours.virtual_s > 0 ? 100.0 * needed_s / ours.virtual_s : 0);
    return ours.ok && host_ok ? 0 : 1;
}
