// Host throughput of crc32_calc_buffer (16-entry nibble table, two lookups per byte) beside
// zlib's crc32 (slicing tables) over the same buffer, in one run. The nibble table is chosen for
// its 64 bytes of flash; this is a figure, not a race.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <zlib.h>

#include <toolbox/crc32/crc32.h>

namespace {

constexpr size_t kBufferSize = 4u << 20;

// The best of several passes of `fn` over the buffer, in MB/s (10^6 bytes), and its result.
template <typename Fn> double throughput(const std::vector<uint8_t>& buffer, Fn fn, uint32_t* crc) {
    double best = 0;
    for (int pass = 0; pass < 5; pass++) {
        auto start = std::chrono::steady_clock::now();
        *crc = fn(buffer.data(), buffer.size());
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        double rate = static_cast<double>(buffer.size()) / seconds.count() / 1e6;
        if (rate > best)
            best = rate;
    }
    return best;
}

} // namespace

int main() {
    std::vector<uint8_t> buffer(kBufferSize);
    std::mt19937 rng(1);
    for (uint8_t& byte : buffer)
        byte = static_cast<uint8_t>(rng());

    uint32_t ours = 0, theirs = 0;
    double nibble = throughput(
        buffer,
        [](const uint8_t* data, size_t size) { return crc32_calc_buffer(0, data, size); },
        &ours);
    double zlib = throughput(
        buffer,
        [](const uint8_t* data, size_t size) {
            return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
        },
        &theirs);

    std::printf("crc32 over %zu bytes (best of 5 passes, host)\n", buffer.size());
    std::printf("  crc32_calc_buffer (nibble table): %8.1f MB/s  crc %08X\n", nibble, ours);
    std::printf("  zlib crc32:                       %8.1f MB/s  crc %08X\n", zlib, theirs);
    std::printf("  ratio zlib / nibble table:        %8.1f\n", zlib / nibble);
    if (ours != theirs) {
        std::printf("  the two CRCs differ\n");
        return 1;
    }
    return 0;
}
