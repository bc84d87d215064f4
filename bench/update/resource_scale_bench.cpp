// How the resource stages' cost grows with the number of files (printed, never judged): a
// resources-only package of N files of 1 KiB, in one folder or spread over 50, applied over an
// older set of the same shape, so that the clean-up removes N files and the unpack writes N. For
// each N: the device time of the clean-up (file and folder stages) and of the unpack, per file,
// and the ratio to the row above; the card's blocks moved; the firmware heap's peak.
//
// usage: resource_scale_bench [MAX_FILES]   (default 20000; 100000 takes minutes of wall time)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pkg_test_support.h"
#include "update_board.h"

namespace fs = std::filesystem;
using pkg_test::quote;

namespace {

fs::path resource_tree(const fs::path& root, unsigned files, unsigned folders, uint32_t seed) {
    for (unsigned n = 0; n < files; n++) {
        fs::path folder =
            folders == 1 ? root / "set" : root / ("set" + std::to_string(n % folders));
        pkg_test::write_file(
            folder / ("item" + std::to_string(n) + ".bin"), pkg_test::random_bytes(1024, seed + n));
    }
    return root;
}

// Virtual milliseconds from the first report of stage `from` to the first of a later stage
// past `to`.
double stage_ms(const worker_test::UpdateOutcome& outcome, int from, int to) {
    uint64_t start = 0, end = 0;
    bool started = false;
    for (const worker_test::Report& r : outcome.reports) {
        if (!started && r.stage >= from) {
            start = r.ms;
            started = true;
        }
        if (started && r.stage > to) {
            end = r.ms;
            break;
        }
    }
    return started && end >= start ? (double)(end - start) : 0.0;
}

struct Row {
    double cleanup_ms = 0, unpack_ms = 0;
};

bool run(const fs::path& dir, unsigned files, unsigned folders, Row* row) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    pkg_test::write_file(dir / "stage.bin", pkg_test::random_bytes(48 * 1024, 1));
    const fs::path card = dir / "card.img";
    auto step = [&](const pkg_test::Result& r, const char* what) {
        if (r.status != 0)
            std::fprintf(stderr, "resource_scale_bench: %s failed:\n%s\n", what, r.out.c_str());
        return r.status == 0;
    };
    auto package = [&](const char* name, uint32_t seed) {
        return pkg_test::pkg(
            "build " + quote(dir / name) + " --stage " + quote(dir / "stage.bin") +
            " --resources " +
            quote(resource_tree(dir / (std::string(name) + "_res"), files, folders, seed)));
    };
    worker_test::UpdateSetup setup;
    setup.limit_ms = 4ull * 3600 * 1000;
    if (!step(
            pkg_test::run(quote(VORNISH_CARD_EXE) + " create " + quote(card) + " --size 4G"),
            "card") ||
        !step(package("old", 100000), "old package") ||
        !step(pkg_test::pkg("install " + quote(card) + " " + quote(dir / "old")), "install") ||
        !worker_test::run_update(card.string(), setup).reset_requested ||
        !step(package("new", 900000), "new package") ||
        !step(pkg_test::pkg("install " + quote(card) + " " + quote(dir / "new")), "install"))
        return false;
    auto wall_start = std::chrono::steady_clock::now();
    worker_test::UpdateOutcome outcome = worker_test::run_update(card.string(), setup);
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (!outcome.reset_requested) {
        std::printf(
            "%7u files, %2u folder(s): did not finish (%s)\n",
            files,
            folders,
            outcome.last_status().c_str());
        return false;
    }
    row->cleanup_ms = stage_ms(outcome, 9, 10);
    row->unpack_ms = stage_ms(outcome, 11, 11);
    std::printf(
        "%7u files, %2u folder(s): clean-up %9.3f s (%6.3f ms a file), unpack %9.3f s "
        "(%6.3f ms a file), update %9.3f s; %9llu blocks read, %9llu written; heap %zu B; "
        "wall %.1f s\n",
        files,
        folders,
        row->cleanup_ms / 1000,
        row->cleanup_ms / files,
        row->unpack_ms / 1000,
        row->unpack_ms / files,
        outcome.virtual_ms / 1000.0,
        (unsigned long long)outcome.card_blocks_read,
        (unsigned long long)outcome.card_blocks_written,
        outcome.peak_heap,
        wall);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    unsigned max_files = argc > 1 ? (unsigned)std::strtoul(argv[1], nullptr, 10) : 20000;
    std::string pattern = (fs::temp_directory_path() / "vornish_scale_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    for (unsigned folders : {1u, 50u}) {
        Row previous;
        for (unsigned files : {200u, 2000u, 20000u, 100000u}) {
            if (files > max_files)
                break;
            Row row;
            if (!run(dir / "run", files, folders, &row))
                break;
            if (previous.cleanup_ms > 0 && previous.unpack_ms > 0) {
                std::printf(
                    "        against the row above: clean-up %.1fx, unpack %.1fx\n",
                    row.cleanup_ms / previous.cleanup_ms,
                    row.unpack_ms / previous.unpack_ms);
            }
            previous = row;
        }
    }
    fs::remove_all(dir);
    return 0;
}
