#pragma once
// Helpers of the compressed stream tests: containers written by the host encoder, a compressed
// source in host memory behind the decoder's read callback, and sample data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace compress_test {

// The 7-byte container header and the host encoder's stream of data.
std::vector<uint8_t>
container(std::span<const uint8_t> data, int window_sz2, int lookahead_sz2, uint8_t version = 1);

// The compressed bytes behind the read callback. Each call hands out at most `chunk` bytes and
// nothing from `end` on (a source that ends early, as a failing read does); every call is
// counted, and once the source has reported its end, further calls are counted separately.
struct Source {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    size_t chunk = SIZE_MAX;
    size_t end = SIZE_MAX;
    size_t calls = 0;
    size_t calls_after_end = 0;
    bool ended = false;
};

// The decoder's read callback over a Source (context).
size_t source_read(void* context, uint8_t* buffer, size_t size);

// Deterministic sample data: text with repeats, noise, long runs.
std::vector<uint8_t> text_data(size_t size, uint32_t seed = 1);
std::vector<uint8_t> noise_data(size_t size, uint32_t seed = 1);
std::vector<uint8_t> run_data(size_t size);

} // namespace compress_test
