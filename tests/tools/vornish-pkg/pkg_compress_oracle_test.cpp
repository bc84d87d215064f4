// `vornish-pkg compress`: the container header, and the stream decoded by heatshrink-ts from npm
// and by the firmware's own compressed-stream decoder on the simulated board.
#include <gtest/gtest.h>

#include <cstring>

#include <toolbox/compress/compress.h>

#include "firmware_harness.h"
#include "pkg_test_support.h"

namespace fs = std::filesystem;
using namespace pkg_test;

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t position;
};

size_t read_source(void* context, uint8_t* buffer, size_t size) {
    Source* source = static_cast<Source*>(context);
    size_t count = std::min(size, source->size - source->position);
    std::memcpy(buffer, source->data + source->position, count);
    source->position += count;
    return count;
}

// Decodes a container with the firmware's decoder: exactly `expected_size` bytes, and then not
// one more.
std::vector<uint8_t> firmware_decode(const std::vector<uint8_t>& container, size_t expected_size) {
    std::vector<uint8_t> out(expected_size);
    bool header_ok = false, read_ok = false, past_end_refused = false;
    test::Board board;
    board.run([&] {
        CompressConfigHeatshrink config{0, 0, 16384};
        header_ok = compress_header_parse(container.data(), container.size(), &config, nullptr);
        if (!header_ok)
            return;
        Source source{container.data(), container.size(), COMPRESS_HEADER_SIZE};
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, read_source, &source);
        read_ok = compress_stream_decoder_read(decoder, out.data(), out.size());
        uint8_t extra;
        past_end_refused = !compress_stream_decoder_read(decoder, &extra, 1);
        compress_stream_decoder_free(decoder);
    });
    EXPECT_TRUE(board.body_done()) << board.log();
    EXPECT_TRUE(header_ok);
    EXPECT_TRUE(read_ok);
    EXPECT_TRUE(past_end_refused);
    return out;
}

std::vector<uint8_t> sample(size_t size) {
    // Text with repeats near and far, and a stretch of noise.
    std::string text;
    for (int i = 0; text.size() < size / 2; i++)
        text += "resource " + std::to_string(i % 37) + " of the update package; ";
    std::vector<uint8_t> data(text.begin(), text.end());
    std::vector<uint8_t> noise = random_bytes(size / 4, 7);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), text.begin(), text.begin() + (long)(size - data.size()));
    return data;
}

class PkgCompress : public ScratchTest, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PkgCompress, HeatshrinkTsAndTheFirmwareDecodeWhatItWrites) {
    if (!fs::exists(fs::path(HS_TS_MODULES) / "heatshrink-ts" / "package.json"))
        GTEST_FAIL() << "heatshrink-ts is not installed in " << HS_TS_MODULES;
    auto [window, lookahead] = GetParam();
    std::vector<uint8_t> input = sample(60000);
    write_file(dir() / "in.bin", input);
    Result result =
        pkg("compress " + quote(dir() / "in.bin") + " " + quote(dir() / "out.hsds") + " -w " +
            std::to_string(window) + " -l " + std::to_string(lookahead));
    ASSERT_EQ(result.status, 0) << result.out;
    std::vector<uint8_t> container = read_file(dir() / "out.hsds");
    ASSERT_GT(container.size(), 7u);
    EXPECT_EQ(
        std::vector<uint8_t>(container.begin(), container.begin() + 7),
        (std::vector<uint8_t>{'H', 'S', 'D', 'S', 1, (uint8_t)window, (uint8_t)lookahead}));
    if (window >= 8) {
        EXPECT_LT(container.size(), input.size() * 3 / 4);
    }

    write_file(dir() / "stream.hs", std::vector<uint8_t>(container.begin() + 7, container.end()));
    write_text(
        dir() / "jobs.json",
        "[{\"input\":\"" + (dir() / "stream.hs").string() + "\",\"output\":\"" +
            (dir() / "ts.out").string() + "\",\"window\":" + std::to_string(window) +
            ",\"lookahead\":" + std::to_string(lookahead) + "}]");
    Result node =
        run(quote(HS_NODE) + " " + quote(HS_DECODE_JS) + " " + quote(HS_TS_MODULES) + " " +
            quote(dir() / "jobs.json"));
    ASSERT_EQ(node.status, 0) << node.out;
    EXPECT_EQ(read_file(dir() / "ts.out"), input);

    EXPECT_EQ(firmware_decode(container, input.size()), input);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    PkgCompress,
    testing::Values(
        std::pair{4, 3},
        std::pair{8, 4},
        std::pair{10, 9},
        std::pair{13, 6},
        std::pair{15, 3},
        std::pair{15, 14}),
    [](const auto& info) {
        return "w" + std::to_string(info.param.first) + "_l" + std::to_string(info.param.second);
    });

class PkgCompressBad : public ScratchTest,
                       public testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(PkgCompressBad, RefusesSizesTheDeviceCannotDecode) {
    write_file(dir() / "in.bin", sample(1000));
    write_text(dir() / "out.hsds", "kept");
    auto [options, message] = GetParam();
    Result result = pkg(
        "compress " + quote(dir() / "in.bin") + " " + quote(dir() / "out.hsds") + " " + options);
    EXPECT_EQ(result.status, 2) << result.out; // a command line that cannot be run
    EXPECT_NE(result.out.find(message), std::string::npos) << result.out;
    EXPECT_EQ(read_file(dir() / "out.hsds"), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
}

INSTANTIATE_TEST_SUITE_P(
    Options,
    PkgCompressBad,
    testing::Values(
        std::pair{"-w 3 -l 3", "--window: Value 3 not in range 4 to 15"},
        std::pair{"-w 16 -l 4", "--window: Value 16 not in range 4 to 15"},
        std::pair{"-w 8 -l 2", "--lookahead: Value 2 not in range 3 to 14"},
        std::pair{"-w 8 -l 8", "--lookahead 8 must be below the window (8)"},
        std::pair{"-w x", "--window: Value x not in range"},
        std::pair{"-l", "--lookahead: 1 required"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class PkgCompressCli : public ScratchTest {};

TEST_F(PkgCompressCli, DefaultsAndAMissingInput) {
    write_file(dir() / "in.bin", sample(5000));
    ASSERT_EQ(pkg("compress " + quote(dir() / "in.bin") + " " + quote(dir() / "o.hsds")).status, 0);
    std::vector<uint8_t> container = read_file(dir() / "o.hsds");
    ASSERT_GE(container.size(), 7u);
    EXPECT_EQ(container[5], 13);
    EXPECT_EQ(container[6], 6);
    Result missing = pkg("compress " + quote(dir() / "none.bin") + " " + quote(dir() / "n.hsds"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("no file at"), std::string::npos) << missing.out;
    EXPECT_FALSE(fs::exists(dir() / "n.hsds"));
}

} // namespace
