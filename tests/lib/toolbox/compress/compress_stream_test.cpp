// The compressed stream decoder on the simulated board (its real heap), over containers written
// by the host encoder and checked byte for byte against the data they were made from.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <kova/core/memmgr.h>
#include <toolbox/compress/compress.h>

#include "firmware_harness.h"
#include "support/compress_source.h"

using namespace compress_test;

namespace {

constexpr uint16_t kBuffer = 16384;

void on_board(const std::function<void()>& body) {
    test::Board board;
    ASSERT_EQ(board.run(body), sim::RunResult::Condition) << board.log();
}

// A source positioned after the header, as the archive layer leaves it.
Source source_of(const std::vector<uint8_t>& container_bytes) {
    Source source;
    source.bytes = container_bytes;
    source.offset = 7;
    return source;
}

CompressStreamDecoder* decoder_for(Source& source, int window, int lookahead, uint16_t buffer) {
    CompressConfigHeatshrink config = {(uint16_t)window, (uint16_t)lookahead, buffer};
    return compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);
}

// Reads the stream in pieces of the given sizes (repeating the last); true when every piece came.
bool read_pieces(
    CompressStreamDecoder* decoder,
    std::vector<uint8_t>& out,
    size_t total,
    const std::vector<size_t>& pieces) {
    out.assign(total, 0);
    size_t done = 0;
    for (size_t i = 0; done < total; i++) {
        const size_t piece = std::min(pieces[std::min(i, pieces.size() - 1)], total - done);
        if (!compress_stream_decoder_read(decoder, out.data() + done, piece))
            return false;
        done += piece;
    }
    return true;
}

struct RoundTrip {
    const char* name;
    int window;
    int lookahead;
    std::vector<uint8_t> data;
    uint16_t buffer;
    size_t source_chunk;
    std::vector<size_t> pieces;
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class CompressRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CompressRoundTrip, GivesTheEncodedBytes) {
    const RoundTrip& c = GetParam();
    Source source = source_of(container(c.data, c.window, c.lookahead));
    source.chunk = c.source_chunk;
    std::vector<uint8_t> out;
    bool ok = false, past_end = true;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, c.window, c.lookahead, c.buffer);
        ok = read_pieces(decoder, out, c.data.size(), c.pieces);
        uint8_t byte = 0;
        past_end = compress_stream_decoder_read(decoder, &byte, 1);
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out == c.data) << "decoded bytes differ";
    EXPECT_FALSE(past_end);
    EXPECT_EQ(source.calls_after_end, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams,
    CompressRoundTrip,
    testing::Values(
        RoundTrip{"text_w13_l4_one_read", 13, 4, text_data(100000), kBuffer, SIZE_MAX, {100000}},
        RoundTrip{
            "text_w8_l4_awkward",
            8,
            4,
            text_data(70001, 2),
            kBuffer,
            SIZE_MAX,
            {1, 7, 16383, 16385, 3}},
        RoundTrip{"text_w15_l14_bytes", 15, 14, text_data(40000, 3), kBuffer, SIZE_MAX, {1}},
        RoundTrip{"text_w4_l3_short_source", 4, 3, text_data(30000, 4), kBuffer, 13, {4095, 4097}},
        RoundTrip{"noise_w11_l5", 11, 5, noise_data(50000), kBuffer, 1000, {16384, 16384, 1}},
        RoundTrip{
            "runs_w10_l9_long_copies", 10, 9, run_data(200000), kBuffer, SIZE_MAX, {65536, 17}},
        RoundTrip{"text_small_buffer", 12, 6, text_data(30000, 5), 7, SIZE_MAX, {999}},
        RoundTrip{"text_one_byte_buffer", 9, 4, text_data(5000, 6), 1, SIZE_MAX, {33}},
        RoundTrip{"empty", 8, 4, {}, kBuffer, SIZE_MAX, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same stream read in one go and in pieces of awkward sizes gives the same bytes.
TEST(CompressStream, SplitReadsMatchOneRead) {
    const std::vector<uint8_t> data = text_data(60000, 9);
    const std::vector<uint8_t> bytes = container(data, 12, 5);
    const std::vector<std::vector<size_t>> splits = {
        {60000}, {1}, {2, 3, 5, 7, 11, 13}, {16383}, {16384}, {16385}, {32767, 1}};
    std::vector<std::vector<uint8_t>> outputs(splits.size());
    on_board([&] {
        for (size_t i = 0; i < splits.size(); i++) {
            Source source = source_of(bytes);
            source.chunk = 1 + 977 * i;
            CompressStreamDecoder* decoder = decoder_for(source, 12, 5, kBuffer);
            EXPECT_TRUE(read_pieces(decoder, outputs[i], data.size(), splits[i])) << i;
            compress_stream_decoder_free(decoder);
        }
    });
    for (size_t i = 0; i < splits.size(); i++)
        EXPECT_TRUE(outputs[i] == data) << "split " << i;
}

TEST(CompressStream, ReadingNothingTouchesNoSource) {
    const std::vector<uint8_t> data = text_data(1000);
    Source source = source_of(container(data, 8, 4));
    bool empty_read = false;
    size_t calls_after_empty = 99;
    std::vector<uint8_t> out(data.size());
    bool ok = false;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, 8, 4, kBuffer);
        empty_read = compress_stream_decoder_read(decoder, nullptr, 0);
        calls_after_empty = source.calls;
        ok = compress_stream_decoder_read(decoder, out.data(), out.size());
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(empty_read);
    EXPECT_EQ(calls_after_empty, 0u);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out == data);
}

TEST(CompressStream, RewindGivesTheSameBytesAgain) {
    const std::vector<uint8_t> data = text_data(50000, 7);
    Source source = source_of(container(data, 10, 5));
    std::vector<uint8_t> first, again, whole;
    bool rewound = false;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, 10, 5, kBuffer);
        // Stop in the middle of the stream, with input buffered and a window full of data.
        EXPECT_TRUE(read_pieces(decoder, first, 20001, {20001}));
        rewound = compress_stream_decoder_rewind(decoder);
        source.offset = 7;
        source.ended = false;
        EXPECT_TRUE(read_pieces(decoder, again, 20001, {20001}));
        EXPECT_TRUE(compress_stream_decoder_rewind(decoder));
        source.offset = 7;
        EXPECT_TRUE(read_pieces(decoder, whole, data.size(), {4096}));
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(rewound);
    EXPECT_TRUE(first == again);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
    EXPECT_TRUE(whole == data);
}

