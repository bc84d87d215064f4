// crc32_calc_buffer and crc32_calc_file judged by zlib's crc32 over random data.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <toolbox/crc32/crc32.h>

#include "support/manifest_card_board.h"

using namespace storage_test;

namespace {

// Random bytes from generators with fixed seeds go through the toolbox CRC and through zlib, and
// the two results must agree. The buffer tests cover a single call, a value carried from piece to
// piece, and a start from a value zlib computed. The file test stores the same kind of bytes on
// the card and compares once the simulated run is over.
uint32_t zlib_crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string random_bytes(std::mt19937& rng, size_t size) {
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    return data;
}

TEST(Crc32Oracle, BufferMatchesZlibOverRandomData) {
    std::mt19937 rng(20240607);
    for (int round = 0; round < 200; round++) {
        std::string data = random_bytes(rng, rng() % 5000);
        ASSERT_EQ(crc32_calc_buffer(0, data.data(), data.size()), zlib_crc(data))
            << "size " << data.size();
    }
}

TEST(Crc32Oracle, BufferContinuedAtRandomSplitsMatchesZlib) {
    std::mt19937 rng(77);
    for (int round = 0; round < 200; round++) {
        std::string data = random_bytes(rng, 1 + rng() % 3000);
        // Up to four pieces at random points.
        std::vector<size_t> cuts = {0, data.size()};
        // Zero to three extra cuts join the two ends. The + 1 lets a cut fall on the end, and cuts
        // may repeat, so empty pieces are tried too.
        for (int i = rng() % 4; i > 0; i--)
            cuts.push_back(rng() % (data.size() + 1));
        // The lengths below are unsigned differences, so the cuts must ascend: 0, 10, 4 becomes 0,
        // 4, 10 and gives pieces of 4 and 6 bytes.
        std::sort(cuts.begin(), cuts.end());
        uint32_t crc = 0;
        for (size_t i = 1; i < cuts.size(); i++) {
            crc = crc32_calc_buffer(crc, data.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
        }
        ASSERT_EQ(crc, zlib_crc(data))
            << "size " << data.size() << ", " << cuts.size() - 2 << " cuts";
    }
}

TEST(Crc32Oracle, BufferContinuesFromZlibsValue) {
    std::mt19937 rng(5);
    std::string head = random_bytes(rng, 700), tail = random_bytes(rng, 333);
    EXPECT_EQ(crc32_calc_buffer(zlib_crc(head), tail.data(), tail.size()), zlib_crc(head + tail));
}

class Crc32FileOracle : public toolbox_test::CardBoard,
                        public testing::WithParamInterface<size_t> {};

TEST_P(Crc32FileOracle, FileMatchesZlib) {
    // The seed follows the size, so a failing size gets the same content on the next run.
    std::mt19937 rng(static_cast<uint32_t>(GetParam()) + 1);
    std::string content = random_bytes(rng, GetParam());
    uint32_t crc = 0;
    run([&](Storage* storage) {
        ASSERT_TRUE(put_file(storage, "/ext/data.bin", content));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        crc = crc32_calc_file(file, nullptr, nullptr);
        storage_file_free(file);
    });
    EXPECT_EQ(crc, zlib_crc(content));
}

// The sizes sit on and beside the 512-byte chunk edge: 513 leaves one byte for a second chunk, and
// 70001 is 136 chunks and 369 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Crc32FileOracle, testing::Values(0, 1, 511, 512, 513, 4096, 70001, 300 * 1024));

} // namespace
