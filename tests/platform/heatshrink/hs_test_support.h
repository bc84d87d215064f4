#pragma once

// Helpers shared by the heatshrink decoder tests: driving the decoder over a whole stream with a
// chosen way of cutting input and output, and sample data.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace hs_test {

// How a stream is fed to the decoder. With drain set, input is sunk until the decoder is full
// and then polled until it reports the input used up (the way the compressed streams use it);
// otherwise every sink is followed by a single poll, so that sinks land on partly used input.
struct Chunking {
    uint16_t input_buffer;
    size_t sink_chunk;
    size_t poll_chunk;
    bool drain;
};

std::string chunking_name(const Chunking& chunking);

// The cuttings every round trip is decoded with.
std::vector<Chunking> chunkings();

// Decodes a whole stream. Protocol faults (errors, a poll that neither delivers nor ends, a sink
// refused on an empty decoder, finish not done at the end) are reported as test failures.
std::vector<uint8_t> decode(
    std::span<const uint8_t> stream, int window_sz2, int lookahead_sz2, const Chunking& chunking);

struct Sample {
    std::string name;
    std::vector<uint8_t> data;
};

// Inputs from empty to larger than the biggest window, with runs, noise and repeated text.
const std::vector<Sample>& samples();

// Streams written out by hand, bit by bit, with the text they decode to; they keep a fault that
// our encoder and decoder share from hiding.
struct KnownStream {
    const char* name;
    int window_sz2;
    int lookahead_sz2;
    std::vector<uint8_t> stream;
    std::string expected;
};
std::vector<KnownStream> known_streams();
void PrintTo(const KnownStream& known, std::ostream* os);

// Every window and lookahead size the decoder accepts.
std::vector<std::pair<int, int>> all_parameters();

} // namespace hs_test
