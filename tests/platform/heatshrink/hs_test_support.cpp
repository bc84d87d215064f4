#include "hs_test_support.h"

#include "heatshrink_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace hs_test {

std::string chunking_name(const Chunking& c) {
    return "input" + std::to_string(c.input_buffer) + "_sink" + std::to_string(c.sink_chunk) +
           "_poll" + std::to_string(c.poll_chunk) + (c.drain ? "_drain" : "_interleave");
}

std::vector<Chunking> chunkings() {
    return {
        {16384, SIZE_MAX, 65536, true},
        {16384, 1, 1, true},
        {1, 1, 1, true},
        {7, 3, 2, true},
        {64, 1, 5, false},
        {9, 4, 1, false},
    };
}

namespace {

class Driver {
  public:
    Driver(HeatshrinkDecoder* decoder, size_t poll_chunk)
        : decoder_(decoder), buffer_(poll_chunk) {}

    // One poll; false on a protocol fault.
    bool poll_once(HeatshrinkPollResult* result) {
        size_t produced = SIZE_MAX;
        *result = heatshrink_decoder_poll(decoder_, buffer_.data(), buffer_.size(), &produced);
        if (*result != HeatshrinkPollEmpty && *result != HeatshrinkPollMore) {
            ADD_FAILURE() << "poll failed with " << *result;
            return false;
        }
        if (produced > buffer_.size()) {
            ADD_FAILURE() << "poll claims " << produced << " bytes in a buffer of "
                          << buffer_.size();
            return false;
        }
        if (*result == HeatshrinkPollMore && produced < buffer_.size()) {
            ADD_FAILURE() << "poll reported more output without filling the buffer";
            return false;
        }
        output_.insert(output_.end(), buffer_.begin(), buffer_.begin() + produced);
        // No sample comes near this; a decoder that runs away must not hang the test.
        if (output_.size() > MaxOutput) {
            ADD_FAILURE() << "decoder produced more than " << MaxOutput << " bytes";
            return false;
        }
        return true;
    }

    bool drain() {
        HeatshrinkPollResult result = HeatshrinkPollMore;
        while (result == HeatshrinkPollMore) {
            if (!poll_once(&result))
                return false;
        }
        return true;
    }

    // One sink; false on a protocol fault.
    bool sink(std::span<const uint8_t> input, size_t* taken, HeatshrinkSinkResult* result) {
        *taken = SIZE_MAX;
        *result = heatshrink_decoder_sink(decoder_, input.data(), input.size(), taken);
        if (*result == HeatshrinkSinkFull) {
            *taken = 0;
            return true;
        }
        if (*result != HeatshrinkSinkOk || *taken > input.size() ||
            (*taken == 0 && !input.empty())) {
            ADD_FAILURE() << "sink failed with " << *result << ", taken " << *taken;
            return false;
        }
        return true;
    }

    std::vector<uint8_t>& output() { return output_; }

  private:
    static constexpr size_t MaxOutput = 16u << 20;

    HeatshrinkDecoder* decoder_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> output_;
};

bool feed_draining(Driver& driver, std::span<const uint8_t> stream, size_t sink_chunk) {
    size_t position = 0;
    bool just_drained = true;
    while (position < stream.size()) {
        const size_t size = std::min(sink_chunk, stream.size() - position);
        size_t taken = 0;
        HeatshrinkSinkResult result;
        if (!driver.sink(stream.subspan(position, size), &taken, &result))
            return false;
        if (result == HeatshrinkSinkFull) {
            if (just_drained) {
                ADD_FAILURE() << "sink refused input right after the decoder was drained";
                return false;
            }
            if (!driver.drain())
                return false;
            just_drained = true;
            continue;
        }
        position += taken;
        just_drained = false;
    }
    return driver.drain();
}

bool feed_interleaved(Driver& driver, std::span<const uint8_t> stream, size_t sink_chunk) {
    size_t position = 0;
    for (;;) {
        size_t taken = 0;
        HeatshrinkSinkResult sunk;
        if (position < stream.size()) {
            const size_t size = std::min(sink_chunk, stream.size() - position);
            if (!driver.sink(stream.subspan(position, size), &taken, &sunk))
                return false;
            position += taken;
        }
        HeatshrinkPollResult polled;
        if (!driver.poll_once(&polled))
            return false;
        if (polled == HeatshrinkPollEmpty && position == stream.size())
            return true;
    }
}

} // namespace

