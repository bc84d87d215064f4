// Figures for the storage service (printed, never judged): client requests per virtual second
// through the service queue, vornish-card's fixed cost per command (booting the board and
// mounting the card, for a listing of an empty card), and host wall time for vornish-card to put
// folder trees on a card image (50 MB in 250 files, one 64 MiB file, 2000 small files) and to get
// them back, beside mcopy doing the same with a FAT32 image of the same size (paired
// whole-process timings, medians of five).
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

// Whole-process wall times of two commands run in turn, `kRuns` times each, each after its own
// `prepare` (not timed): the medians, and the median of the ratios pair by pair, which keeps
// the ratio true while the machine's speed drifts.
struct Paired {
    double ours, theirs, ratio;
};
constexpr int kRuns = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool paired(
    const std::string& ours,
    const std::string& theirs,
    const std::string (&prepare)[2],
    Paired* result) {
    std::vector<double> a, b, ratio;
    for (int run = 0; run < kRuns; run++) {
        double t[2];
        for (int side = 0; side < 2; side++) {
            if (shell(prepare[side]) != 0)
                return false;
            auto start = Clock::now();
            if (shell(side == 0 ? ours : theirs) != 0)
                return false;
            t[side] = seconds_since(start);
        }
        a.push_back(t[0]);
        b.push_back(t[1]);
        ratio.push_back(t[1] > 0 ? t[0] / t[1] : 0.0);
    }
    *result = {median(a), median(b), median(ratio)};
    return true;
}

void print(const char* what, const char* theirs, const Paired& p) {
    std::printf(
        "%s: vornish-card %.3f s wall, %s %.3f s wall, ratio %.1f (medians of %d, paired)\n",
        what,
        p.ours,
        theirs,
        p.theirs,
        p.ratio,
        kRuns);
}

// A tree put by vornish-card onto a fresh 1 GiB card beside mcopy -s putting it into a FAT32
// image of the same size; then the tree (or `get`, a file of it) taken off again by both.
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
    std::string blank_card = card + ".blank", blank_fat = fat + ".blank";
    fs::remove(blank_card);
    fs::remove(blank_fat);
    if (shell(tool + " create " + blank_card + " --size 1G >/dev/null") != 0 ||
        shell("mkfs.fat -F 32 -C " + blank_fat + " 1048576 >/dev/null") != 0)
        return;
    // Fresh images before each put, copied sparse: a plain copy would write a gigabyte.
    const std::string fresh[2] = {
        "cp --sparse=always " + blank_card + " " + card,
        "cp --sparse=always " + blank_fat + " " + fat};
    Paired put;
    if (!paired(
            tool + " put " + card + " " + tree.string() + " /ext >/dev/null",
            "MTOOLS_SKIP_CHECK=1 mcopy -s -i " + fat + " " + tree.string() + " ::/",
            fresh,
            &put))
        return;
    print((std::string("put of ") + what).c_str(), "mcopy -s", put);

    fs::path out = work / "out";
    std::string source = get.empty() ? "tree" : "tree/" + get;
    Paired taken;
    if (!paired(
            tool + " get " + card + " /ext/" + source + " " + (out / "ours").string() +
                " >/dev/null",
            "MTOOLS_SKIP_CHECK=1 mcopy -s -i " + fat + " ::/" + source + " " +
                (out / "mcopy").string() + "/",
            {"rm -rf " + out.string() + " && mkdir -p " + (out / "ours").string(),
             "rm -rf " + out.string() + " && mkdir -p " + (out / "mcopy").string()},
            &taken))
        return;
    print((std::string("get of ") + what).c_str(), "mcopy -s", taken);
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
