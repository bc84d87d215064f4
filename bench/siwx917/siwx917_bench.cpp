// Figures for a radio image install through the SiWx917 bootloader dialogue on the simulated
// board (printed, never judged): for a 1.7 MB image at 921600, 460800 and 230400 baud, the
// virtual device time of the Kermit upload against the wire's limit (file bytes times the
// prefix encoding's expansion for this file, divided by the line's byte rate), the whole run's
// virtual time (menu, speed change, upload, install) and the wall time it took to simulate.
#include <chrono>
#include <cstdio>

#include "updater_board.h"

using namespace updater_test;

namespace {

constexpr size_t kImageBytes = 1'700'000;

// Bytes on the wire for the file's DATA, as the sender prefixes them.
size_t encoded_size(const std::vector<uint8_t>& file) {
    size_t n = 0;
    for (uint8_t b : file)
        n += ((b & 0x60) == 0 || b == 0x7F || b == '#') ? 2 : 1;
    return n;
}

} // namespace

int main() {
    const std::vector<uint8_t> image = random_bytes(kImageBytes, 17);
    const double expansion = (double)encoded_size(image) / (double)image.size();
    std::printf("radio image: %zu bytes, encoding expansion %.4f\n", image.size(), expansion);
    std::printf(
        "%8s %12s %12s %8s %12s %10s\n",
        "baud",
        "upload s",
        "wire limit s",
        "ratio",
        "run s",
        "wall s");
    const struct {
        uint8_t throttle;
        uint32_t baud;
    } speeds[] = {{0, 921600}, {1, 460800}, {2, 230400}};
    for (const auto& s : speeds) {
        UpdaterBoard b;
        b.put("/radio.rps", image);
        auto t0 = std::chrono::steady_clock::now();
        RunOutcome out = b.run("/ext/radio.rps", true, 30, {s.throttle});
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (out.results != std::vector<bool>{true}) {
            std::printf("%8u install failed\n%s\n", s.baud, b.log().c_str());
            return 1;
        }
        // The upload: from the first to the last upload report.
        uint64_t first = 0, last = 0;
        for (const Progress& p : out.progress) {
            if (p.phase != SL_UPDATER_PROGRESS_PHASE_UPLOADING)
                continue;
            if (!first)
                first = p.ms;
            last = p.ms;
        }
        const double upload = (double)(last - first) / 1000.0;
        const double limit = (double)image.size() * expansion / (s.baud / 10.0);
        std::printf(
            "%8u %12.3f %12.3f %8.3f %12.3f %10.3f\n",
            s.baud,
            upload,
            limit,
            upload / limit,
            (double)out.run_ms / 1000.0,
            wall);
    }
    return 0;
}