// A rewind after the source has ended makes the source readable again.
TEST(CompressStream, RewindAfterTheEndReadsAgain) {
    const std::vector<uint8_t> data = text_data(3000, 8);
    Source source = source_of(container(data, 9, 4));
    std::vector<uint8_t> once, twice;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, 9, 4, kBuffer);
        EXPECT_TRUE(read_pieces(decoder, once, data.size(), {data.size()}));
        uint8_t byte;
        EXPECT_FALSE(compress_stream_decoder_read(decoder, &byte, 1));
        compress_stream_decoder_rewind(decoder);
        source.offset = 7;
        EXPECT_TRUE(read_pieces(decoder, twice, data.size(), {100}));
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(once == data);
    EXPECT_TRUE(twice == data);
}

// Seeking by 40000 decodes and discards through one scratch buffer of 16384 bytes, given back
// afterwards; the bytes after the seek are the data's.
TEST(CompressStream, SeekDiscardsInPiecesOfTheBufferSize) {
    const std::vector<uint8_t> data = text_data(100000, 11);
    Source source = source_of(container(data, 13, 4));
    std::vector<uint8_t> after;
    size_t free_before = 0, free_after = 0, lowest_before = 0, lowest_after = 0;
    bool seek_here = false, seek_forward = false, seek_further = false;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, 13, 4, kBuffer);
        free_before = xPortGetFreeHeapSize();
        lowest_before = xPortGetMinimumEverFreeHeapSize();
        seek_here = compress_stream_decoder_seek(decoder, 0);
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), lowest_before);
        seek_forward = compress_stream_decoder_seek(decoder, 40000);
        free_after = xPortGetFreeHeapSize();
        lowest_after = xPortGetMinimumEverFreeHeapSize();
        EXPECT_TRUE(read_pieces(decoder, after, 1000, {1000}));
        seek_further = compress_stream_decoder_seek(decoder, 41000 + 50000);
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(seek_here);
    EXPECT_TRUE(seek_forward);
    EXPECT_TRUE(seek_further);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), data.begin() + 40000));
    EXPECT_EQ(free_after, free_before);
    // The decoder itself was the last thing allocated, so the lowest mark stood at it.
    EXPECT_EQ(lowest_before, free_before);
    EXPECT_GE(lowest_before - lowest_after, (size_t)kBuffer);
    EXPECT_LT(lowest_before - lowest_after, (size_t)kBuffer + 64);
}

