// Figures for the storage service (printed, never judged): client requests per virtual second
// through the service queue, vornish-card's fixed cost per command (booting the board and
// mounting the card, for a listing of an empty card), and host wall time for vornish-card to put
// folder trees on a card image (50 MB in 250 files, one 64 MiB file, 2000 small files) and to get
// the 64 MiB file back, beside mcopy doing the same with a FAT32 image of the same size.
//
// usage: storage_bench VORNISH_CARD   (the path of the vornish-card program)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <kova/core/thread.h>
#include <services/storage/storage.h>

#include "card_board.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    if (status != 0)
        std::fprintf(stderr, "storage_bench: '%s' failed\n", command.c_str());
    return status;
}

// Small requests of three kinds: a stat, a 16-byte read and a seek, from one client thread.
void requests_per_virtual_second(const std::string& image) {
    constexpr int kRounds = 20000;
    uint64_t start_ms = 0, end_ms = 0;
    auto t0 = Clock::now();
    vornish_card::BoardRun run = vornish_card::run_on_card(image, [&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/bench.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
        char buffer[16] = {};
        storage_file_write(file, buffer, sizeof(buffer));
        start_ms = kova_get_tick();
        for (int i = 0; i < kRounds; i++) {
            storage_common_stat(storage, "/ext/bench.bin", nullptr);
            storage_file_seek(file, 0, true);
            storage_file_read(file, buffer, sizeof(buffer));
        }
        end_ms = kova_get_tick();
        storage_file_free(file);
        return 0;
    });
    double wall = seconds_since(t0);
    double virtual_s = (end_ms - start_ms) / 1000.0;
    int requests = kRounds * 3;
    std::printf(
        "client requests through the queue: %d in %.3f virtual s = %.0f requests per virtual "
        "second (board run %.2f s wall, %s)\n",
        requests,
        virtual_s,
        virtual_s > 0 ? requests / virtual_s : 0.0,
        wall,
        run.finished ? "finished" : "did not finish");
}

// A command that does nothing but boot the board and mount the card: what every command costs
// before its own work (median of a few).
void start_up(const std::string& tool, const std::string& image) {
    std::vector<double> walls;
    for (int i = 0; i < 5; i++) {
        auto t0 = Clock::now();
        if (shell(tool + " ls " + image + " /ext >/dev/null") != 0)
            return;
        walls.push_back(seconds_since(t0));
    }
    std::sort(walls.begin(), walls.end());
    std::printf(
        "start-up (board boot and card mount, ls of an empty card): %.3f s wall\n", walls[2]);
}

// 50 MB in 10 folders of 25 files of 200 kB each, and the folders' own small files.
void make_tree(const fs::path& root) {
    std::vector<char> data(200000);
    uint32_t x = 12345;
    for (int d = 0; d < 10; d++) {
        fs::path dir = root / ("folder" + std::to_string(d));
        fs::create_directories(dir / "sub");
        for (int f = 0; f < 25; f++) {
            for (char& c : data)
                c = (char)((x = x * 1103515245u + 12345u) >> 16);
            std::ofstream(dir / ("file" + std::to_string(f) + ".bin"), std::ios::binary)
                .write(data.data(), (std::streamsize)data.size());
        }
        std::ofstream(dir / "sub" / "note.txt") << "folder " << d << "\n";
    }
}

// One 64 MiB file.
void make_big_file(const fs::path& root) {
    fs::create_directories(root);
    std::vector<char> data(1 << 20);
    uint32_t x = 777;
    std::ofstream out(root / "big.bin", std::ios::binary);
    for (int mb = 0; mb < 64; mb++) {
        for (char& c : data)
            c = (char)((x = x * 1103515245u + 12345u) >> 16);
        out.write(data.data(), (std::streamsize)data.size());
    }
}

// 2000 files of 1 to 4 kB in 20 folders.
void make_small_files(const fs::path& root) {
    uint32_t x = 99;
    for (int d = 0; d < 20; d++) {
        fs::path dir = root / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 100; f++) {
            std::string data(1024 + (f * 37) % 3072, '\0');
            for (char& c : data)
                c = (char)((x = x * 1103515245u + 12345u) >> 16);
            std::ofstream(dir / ("f" + std::to_string(f) + ".txt"), std::ios::binary) << data;
        }
    }
}

// A tree put by vornish-card onto a fresh 1 GiB card beside mcopy -s putting it into a FAT32
// image of the same size; with `get` (a file of the tree), that file is taken off again by both.
void compare_put(
    const std::string& tool,
    const fs::path& work,
    const char* what,
    void (*make)(const fs::path&),
    const std::string& get = "") {
    fs::path tree = work / "tree";
    fs::remove_all(tree);
    make(tree);
    std::string card = (work / "card.img").string(), fat = (work / "fat32.img").string();
    fs::remove(card);
    fs::remove(fat);
    if (shell(tool + " create " + card + " --size 1G >/dev/null") != 0)
        return;

    auto t0 = Clock::now();
    if (shell(tool + " put " + card + " " + tree.string() + " /ext >/dev/null") != 0)
        return;
    double ours = seconds_since(t0);

    if (shell("mkfs.fat -F 32 -C " + fat + " 1048576 >/dev/null") != 0)
        return;
    auto t1 = Clock::now();
    if (shell("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + fat + " " + tree.string() + " ::/") != 0)
        return;
    double mcopy = seconds_since(t1);
    std::printf(
        "put of %s: vornish-card %.3f s wall, mcopy -s %.3f s wall, ratio %.1f\n",
        what,
        ours,
        mcopy,
        mcopy > 0 ? ours / mcopy : 0.0);
    if (get.empty())
        return;

    fs::path out = work / "out";
    fs::remove_all(out);
    fs::create_directories(out / "ours");
    fs::create_directories(out / "mcopy");
    auto t2 = Clock::now();
    if (shell(
            tool + " get " + card + " /ext/tree/" + get + " " + (out / "ours").string() +
            " >/dev/null") != 0)
        return;
    double ours_get = seconds_since(t2);
    auto t3 = Clock::now();
    if (shell(
            "MTOOLS_SKIP_CHECK=1 mcopy -i " + fat + " ::/tree/" + get + " " +
            (out / "mcopy").string() + "/") != 0)
        return;
    double mcopy_get = seconds_since(t3);
    std::printf(
        "get of %s: vornish-card %.3f s wall, mcopy %.3f s wall, ratio %.1f\n",
        get.c_str(),
        ours_get,
        mcopy_get,
        mcopy_get > 0 ? ours_get / mcopy_get : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: storage_bench VORNISH_CARD\n");
        return 2;
    }
    fs::path work = fs::temp_directory_path() / ("storage_bench_" + std::to_string(getpid()));
    fs::create_directories(work);
    std::string image = (work / "requests.img").string();
    if (shell(std::string(argv[1]) + " create " + image + " --size 1G >/dev/null") == 0) {
        start_up(argv[1], image);
        requests_per_virtual_second(image);
    }
    compare_put(argv[1], work, "a 50 MB tree (250 files)", make_tree);
    compare_put(argv[1], work, "one 64 MiB file", make_big_file, "big.bin");
    compare_put(argv[1], work, "2000 small files", make_small_files);
    fs::remove_all(work);
    return 0;
}
