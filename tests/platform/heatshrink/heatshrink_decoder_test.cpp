// The decoder's interface: parameter limits, result codes, and the streams built by hand.

#include "heatshrink_decoder.h"
#include "hs_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AllocCase {
    int input_buffer;
    int window_sz2;
    int lookahead_sz2;
    bool accepted;
};

class HeatshrinkAlloc : public testing::TestWithParam<AllocCase> {};

TEST_P(HeatshrinkAlloc, AcceptsOnlySizesInRange) {
    const AllocCase c = GetParam();
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(
        static_cast<uint16_t>(c.input_buffer),
        static_cast<uint8_t>(c.window_sz2),
        static_cast<uint8_t>(c.lookahead_sz2));
    EXPECT_EQ(decoder != nullptr, c.accepted);
    heatshrink_decoder_free(decoder);
}

INSTANTIATE_TEST_SUITE_P(
    Limits,
    HeatshrinkAlloc,
    testing::Values(
        AllocCase{16384, 4, 3, true},
        AllocCase{16384, 15, 14, true},
        AllocCase{16384, 8, 4, true},
        AllocCase{1, 8, 7, true},
        AllocCase{65535, 15, 3, true},
        AllocCase{16384, 3, 2, false},
        AllocCase{16384, 16, 8, false},
        AllocCase{16384, 15, 15, false},
        AllocCase{16384, 8, 8, false},
        AllocCase{16384, 8, 9, false},
        AllocCase{16384, 8, 2, false},
        AllocCase{16384, 0, 0, false},
        AllocCase{0, 8, 4, false}));

TEST(HeatshrinkDecoder, NullArgumentsAreReported) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(16, 8, 4);
    ASSERT_NE(decoder, nullptr);
    uint8_t byte = 0;
    size_t count = 0;
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, &byte, 1, &count), HeatshrinkSinkErrorNull);
    EXPECT_EQ(heatshrink_decoder_sink(decoder, nullptr, 1, &count), HeatshrinkSinkErrorNull);
    EXPECT_EQ(heatshrink_decoder_sink(decoder, &byte, 1, nullptr), HeatshrinkSinkErrorNull);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, &byte, 1, &count), HeatshrinkPollErrorNull);
    EXPECT_EQ(heatshrink_decoder_poll(decoder, nullptr, 1, &count), HeatshrinkPollErrorNull);
    EXPECT_EQ(heatshrink_decoder_poll(decoder, &byte, 1, nullptr), HeatshrinkPollErrorNull);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HeatshrinkFinishErrorNull);
    heatshrink_decoder_reset(nullptr);
    heatshrink_decoder_free(nullptr);
    heatshrink_decoder_free(decoder);
}

class HeatshrinkKnownStream : public testing::TestWithParam<hs_test::KnownStream> {};

TEST_P(HeatshrinkKnownStream, DecodesToTheExpectedText) {
    const hs_test::KnownStream& known = GetParam();
    for (const hs_test::Chunking& chunking : hs_test::chunkings()) {
        SCOPED_TRACE(hs_test::chunking_name(chunking));
        const std::vector<uint8_t> out =
            hs_test::decode(known.stream, known.window_sz2, known.lookahead_sz2, chunking);
        EXPECT_EQ(std::string(out.begin(), out.end()), known.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByHand,
    HeatshrinkKnownStream,
    testing::ValuesIn(hs_test::known_streams()),
    [](const testing::TestParamInfo<hs_test::KnownStream>& info) {
        return std::string(info.param.name);
    });

TEST(HeatshrinkDecoder, FullInputBufferRefusesUntilPolled) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(4, 8, 4);
    ASSERT_NE(decoder, nullptr);
    const std::vector<uint8_t> stream = {0xb0, 0xd8, 0xac, 0x60, 0x25, 0x90, 0x80};
    size_t taken = 0;
    EXPECT_EQ(
        heatshrink_decoder_sink(decoder, stream.data(), stream.size(), &taken), HeatshrinkSinkOk);
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(heatshrink_decoder_sink(decoder, stream.data() + 4, 3, &taken), HeatshrinkSinkFull);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(heatshrink_decoder_finish(decoder), HeatshrinkFinishMore);

    uint8_t out[32];
    size_t produced = 0;
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out, sizeof(out), &produced), HeatshrinkPollEmpty);
    // 32 bits hold 'a', 'b', 'c' and the first 5 bits of the back-reference.
    EXPECT_EQ(std::string(out, out + produced), "abc");
    EXPECT_EQ(heatshrink_decoder_finish(decoder), HeatshrinkFinishDone);

    EXPECT_EQ(heatshrink_decoder_sink(decoder, stream.data() + 4, 3, &taken), HeatshrinkSinkOk);
    EXPECT_EQ(taken, 3u);
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out, sizeof(out), &produced), HeatshrinkPollEmpty);
    EXPECT_EQ(std::string(out, out + produced), "abcabc!");
    heatshrink_decoder_free(decoder);
}