std::vector<uint8_t> decode(
    std::span<const uint8_t> stream, int window_sz2, int lookahead_sz2, const Chunking& chunking) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(
        chunking.input_buffer,
        static_cast<uint8_t>(window_sz2),
        static_cast<uint8_t>(lookahead_sz2));
    if (!decoder) {
        ADD_FAILURE() << "alloc refused window " << window_sz2 << " lookahead " << lookahead_sz2;
        return {};
    }
    Driver driver(decoder, chunking.poll_chunk);
    const bool fed = chunking.drain ? feed_draining(driver, stream, chunking.sink_chunk)
                                    : feed_interleaved(driver, stream, chunking.sink_chunk);
    if (fed) {
        EXPECT_EQ(heatshrink_decoder_finish(decoder), HeatshrinkFinishDone);
    }
    heatshrink_decoder_free(decoder);
    return std::move(driver.output());
}

const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = [] {
        std::vector<Sample> list;
        list.push_back({"empty", {}});
        list.push_back({"one_byte", {0x5a}});
        list.push_back({"zeros", std::vector<uint8_t>(1000, 0)});
        list.push_back({"run", std::vector<uint8_t>(3000, 'a')});

        std::mt19937 rng(1234);
        std::vector<uint8_t> noise(4096);
        for (auto& b : noise) {
            b = static_cast<uint8_t>(rng());
        }
        list.push_back({"random", noise});

        // Word salad longer than the largest window, so that references reach far back and the
        // window wraps many times.
        static const char* const words[] = {
            "update ",
            "package ",
            "resource ",
            "archive ",
            "firmware ",
            "stage ",
            "the ",
            "a ",
            "manifest ",
            "\n",
            "radio ",
            "of ",
            "0123456789 ",
            "progress "};
        std::vector<uint8_t> text;
        while (text.size() < 70000) {
            const char* word = words[rng() % std::size(words)];
            text.insert(text.end(), word, word + strlen(word));
        }
        list.push_back({"text", text});

        // Blocks of noise repeated at distances around the window sizes.
        std::vector<uint8_t> mixed;
        for (int block = 0; block < 24; block++) {
            std::vector<uint8_t> piece(200 + rng() % 3000);
            for (auto& b : piece) {
                b = static_cast<uint8_t>(rng() % 7);
            }
            mixed.insert(mixed.end(), piece.begin(), piece.end());
            if (block % 3 == 2) {
                const size_t back = std::min<size_t>(mixed.size(), 1500);
                const std::vector<uint8_t> repeat(mixed.end() - back, mixed.end());
                mixed.insert(mixed.end(), repeat.begin(), repeat.end());
            }
        }
        list.push_back({"mixed", mixed});
        return list;
    }();
    return all;
}

// Each item is shown as its bits, then packed MSB first.
std::vector<KnownStream> known_streams() {
    return {
        // 1 01100001 'a' | 1 01100010 'b' | 1 01100011 'c' | 0 00000010 0101 (back 3, copy 6,
        // overlapping what it produces) | 1 00100001 '!' | 0000000 padding
        {"overlapping_copy", 8, 4, {0xb0, 0xd8, 0xac, 0x60, 0x25, 0x90, 0x80}, "abcabcabc!"},
        // The same with the padding bits set: they start a literal that never completes.
        {"padding_of_ones", 8, 4, {0xb0, 0xd8, 0xac, 0x60, 0x25, 0x90, 0xff}, "abcabcabc!"},
        // 0 1111 010 (back 16, copy 3) before any output reads the zeroed window, then
        // 1 01011010 'Z' | 0000000 padding
        {"zero_window", 4, 3, {0x7a, 0xad, 0x00}, std::string(3, '\0') + "Z"},
        // 16 literals "0123456789ABCDEF" fill the window; 0 1111 111 (back 16, the whole
        // window, copy 8) then 0 0000 111 (back 1, copy 8).
        {"whole_window_distance",
         4,
         3,
         {0x98, 0x4c, 0x66, 0x53, 0x39, 0xa4, 0xd6, 0x6d, 0x37, 0x9c,
          0x4e, 0x68, 0x34, 0x2a, 0x1d, 0x12, 0x8b, 0x46, 0x7f, 0x07},
         "0123456789ABCDEF0123456777777777"},
        // 1 01111000 'x' | 0 000000000000000 11111111111111 (back 1, copy 16384: the widest
        // fields) | 1 01111001 'y'
        {"widest_fields",
         15,
         14,
         {0xbc, 0x00, 0x00, 0x7f, 0xff, 0x79},
         std::string(16385, 'x') + "y"},
        // Nothing but padding.
        {"empty", 8, 4, {}, ""},
    };
}

void PrintTo(const KnownStream& known, std::ostream* os) {
    *os << known.name;
}

std::vector<std::pair<int, int>> all_parameters() {
    std::vector<std::pair<int, int>> list;
    for (int window = HEATSHRINK_WINDOW_SZ2_MIN; window <= HEATSHRINK_WINDOW_SZ2_MAX; window++) {
        for (int lookahead = HEATSHRINK_LOOKAHEAD_SZ2_MIN; lookahead < window; lookahead++) {
            list.emplace_back(window, lookahead);
        }
    }
    return list;
}

} // namespace hs_test
