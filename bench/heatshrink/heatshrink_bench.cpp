// Host decode throughput of compress_stream_decoder (our heatshrink decoder behind the pull-style
// stream, 16384-byte buffers, 4096-byte reads, as the archive layer reads) beside heatshrink-ts
// from npm on the same stream, in one run. Our decoder runs inside a simulated board body, which
// executes as host code, so its wall time is the host's; node's start-up is outside its figure.
// Both outputs are compared with the input: a rate of a wrong decode is no figure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <heatshrink_encoder.h>
#include <toolbox/compress/compress.h>

#include "firmware_harness.h"

namespace {

constexpr size_t kDataSize = 8u << 20;
constexpr uint16_t kInputBuffer = 16384;
constexpr size_t kReadSize = 4096;
constexpr int kPasses = 5;

// Text-like data with repeats, the kind a resource archive holds.
std::vector<uint8_t> sample() {
    static const char* const words[] = {
        "icon",
        "_32x32",
        ".png",
        "\n",
        "frame_",
        "0001",
        "animation/",
        "meta.txt ",
        "\x00\x00\x00"};
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    out.reserve(kDataSize);
    while (out.size() < kDataSize) {
        if (rng() % 8 == 0) {
            out.push_back((uint8_t)rng());
            continue;
        }
        for (const char* c = words[rng() % std::size(words)]; *c && out.size() < kDataSize; c++)
            out.push_back((uint8_t)*c);
    }
    return out;
}

struct Source {
    const std::vector<uint8_t>* stream;
    size_t offset;
};

size_t source_read(void* context, uint8_t* buffer, size_t size) {
    Source* source = static_cast<Source*>(context);
    size_t count = std::min(size, source->stream->size() - source->offset);
    std::copy_n(source->stream->begin() + source->offset, count, buffer);
    source->offset += count;
    return count;
}

// Best rate of kPasses decodes (MB/s, 10^6 bytes of output), and whether every pass was right.
double ours(
    const std::vector<uint8_t>& stream,
    const std::vector<uint8_t>& data,
    int w,
    int l,
    bool* right) {
    double best = 0;
    *right = true;
    test::Board board;
    board.run([&] {
        std::vector<uint8_t> out(data.size());
        Source source = {&stream, 0};
        CompressConfigHeatshrink config = {(uint16_t)w, (uint16_t)l, kInputBuffer};
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);
        for (int pass = 0; pass < kPasses; pass++) {
            compress_stream_decoder_rewind(decoder);
            source.offset = 0;
            auto start = std::chrono::steady_clock::now();
            bool ok = true;
            for (size_t done = 0; ok && done < out.size(); done += kReadSize) {
                ok = compress_stream_decoder_read(
                    decoder, out.data() + done, std::min(kReadSize, out.size() - done));
            }
            std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            *right = *right && ok && out == data;
            best = std::max(best, (double)out.size() / seconds.count() / 1e6);
        }
        compress_stream_decoder_free(decoder);
    });
    return best;
}

double theirs(
    const std::vector<uint8_t>& stream,
    const std::vector<uint8_t>& data,
    int w,
    int l,
    bool* right) {
    *right = false;
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    const std::string in = dir + "/hs_bench_stream.bin", out = dir + "/hs_bench_out.bin";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), (std::streamsize)stream.size());
    std::ostringstream command;
    command << HS_BENCH_NODE << " " << HS_BENCH_JS << " " << HS_BENCH_MODULES << " " << in << " "
            << w << " " << l << " " << kInputBuffer << " " << kPasses << " " << out;
    FILE* pipe = popen(command.str().c_str(), "r");
    double rate = 0;
    size_t size = 0;
    if (!pipe || fscanf(pipe, "%lf %zu", &rate, &size) != 2) {
        if (pipe)
            pclose(pipe);
        std::fprintf(stderr, "heatshrink-ts did not run: %s\n", command.str().c_str());
        return 0;
    }
    pclose(pipe);
    std::ifstream file(out, std::ios::binary);
    std::vector<uint8_t> decoded((std::istreambuf_iterator<char>(file)), {});
    *right = decoded == data;
    std::remove(in.c_str());
    std::remove(out.c_str());
    return rate;
}

} // namespace

int main() {
    const std::vector<uint8_t> data = sample();
    std::printf(
        "heatshrink decode, %zu bytes of output, best of %d passes (MB/s = 10^6 bytes/s)\n",
        data.size(),
        kPasses);
    std::printf(
        "%-8s %-10s %-26s %-22s %s\n",
        "params",
        "ratio",
        "compress_stream_decoder",
        "heatshrink-ts (node)",
        "ours/theirs");
    const int params[][2] = {{8, 4}, {11, 4}, {13, 4}, {15, 8}};
    for (const auto& p : params) {
        const std::vector<uint8_t> stream = hs_encoder::encode(data, p[0], p[1]);
        bool our_right = false, their_right = false;
        const double a = ours(stream, data, p[0], p[1], &our_right);
        const double b = theirs(stream, data, p[0], p[1], &their_right);
        char label[16];
        std::snprintf(label, sizeof(label), "w%d l%d", p[0], p[1]);
        std::printf(
            "%-8s %-10.3f %8.1f MB/s %-12s %8.1f MB/s %-8s %6.2f\n",
            label,
            (double)stream.size() / (double)data.size(),
            a,
            our_right ? "(right)" : "(WRONG)",
            b,
            their_right ? "(right)" : "(WRONG)",
            b > 0 ? a / b : 0.0);
    }
    return 0;
}