// The seek's pieces fit its scratch buffer: the buffer is placed in a hole of exactly its size
// in front of a guard block, and a piece larger than the buffer would run into the guard.
TEST(CompressStream, SeekPiecesStayInsideTheScratchBuffer) {
    const std::vector<uint8_t> data = text_data(100000, 18);
    Source source = source_of(container(data, 13, 4));
    std::vector<uint8_t> guard_after, after;
    bool seek = false;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, 13, 4, kBuffer);
        void* hole = pvPortMalloc(kBuffer);
        uint8_t* guard = (uint8_t*)pvPortMalloc(4096);
        memset(guard, 0xA5, 4096);
        vPortFree(hole);
        seek = compress_stream_decoder_seek(decoder, 40000);
        guard_after.assign(guard, guard + 4096);
        vPortFree(guard);
        EXPECT_TRUE(read_pieces(decoder, after, 100, {100}));
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(seek);
    EXPECT_EQ(guard_after, std::vector<uint8_t>(4096, 0xA5));
    EXPECT_TRUE(std::equal(after.begin(), after.end(), data.begin() + 40000));
}

TEST(CompressStream, SeekPastTheEndFails) {
    const std::vector<uint8_t> data = text_data(20000, 12);
    Source source = source_of(container(data, 11, 4));
    bool seek = true;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, 11, 4, kBuffer);
        seek = compress_stream_decoder_seek(decoder, data.size() + 1);
        compress_stream_decoder_free(decoder);
    });
    EXPECT_FALSE(seek);
    EXPECT_EQ(source.calls_after_end, 0u);
}

// Reads take nothing from the heap: every buffer was allocated with the decoder.
TEST(CompressStream, ReadsAllocateNothing) {
    const std::vector<uint8_t> data = text_data(80000, 13);
    Source source = source_of(container(data, 14, 6));
    source.chunk = 3000;
    size_t free_before = 0, lowest_before = 0, free_after = 0, lowest_after = 0;
    std::vector<uint8_t> out;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, 14, 6, kBuffer);
        free_before = xPortGetFreeHeapSize();
        lowest_before = xPortGetMinimumEverFreeHeapSize();
        EXPECT_TRUE(read_pieces(decoder, out, data.size(), {1, 5000, 17000}));
        uint8_t byte;
        EXPECT_FALSE(compress_stream_decoder_read(decoder, &byte, 1));
        compress_stream_decoder_rewind(decoder);
        free_after = xPortGetFreeHeapSize();
        lowest_after = xPortGetMinimumEverFreeHeapSize();
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(out == data);
    EXPECT_EQ(lowest_before, free_before);
    EXPECT_EQ(free_after, free_before);
    EXPECT_EQ(lowest_after, lowest_before);
}

// Out-of-range parameters give a decoder from which nothing can be read, and which never reads
// its source.
struct BadParameters {
    const char* name;
    uint16_t window;
    uint16_t lookahead;
    uint16_t buffer;
};

class CompressBadParameters : public testing::TestWithParam<BadParameters> {};

