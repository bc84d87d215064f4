// Figures for the disk stack (printed, never judged): host wall time to write and read back a
// 64 MiB file and a tree of 2000 small files in a FAT32 image, side by side:
//   - "storage service": the firmware's storage service, SD backend, FAT layer, disk glue and
//     card driver on the simulated board, with the image as the card's partition 2 (/ext);
//   - "FAT layer, host disk": platform/fatfs straight on the image file (no card, no bus);
//   - "mtools": mcopy / mcopy -s into an image made by mkfs.fat -F 32 of the same size, and
//     mcopy back out.
// Each of ours is given as a ratio to mtools. The simulated runs also print the card's commands
// per MiB written and the virtual device time per MiB (the comparison with the bus limit of the
// selected speed is sdmmc_bench's).
//
//   build/sim/bench/disk/disk_bench
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <ff.h>
#include <services/storage/storage.h>

#include <models/sdcard/sd_card.h>
#include <models/sdmmc1.h>

#include "card_image.h"
#include "disk_workload.h"
#include "firmware_harness.h"
#include "fat_test_support.h"
#include "storage_fixture.h"

namespace fs = std::filesystem;
using namespace disk_bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kCardBytes = 1ull << 30;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Phase {
    double wall_s = 0;
    bool ok = false;
    double virtual_s = 0;
    uint64_t commands = 0;
};

struct Result {
    Phase write_big, read_big, write_tree, read_tree;
};

FileApi storage_api(Storage* storage, File*& file) {
    FileApi api;
    api.mkdir = [storage](const std::string& p) {
        return storage_common_mkdir(storage, p.c_str()) == FSE_OK;
    };
    api.open = [storage, &file](const std::string& p, bool write) {
        file = storage_file_alloc(storage);
        return storage_file_open(
            file,
            p.c_str(),
            write ? FSAM_WRITE : FSAM_READ,
            write ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING);
    };
    api.read = [&file](void* d, size_t n) { return storage_file_read(file, d, n); };
    api.write = [&file](const void* d, size_t n) { return storage_file_write(file, d, n); };
    api.close = [&file] {
        bool ok = storage_file_close(file);
        storage_file_free(file);
        return ok;
    };
    return api;
}

FileApi fatfs_api(FIL& fil) {
    FileApi api;
    api.mkdir = [](const std::string& p) { return f_mkdir(p.c_str()) == FR_OK; };
    api.open = [&fil](const std::string& p, bool write) {
        return f_open(&fil, p.c_str(), write ? (FA_WRITE | FA_CREATE_ALWAYS) : FA_READ) == FR_OK;
    };
    api.read = [&fil](void* d, size_t n) {
        UINT got = 0;
        return f_read(&fil, d, (UINT)n, &got) == FR_OK ? (size_t)got : 0;
    };
    api.write = [&fil](const void* d, size_t n) {
        UINT put = 0;
        return f_write(&fil, d, (UINT)n, &put) == FR_OK ? (size_t)put : 0;
    };
    api.close = [&fil] { return f_close(&fil) == FR_OK; };
    return api;
}

// Runs the four phases with `api` on a board; `card` (may be null) is counted.
Result
run_phases(test::Board& board, sim::SdCard* card, const FileApi& api, const std::string& root) {
    Result r;
    auto phase = [&](Phase& p, bool (*fn)(const FileApi&, const std::string&)) {
        uint64_t commands = card ? card->counters().commands : 0;
        uint64_t cycles = board.machine().cycles();
        auto t0 = Clock::now();
        p.ok = fn(api, root);
        p.wall_s = seconds_since(t0);
        p.virtual_s = (double)(board.machine().cycles() - cycles) / sim::kCpuHz;
        p.commands = card ? card->counters().commands - commands : 0;
    };
    phase(r.write_big, write_big);
    phase(r.read_big, read_big);
    phase(r.write_tree, write_tree);
    phase(r.read_tree, read_tree);
    return r;
}

Result through_storage_service(const std::string& work) {
    storage_test::CardImage image(kCardBytes);
    storage_test::layout_partitions(image, 32, 32);
    test::Board board;
    sim::SdCardOptions options;
    options.kind = sim::SdCardKind::SdV2High;
    options.store = sim::open_image_file(image.path());
    auto card = std::make_shared<sim::SdCard>(options);
    sim::attach_sdmmc(board.machine(), card);
    Result r;
    board.run(
        [&] {
            Storage* storage = storage_test::start_storage();
            File* file = nullptr;
            r = run_phases(board, card.get(), storage_api(storage, file), "/ext/");
        },
        24ull * 3600 * 1000);
    (void)work;
    return r;
}

