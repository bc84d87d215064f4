#pragma once

// Host-side encoder of the heatshrink LZSS format, for the package tools and the tests.
//
// The output is a bit stream written most significant bit first: tag 1 and an 8-bit literal, or
// tag 0, a window_sz2-bit index (distance back, minus one) and a lookahead_sz2-bit count (length,
// minus one). The last byte is padded with zero bits, too few to form another item.

#include <cstdint>
#include <span>
#include <vector>

namespace hs_encoder {

constexpr int WindowSz2Min = 4;
constexpr int WindowSz2Max = 15;
constexpr int LookaheadSz2Min = 3;

// The sizes the device's decoder accepts: WindowSz2Min <= window_sz2 <= WindowSz2Max and
// LookaheadSz2Min <= lookahead_sz2 < window_sz2.
bool parameters_valid(int window_sz2, int lookahead_sz2);

// Compresses input. Throws std::invalid_argument for sizes outside parameters_valid.
std::vector<uint8_t> encode(std::span<const uint8_t> input, int window_sz2, int lookahead_sz2);

} // namespace hs_encoder