TEST_P(CompressBadParameters, NothingCanBeRead) {
    const BadParameters& c = GetParam();
    Source source = source_of(container(text_data(2000), 8, 4));
    bool read_one = true, read_none = true, seek_here = false, seek_on = true, rewound = false;
    on_board([&] {
        CompressStreamDecoder* decoder = decoder_for(source, c.window, c.lookahead, c.buffer);
        EXPECT_NE(decoder, nullptr);
        uint8_t out[16];
        read_one = compress_stream_decoder_read(decoder, out, sizeof(out));
        read_none = compress_stream_decoder_read(decoder, out, 0);
        seek_here = compress_stream_decoder_seek(decoder, 0);
        seek_on = compress_stream_decoder_seek(decoder, 100);
        rewound = compress_stream_decoder_rewind(decoder);
        EXPECT_FALSE(compress_stream_decoder_read(decoder, out, 1));
        compress_stream_decoder_free(decoder);
    });
    EXPECT_FALSE(read_one);
    EXPECT_FALSE(read_none);
    EXPECT_TRUE(seek_here);
    EXPECT_FALSE(seek_on);
    EXPECT_TRUE(rewound);
    EXPECT_EQ(source.calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Limits,
    CompressBadParameters,
    testing::Values(
        BadParameters{"window_16", 16, 4, kBuffer},
        BadParameters{"window_3", 3, 3, kBuffer},
        BadParameters{"window_wraps_to_8", 264, 4, kBuffer},
        BadParameters{"lookahead_equals_window", 8, 8, kBuffer},
        BadParameters{"lookahead_above_window", 8, 9, kBuffer},
        BadParameters{"lookahead_2", 8, 2, kBuffer},
        BadParameters{"lookahead_wraps_to_4", 8, 260, kBuffer},
        BadParameters{"no_input_buffer", 8, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes at the limits are accepted.
TEST(CompressStream, ParametersAtTheLimitsDecode) {
    const std::vector<uint8_t> data = text_data(20000, 14);
    const std::vector<std::pair<int, int>> limits = {{4, 3}, {15, 3}, {15, 14}, {5, 4}};
    std::vector<std::vector<uint8_t>> outputs(limits.size());
    on_board([&] {
        for (size_t i = 0; i < limits.size(); i++) {
            Source source = source_of(container(data, limits[i].first, limits[i].second));
            CompressStreamDecoder* decoder =
                decoder_for(source, limits[i].first, limits[i].second, kBuffer);
            EXPECT_TRUE(read_pieces(decoder, outputs[i], data.size(), {7777}));
            compress_stream_decoder_free(decoder);
        }
    });
    for (size_t i = 0; i < limits.size(); i++)
        EXPECT_TRUE(outputs[i] == data) << i;
}

// A source that ends early (a failed read) fails the read that needs the missing bytes, and the
// bytes delivered before it are the data's.
TEST(CompressStream, TruncatedSourceFailsCleanly) {
    const std::vector<uint8_t> data = text_data(40000, 15);
    const std::vector<uint8_t> bytes = container(data, 11, 4);
    const std::vector<size_t> ends = {7, 8, 9, 100, bytes.size() / 2, bytes.size() - 1};
    std::vector<size_t> delivered(ends.size());
    std::vector<std::vector<uint8_t>> outputs(ends.size());
    std::vector<size_t> calls_after_end(ends.size());
    on_board([&] {
        for (size_t i = 0; i < ends.size(); i++) {
            Source source = source_of(bytes);
            source.end = ends[i];
            CompressStreamDecoder* decoder = decoder_for(source, 11, 4, kBuffer);
            std::vector<uint8_t>& out = outputs[i];
            uint8_t byte = 0;
            while (compress_stream_decoder_read(decoder, &byte, 1))
                out.push_back(byte);
            calls_after_end[i] = source.calls_after_end;
            compress_stream_decoder_free(decoder);
        }
    });
    for (size_t i = 0; i < ends.size(); i++) {
        SCOPED_TRACE(ends[i]);
        EXPECT_LT(outputs[i].size(), data.size());
        EXPECT_TRUE(std::equal(outputs[i].begin(), outputs[i].end(), data.begin()));
        EXPECT_EQ(calls_after_end[i], 0u);
    }
    EXPECT_TRUE(outputs[0].empty());
    // Cutting off one byte of the stream loses at most the items in that byte.
    EXPECT_GT(outputs.back().size(), data.size() - 20);
}

// Damaged streams decode to something else or run out; either way every read returns, and a read
// for more than the stream can give fails.
TEST(CompressStream, CorruptStreamsFailCleanly) {
    const std::vector<uint8_t> data = text_data(30000, 16);
    std::vector<uint8_t> damaged = container(data, 12, 5);
    for (size_t i = 20; i < damaged.size(); i += 97)
        damaged[i] ^= 0x5A;
    std::vector<std::vector<uint8_t>> streams = {
        damaged, noise_data(5000, 3), std::vector<uint8_t>(5000, 0x00)};
    for (auto& s : streams)
        std::copy_n(damaged.begin(), 7, s.begin());
    std::vector<bool> whole(streams.size(), true), huge(streams.size(), true);
    std::vector<std::vector<uint8_t>> outputs(streams.size());
    on_board([&] {
        for (size_t i = 0; i < streams.size(); i++) {
            Source source = source_of(streams[i]);
            CompressStreamDecoder* decoder = decoder_for(source, 12, 5, kBuffer);
            whole[i] = read_pieces(decoder, outputs[i], data.size(), {4096});
            compress_stream_decoder_rewind(decoder);
            source.offset = 7;
            // Far more than 5000 bytes of items can produce.
            huge[i] = compress_stream_decoder_seek(decoder, 50000000);
            compress_stream_decoder_free(decoder);
        }
    });
    EXPECT_FALSE(whole[0] && outputs[0] == data) << "damage went unnoticed";
    for (size_t i = 0; i < streams.size(); i++)
        EXPECT_FALSE(huge[i]) << i;
}

// Broken contracts stop the system.
struct Misuse {
    const char* name;
    std::function<void()> body;
};

class CompressMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(CompressMisuse, StopsTheSystem) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(board.run(GetParam().body), sim::RunResult::Halted) << board.log();
    EXPECT_NE(board.log().find("[CRASH][Test] kova_check failed"), std::string::npos)
        << board.log();
}

Source misuse_source;

INSTANTIATE_TEST_SUITE_P(
    Contracts,
    CompressMisuse,
    testing::Values(
        Misuse{
            "wrong_type",
            [] {
                CompressConfigHeatshrink config = {8, 4, kBuffer};
                compress_stream_decoder_alloc(
                    (CompressType)1, &config, source_read, &misuse_source);
            }},
        Misuse{
            "null_config",
            [] {
                compress_stream_decoder_alloc(
                    CompressTypeHeatshrink, nullptr, source_read, &misuse_source);
            }},
        Misuse{
            "backward_seek",
            [] {
                misuse_source = source_of(container(text_data(5000), 8, 4));
                CompressStreamDecoder* decoder = decoder_for(misuse_source, 8, 4, kBuffer);
                compress_stream_decoder_seek(decoder, 100);
                compress_stream_decoder_seek(decoder, 99);
            }},
        Misuse{
            "null_header",
            [] {
                CompressConfigHeatshrink config = {};
                compress_header_parse(nullptr, 7, &config, nullptr);
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// The container header: the magic decides, the version is not checked, the sizes pass through
// unchecked (the decoder judges them).
struct Header {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    uint16_t window;
    uint16_t lookahead;
    uint8_t version;
};

class CompressHeader : public testing::TestWithParam<Header> {};

TEST_P(CompressHeader, Parses) {
    const Header& c = GetParam();
    CompressConfigHeatshrink config = {0xAAAA, 0xBBBB, 0xCCCC};
    uint8_t version = 0xEE;
    bool ok = false;
    // An empty vector has no data pointer; the parser is given a real one with size 0.
    const uint8_t none = 0;
    const uint8_t* bytes = c.bytes.empty() ? &none : c.bytes.data();
    on_board([&] { ok = compress_header_parse(bytes, c.bytes.size(), &config, &version); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(config.window_sz2, c.ok ? c.window : 0xAAAA);
    EXPECT_EQ(config.lookahead_sz2, c.ok ? c.lookahead : 0xBBBB);
    EXPECT_EQ(config.input_buffer_sz, 0xCCCC);
    EXPECT_EQ(version, c.ok ? c.version : 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Containers,
    CompressHeader,
    testing::Values(
        Header{"valid", {'H', 'S', 'D', 'S', 1, 13, 4}, true, 13, 4, 1},
        Header{"with_data", {'H', 'S', 'D', 'S', 0xFF, 8, 4, 0x80, 0}, true, 8, 4, 0xFF},
        Header{"sizes_unchecked", {'H', 'S', 'D', 'S', 0, 200, 0}, true, 200, 0, 0},
        Header{"short", {'H', 'S', 'D', 'S', 1, 13}, false, 0, 0, 0},
        Header{"empty", {}, false, 0, 0, 0},
        Header{"magic_reversed", {'S', 'D', 'S', 'H', 1, 13, 4}, false, 0, 0, 0},
        Header{"lower_case", {'h', 's', 'd', 's', 1, 13, 4}, false, 0, 0, 0},
        Header{"ustar_block", {'r', 'e', 's', '/', 0, 0, 0}, false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A header the parser accepts, used straight as the decoder's configuration.
TEST(CompressStream, DecodesThroughTheParsedHeader) {
    const std::vector<uint8_t> data = text_data(25000, 17);
    Source source = source_of(container(data, 14, 7, 3));
    std::vector<uint8_t> out;
    on_board([&] {
        CompressConfigHeatshrink config = {0, 0, kBuffer};
        ASSERT_TRUE(
            compress_header_parse(source.bytes.data(), source.bytes.size(), &config, nullptr));
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);
        EXPECT_TRUE(read_pieces(decoder, out, data.size(), {10000}));
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(out == data);
}

} // namespace
