#include "heatshrink_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace hs_encoder {

namespace {

class BitWriter {
  public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1u));
            if (++used_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                used_ = 0;
            }
        }
    }
    std::vector<uint8_t> finish() {
        if (used_ > 0)
            out_.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
        used_ = 0;
        current_ = 0;
        return std::move(out_);
    }

  private:
    std::vector<uint8_t> out_;
    uint8_t current_ = 0;
    int used_ = 0;
};

// Finds earlier occurrences through hash chains over the first key_length bytes of each
// position. The chain links live in a ring the size of the window: a link is only followed while
// it stays within the window, and such links have not been overwritten yet.
class MatchFinder {
  public:
    MatchFinder(std::span<const uint8_t> input, int window_sz2, int key_length)
        : input_(input), window_(size_t{1} << window_sz2), key_length_(key_length),
          heads_(size_t{1} << HashBits, -1), links_(window_, -1) {}

    // Longest match for position (at most max_length bytes), as length and distance.
    std::pair<size_t, size_t> longest(size_t position, size_t max_length) const {
        size_t best_length = 0;
        size_t best_distance = 0;
        if (position + key_length_ > input_.size())
            return {0, 0};
        int64_t candidate = heads_[hash(position)];
        for (int steps = 0; candidate >= 0 && steps < MaxChainSteps; steps++) {
            const size_t distance = position - static_cast<size_t>(candidate);
            if (distance > window_)
                break;
            size_t length = 0;
            while (length < max_length && input_[candidate + length] == input_[position + length]) {
                length++;
            }
            if (length > best_length) {
                best_length = length;
                best_distance = distance;
                if (length == max_length)
                    break;
            }
            candidate = links_[static_cast<size_t>(candidate) & (window_ - 1)];
        }
        return {best_length, best_distance};
    }

    void insert(size_t position) {
        if (position + key_length_ > input_.size())
            return;
        int64_t& head = heads_[hash(position)];
        links_[position & (window_ - 1)] = head;
        head = static_cast<int64_t>(position);
    }

  private:
    static constexpr int HashBits = 16;
    // Bounds the search on long runs of similar data; the format stays valid whatever is found.
    static constexpr int MaxChainSteps = 256;

    size_t hash(size_t position) const {
        uint32_t key = 0;
        for (int i = 0; i < key_length_; i++) {
            key = (key << 8) | input_[position + i];
        }
        if (key_length_ < 3)
            return key; // 1 or 2 bytes index the table directly
        return (key * 2654435761u) >> (32 - HashBits);
    }

    std::span<const uint8_t> input_;
    size_t window_;
    int key_length_;
    std::vector<int64_t> heads_;
    std::vector<int64_t> links_;
};

} // namespace

bool parameters_valid(int window_sz2, int lookahead_sz2) {
    return window_sz2 >= WindowSz2Min && window_sz2 <= WindowSz2Max &&
           lookahead_sz2 >= LookaheadSz2Min && lookahead_sz2 < window_sz2;
}

std::vector<uint8_t> encode(std::span<const uint8_t> input, int window_sz2, int lookahead_sz2) {
    if (!parameters_valid(window_sz2, lookahead_sz2)) {
        throw std::invalid_argument(
            "heatshrink window " + std::to_string(window_sz2) + " / lookahead " +
            std::to_string(lookahead_sz2) + " out of range");
    }
    // A back-reference pays off once it is shorter than the literals it replaces (9 bits each).
    const int reference_bits = 1 + window_sz2 + lookahead_sz2;
    const size_t min_length = static_cast<size_t>(reference_bits / 9 + 1);
    const size_t max_length = size_t{1} << lookahead_sz2;
    MatchFinder finder(input, window_sz2, static_cast<int>(std::min<size_t>(min_length, 3)));
    BitWriter bits;
    size_t position = 0;
    while (position < input.size()) {
        const size_t limit = std::min(max_length, input.size() - position);
        const auto [length, distance] = finder.longest(position, limit);
        size_t step = 1;
        if (length >= min_length) {
            bits.put(0, 1);
            bits.put(static_cast<uint32_t>(distance - 1), window_sz2);
            bits.put(static_cast<uint32_t>(length - 1), lookahead_sz2);
            step = length;
        } else {
            bits.put(1, 1);
            bits.put(input[position], 8);
        }
        for (size_t i = 0; i < step; i++) {
            finder.insert(position + i);
        }
        position += step;
    }
    return bits.finish();
}

} // namespace hs_encoder