TEST(HeatshrinkDecoder, CopyCutByTheOutputBufferIsPendingForFinish) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(16, 8, 4);
    ASSERT_NE(decoder, nullptr);
    const std::vector<uint8_t> stream = {0xb0, 0xd8, 0xac, 0x60, 0x25, 0x90, 0x80};
    size_t taken = 0;
    ASSERT_EQ(
        heatshrink_decoder_sink(decoder, stream.data(), stream.size(), &taken), HeatshrinkSinkOk);
    uint8_t out[5];
    size_t produced = 0;
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out, sizeof(out), &produced), HeatshrinkPollMore);
    EXPECT_EQ(std::string(out, out + produced), "abcab");
    EXPECT_EQ(heatshrink_decoder_finish(decoder), HeatshrinkFinishMore);
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out, sizeof(out), &produced), HeatshrinkPollMore);
    EXPECT_EQ(std::string(out, out + produced), "cabc!");
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out, sizeof(out), &produced), HeatshrinkPollEmpty);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(heatshrink_decoder_finish(decoder), HeatshrinkFinishDone);
    heatshrink_decoder_free(decoder);
}

TEST(HeatshrinkDecoder, ResetForgetsInputItemAndWindow) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(64, 4, 3);
    ASSERT_NE(decoder, nullptr);
    // Half of the "whole_window_distance" stream: the window fills with text and an item is cut.
    const std::vector<uint8_t> first = {
        0x98,
        0x4c,
        0x66,
        0x53,
        0x39,
        0xa4,
        0xd6,
        0x6d,
        0x37,
        0x9c,
        0x4e,
        0x68,
        0x34,
        0x2a,
        0x1d,
        0x12,
        0x8b};
    size_t taken = 0;
    ASSERT_EQ(
        heatshrink_decoder_sink(decoder, first.data(), first.size(), &taken), HeatshrinkSinkOk);
    uint8_t out[64];
    size_t produced = 0;
    ASSERT_EQ(heatshrink_decoder_poll(decoder, out, 3, &produced), HeatshrinkPollMore);
    heatshrink_decoder_reset(decoder);
    EXPECT_EQ(heatshrink_decoder_finish(decoder), HeatshrinkFinishDone);

    // After the reset, a reference before any output must read zeros again.
    const std::vector<uint8_t> second = {0x7a, 0xad, 0x00};
    ASSERT_EQ(
        heatshrink_decoder_sink(decoder, second.data(), second.size(), &taken), HeatshrinkSinkOk);
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out, sizeof(out), &produced), HeatshrinkPollEmpty);
    EXPECT_EQ(std::string(out, out + produced), std::string(3, '\0') + "Z");
    heatshrink_decoder_free(decoder);
}

TEST(HeatshrinkDecoder, ZeroSizedSinkAndPollChangeNothing) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(16, 8, 4);
    ASSERT_NE(decoder, nullptr);
    const uint8_t stream[] = {0xb0, 0xd8, 0xac, 0x60, 0x25, 0x90, 0x80};
    size_t taken = 99;
    EXPECT_EQ(heatshrink_decoder_sink(decoder, stream, 0, &taken), HeatshrinkSinkOk);
    EXPECT_EQ(taken, 0u);
    ASSERT_EQ(heatshrink_decoder_sink(decoder, stream, sizeof(stream), &taken), HeatshrinkSinkOk);
    uint8_t out[16];
    size_t produced = 99;
    // No room: nothing is taken from the input, and the caller is told to come back.
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out, 0, &produced), HeatshrinkPollMore);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(heatshrink_decoder_poll(decoder, out, sizeof(out), &produced), HeatshrinkPollEmpty);
    EXPECT_EQ(std::string(out, out + produced), "abcabcabc!");
    heatshrink_decoder_free(decoder);
}

} // namespace
