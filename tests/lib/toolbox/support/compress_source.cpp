#include "compress_source.h"

#include <algorithm>
#include <random>

#include <heatshrink_encoder.h>

namespace compress_test {

std::vector<uint8_t>
container(std::span<const uint8_t> data, int window_sz2, int lookahead_sz2, uint8_t version) {
    std::vector<uint8_t> out = {
        'H', 'S', 'D', 'S', version, (uint8_t)window_sz2, (uint8_t)lookahead_sz2};
    std::vector<uint8_t> stream = hs_encoder::encode(data, window_sz2, lookahead_sz2);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

size_t source_read(void* context, uint8_t* buffer, size_t size) {
    Source* source = static_cast<Source*>(context);
    source->calls++;
    if (source->ended)
        source->calls_after_end++;
    const size_t limit = std::min(source->end, source->bytes.size());
    const size_t left = source->offset < limit ? limit - source->offset : 0;
    const size_t count = std::min({size, source->chunk, left});
    std::copy_n(source->bytes.begin() + source->offset, count, buffer);
    source->offset += count;
    if (count == 0)
        source->ended = true;
    return count;
}

std::vector<uint8_t> text_data(size_t size, uint32_t seed) {
    static const char* const words[] = {
        "resource", "manifest ", "archive", " of the ", "update\n", "folder/", "file.png ", "0x1F"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* word = words[rng() % std::size(words)];
        for (const char* c = word; *c && out.size() < size; c++)
            out.push_back((uint8_t)*c);
    }
    return out;
}

std::vector<uint8_t> noise_data(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (auto& byte : out)
        byte = (uint8_t)rng();
    return out;
}

std::vector<uint8_t> run_data(size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; i++)
        out[i] = (uint8_t)((i / 5000) * 37);
    return out;
}

} // namespace compress_test