uint64_t external_sectors() {
    return kCardBytes / 512 - storage_test::external_first_sector();
}

bool shell(const std::string& command) {
    std::string output;
    int status = storage_test::run_command(command, &output);
    if (status != 0)
        std::fprintf(stderr, "disk_bench: '%s' failed: %s\n", command.c_str(), output.c_str());
    return status == 0;
}

std::string make_fat32(const std::string& path) {
    fs::remove(path);
    shell("mkfs.fat -F 32 -C " + path + " " + std::to_string(external_sectors() / 2));
    return path;
}

Result on_host_disk(const std::string& work) {
    std::string image = make_fat32(work + "/host.img");
    test::Board board;
    Result r;
    board.run(
        [&] {
            // The drive registers on the board: each boot starts the firmware's data afresh.
            fat_test::ImageDisk disk(image);
            auto volume = std::make_unique<FATFS>();
            FIL fil{};
            if (f_mount(volume.get(), "0:", 1) != FR_OK)
                return;
            r = run_phases(board, nullptr, fatfs_api(fil), "0:/");
            f_mount(nullptr, "0:", 0);
        },
        24ull * 3600 * 1000);
    return r;
}

Result with_mtools(const std::string& work) {
    std::string files = work + "/files", out = work + "/out";
    make_host_files(files);
    std::string image = make_fat32(work + "/mtools.img");
    std::string mcopy = "MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " ";
    Result r;
    auto phase = [&](Phase& p, const std::string& command) {
        auto t0 = Clock::now();
        p.ok = shell(command);
        p.wall_s = seconds_since(t0);
    };
    fs::create_directories(out);
    phase(r.write_big, mcopy + files + "/big.bin ::/big.bin");
    phase(r.read_big, mcopy + "::/big.bin " + out + "/big.bin");
    phase(r.write_tree, mcopy + "-s " + files + "/tree ::/");
    phase(r.read_tree, mcopy + "-s ::/tree " + out + "/");
    bool same = check_host_files(out);
    r.read_big.ok = r.read_big.ok && same;
    r.read_tree.ok = r.read_tree.ok && same;
    return r;
}

void print_row(
    const char* what, double mib, const Phase& service, const Phase& host, const Phase& mtools) {
    auto ratio = [&](const Phase& p) { return mtools.wall_s > 0 ? p.wall_s / mtools.wall_s : 0; };
    std::printf(
        "%-22s %8.2f%s %8.2f%s %8.2f%s   %6.2f %6.2f   %9.1f %9.3f\n",
        what,
        service.wall_s,
        service.ok ? " " : "!",
        host.wall_s,
        host.ok ? " " : "!",
        mtools.wall_s,
        mtools.ok ? " " : "!",
        ratio(service),
        ratio(host),
        service.commands / mib,
        service.virtual_s / mib);
}

} // namespace

int main() {
    fs::path work = fs::temp_directory_path() / ("disk_bench_" + std::to_string(getpid()));
    fs::create_directories(work);
    Result service = through_storage_service(work.string());
    Result host = on_host_disk(work.string());
    Result mtools = with_mtools(work.string());
    fs::remove_all(work);

    double big_mib = kBigFileBytes / 1048576.0, tree_mib = tree_bytes() / 1048576.0;
    std::printf(
        "FAT32 image of %llu MiB; wall seconds on the host (noisy on a shared machine); '!' marks\n"
        "a phase that failed or read back wrong data. service: the firmware's storage service on\n"
        "the simulated board (SDHC card); host: the FAT layer straight on the image file; ratios\n"
        "are to mtools. cmds/MiB and virtual s/MiB: the simulated card, per MiB moved.\n\n",
        (unsigned long long)(external_sectors() / 2048));
    std::printf(
        "%-22s %9s %9s %9s   %6s %6s   %9s %9s\n",
        "phase",
        "service",
        "host",
        "mtools",
        "svc/mt",
        "host/mt",
        "cmds/MiB",
        "virt s/MiB");
    print_row("write 64 MiB file", big_mib, service.write_big, host.write_big, mtools.write_big);
    print_row("read 64 MiB file", big_mib, service.read_big, host.read_big, mtools.read_big);
    char tree[64];
    std::snprintf(tree, sizeof(tree), "write tree (%.1f MiB)", tree_mib);
    print_row(tree, tree_mib, service.write_tree, host.write_tree, mtools.write_tree);
    std::snprintf(tree, sizeof(tree), "read tree (%.1f MiB)", tree_mib);
    print_row(tree, tree_mib, service.read_tree, host.read_tree, mtools.read_tree);
    return 0;
}
