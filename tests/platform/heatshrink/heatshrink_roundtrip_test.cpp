// Our encoder's output decoded by the decoder, for every window and lookahead size, every sample
// and every way of cutting the input and the output.

#include "heatshrink_encoder.h"
#include "hs_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

class HeatshrinkRoundTrip : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(HeatshrinkRoundTrip, DecodesWhatTheEncoderWrote) {
    const auto [window, lookahead] = GetParam();
    for (const hs_test::Sample& sample : hs_test::samples()) {
        SCOPED_TRACE(sample.name);
        const std::vector<uint8_t> stream = hs_encoder::encode(sample.data, window, lookahead);
        for (const hs_test::Chunking& chunking : hs_test::chunkings()) {
            SCOPED_TRACE(hs_test::chunking_name(chunking));
            EXPECT_EQ(hs_test::decode(stream, window, lookahead, chunking), sample.data);
        }
    }
}

// The round trips only test back-references if the encoder writes them: a run must come out far
// below its size as literals (9 bits a byte).
TEST_P(HeatshrinkRoundTrip, RunsCompressWell) {
    const auto [window, lookahead] = GetParam();
    const std::vector<uint8_t> run(3000, 'a');
    const size_t as_literals = run.size() * 9 / 8;
    EXPECT_LT(hs_encoder::encode(run, window, lookahead).size(), as_literals / 3);
}

INSTANTIATE_TEST_SUITE_P(
    AllSizes,
    HeatshrinkRoundTrip,
    testing::ValuesIn(hs_test::all_parameters()),
    [](const testing::TestParamInfo<std::pair<int, int>>& info) {
        return "W" + std::to_string(info.param.first) + "_L" + std::to_string(info.param.second);
    });

TEST(HeatshrinkEncoder, RefusesSizesTheDecoderCannotTake) {
    const std::vector<uint8_t> data(10, 1);
    for (const auto& [window, lookahead] : {std::pair{3, 2}, {16, 8}, {8, 8}, {8, 2}, {4, 4}}) {
        EXPECT_FALSE(hs_encoder::parameters_valid(window, lookahead));
        EXPECT_THROW(hs_encoder::encode(data, window, lookahead), std::invalid_argument);
    }
}

} // namespace
