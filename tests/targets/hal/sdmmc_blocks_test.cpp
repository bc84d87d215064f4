// Block reads and writes: data in the right place for every addressing scheme, the DMA path for
// word-aligned buffers and the bounce buffer for the others, the range check and the completion
// wait with and without the kernel's event flag.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "../../sim/support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::SdCardKind;

namespace {

constexpr uint32_t kBlock = 512;

std::vector<uint8_t> pattern(uint32_t blocks, uint8_t seed) {
    std::vector<uint8_t> data(blocks * kBlock);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(seed + i * 7 + i / kBlock);
    return data;
}

std::vector<uint8_t> stored(sim::SdCard& card, uint64_t first, uint32_t blocks) {
    std::vector<uint8_t> data(blocks * kBlock);
    for (uint32_t b = 0; b < blocks; b++)
        card.store().read(first + b, &data[b * kBlock]);
    return data;
}

void store(sim::SdCard& card, uint64_t first, const std::vector<uint8_t>& data) {
    for (size_t b = 0; b * kBlock < data.size(); b++)
        card.store().write(first + b, &data[b * kBlock]);
}

// A buffer of `blocks` blocks at a chosen distance from a word boundary.
struct Buffer {
    Buffer(uint32_t blocks, size_t misalignment) : storage(blocks * kBlock + 8) {
        size_t offset = (4 - (reinterpret_cast<uintptr_t>(storage.data()) & 3)) & 3;
        data = storage.data() + offset + misalignment;
        size = blocks * kBlock;
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data, data + size); }
    void fill(const std::vector<uint8_t>& from) { std::copy(from.begin(), from.end(), data); }
    std::vector<uint8_t> storage;
    uint8_t* data;
    size_t size;
};

class SdmmcBlocksEveryCard : public testing::TestWithParam<SdCardKind> {};

// Byte-addressed cards take block x 512, block-addressed ones the block number: a mistake either
// way puts the data somewhere else on the card.
TEST_P(SdmmcBlocksEveryCard, DataLandsAtTheBlocksAskedFor) {
    CardBoard board(card_options(GetParam()));
    std::vector<uint8_t> written = pattern(4, 0x11);
    std::vector<uint8_t> on_card = pattern(3, 0x5A);
    store(board.card(), 200, on_card);
    Buffer out(4, 0), in(3, 0);
    out.fill(written);
    bool up = false, wrote = false, read = false;
    ASSERT_EQ(
        board.run([&] {
            up = kova_hal_sdmmc_init_card();
            wrote = kova_hal_sdmmc_write_blocks(out.data, 100, 4, 10000);
            read = kova_hal_sdmmc_read_blocks(in.data, 200, 3, 10000);
        }),
        sim::RunResult::Condition);
    ASSERT_TRUE(up);
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(read);
    EXPECT_EQ(stored(board.card(), 100, 4), written);
    EXPECT_EQ(stored(board.card(), 99, 1), std::vector<uint8_t>(kBlock, 0));
    EXPECT_EQ(stored(board.card(), 104, 1), std::vector<uint8_t>(kBlock, 0));
    EXPECT_EQ(in.bytes(), on_card);
    EXPECT_EQ(board.sdmmc().stats().misaligned_dma, 0u);
}

// The card programs after a write (after the stop command, for a multiple-block one) and holds
// D0 low meanwhile. The call returns as soon as the card lets go, having asked for its status
// once, rather than asking again and again while it programs.
TEST_P(SdmmcBlocksEveryCard, AWriteReturnsWhenTheCardHasProgrammed) {
    CardBoard board(card_options(GetParam()));
    struct Seen {
        uint32_t blocks;
        bool ok;
        uint64_t status_commands;
        bool programming; // the card still busy when the call returned
    };
    std::vector<Seen> seen;
    Buffer out(16, 0);
    out.fill(pattern(16, 0x21));
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            for (uint32_t blocks : {1u, 2u, 8u, 16u}) {
                const uint64_t status_before = board.commands(13);
                const bool ok = kova_hal_sdmmc_write_blocks(out.data, 300, blocks, 10000);
                seen.push_back(
                    {blocks,
                     ok,
                     board.commands(13) - status_before,
                     board.card().busy(board.board().machine().cycles())});
            }
        }),
        sim::RunResult::Condition);
    ASSERT_EQ(seen.size(), 4u);
    for (const Seen& s : seen) {
        SCOPED_TRACE(testing::Message() << s.blocks << " blocks");
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.status_commands, 1u);
        EXPECT_FALSE(s.programming);
    }
    EXPECT_EQ(stored(board.card(), 300, 16), out.bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    SdmmcBlocksEveryCard,
    testing::Values(
        SdCardKind::SdV1,
        SdCardKind::SdV2Standard,
        SdCardKind::SdV2High,
        SdCardKind::MmcLow,
        SdCardKind::MmcHigh));

struct Path {
    const char* name;
    bool write;
    size_t misalignment;
    uint64_t single_commands;   // CMD17 / CMD24
    uint64_t multiple_commands; // CMD18 / CMD25
    uint64_t stops;             // CMD12
};

class SdmmcBlocksPath : public testing::TestWithParam<Path> {};

TEST_P(SdmmcBlocksPath, EightBlocksTakeTheTransfersTheirBufferAllows) {
    const Path& p = GetParam();
    CardBoard board(card_options(SdCardKind::SdV2High));
    std::vector<uint8_t> data = pattern(8, 0x33);
    if (!p.write)
        store(board.card(), 40, data);
    Buffer buffer(8, p.misalignment);
    if (p.write)
        buffer.fill(data);
    bool ok = false;
    uint64_t single_before = 0, multiple_before = 0, stops_before = 0;
    uint32_t single = p.write ? 24 : 17, multiple = p.write ? 25 : 18;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            single_before = board.commands(single);
            multiple_before = board.commands(multiple);
            stops_before = board.commands(12);
            ok = p.write ? kova_hal_sdmmc_write_blocks(buffer.data, 40, 8, 10000)
                         : kova_hal_sdmmc_read_blocks(buffer.data, 40, 8, 10000);
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(ok);
    EXPECT_EQ(board.commands(single) - single_before, p.single_commands);
    EXPECT_EQ(board.commands(multiple) - multiple_before, p.multiple_commands);
    EXPECT_EQ(board.commands(12) - stops_before, p.stops);
    EXPECT_EQ(p.write ? stored(board.card(), 40, 8) : buffer.bytes(), data);
    EXPECT_EQ(board.sdmmc().stats().misaligned_dma, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers,
    SdmmcBlocksPath,
    testing::Values(
        Path{"ReadAligned", false, 0, 0, 1, 1},
        Path{"ReadAtTwo", false, 2, 8, 0, 0},
        Path{"ReadAtOne", false, 1, 8, 0, 0},
        Path{"WriteAligned", true, 0, 0, 1, 1},
        Path{"WriteAtTwo", true, 2, 8, 0, 0},
        Path{"WriteAtThree", true, 3, 8, 0, 0}),
    [](const testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

TEST(SdmmcBlocks, TheLastBlockIsReadableAndTheOneAfterItIsOutOfRange) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    uint32_t last = (uint32_t)board.card().block_count() - 1;
    std::vector<uint8_t> data = pattern(1, 0x77);
    store(board.card(), last, data);
    Buffer buffer(2, 0);
    bool last_ok = false, past = true, wrapping = true, alive = false;
    uint64_t reads_before = 0, reads_after = 0;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            last_ok = kova_hal_sdmmc_read_blocks(buffer.data, last, 1, 10000);
            reads_before = board.card().counters().commands;
            past = kova_hal_sdmmc_read_blocks(buffer.data, last, 2, 10000);
            wrapping = kova_hal_sdmmc_write_blocks(buffer.data, 0xFFFFFFFFu, 2, 10000);
            reads_after = board.card().counters().commands;
            alive = kova_hal_sd_alive();
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(last_ok);
    EXPECT_EQ(std::vector<uint8_t>(buffer.data, buffer.data + kBlock), data);
    EXPECT_FALSE(past);
    EXPECT_FALSE(wrapping);
    EXPECT_EQ(reads_after, reads_before); // the card saw nothing of either
    EXPECT_TRUE(alive);                   // a refused request is not a failed transfer
    std::vector<LogLine> lines = board.lines();
    ASSERT_EQ(lines.size(), 5u); // the three of the missing eMMC, then two refusals
    EXPECT_EQ(lines[3], E("Address out of range"));
    EXPECT_EQ(lines[4], E("Address out of range"));
}

TEST(SdmmcBlocks, ACountOfZeroSucceedsWithoutTheCard) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    bool ok = false;
    uint64_t before = 0, after = 0;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            before = board.card().counters().commands;
            ok = kova_hal_sdmmc_read_blocks(nullptr, 0, 0, 10000) &&
                 kova_hal_sdmmc_write_blocks(nullptr, 0, 0, 10000);
            after = board.card().counters().commands;
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(ok);
    EXPECT_EQ(after, before);
}

TEST(SdmmcBlocks, NothingMovesBeforeABringUp) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    Buffer buffer(1, 0);
    bool ok = true;
    ASSERT_EQ(
        board.run([&] { ok = kova_hal_sdmmc_read_blocks(buffer.data, 0, 1, 10000); }),
        sim::RunResult::Condition);
    EXPECT_FALSE(ok);
    EXPECT_EQ(board.card().counters().commands, 0u);
}

// Before the kernel runs there is no event flag: the end of a transfer is polled for.
TEST(SdmmcBlocks, TransfersWorkWithPolledCompletion) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    std::vector<uint8_t> data = pattern(16, 0x42);
    Buffer out(16, 0), in(16, 0);
    out.fill(data);
    bool ok = false;
    ASSERT_EQ(
        board.run(
            [&] {
                ASSERT_TRUE(kova_hal_sdmmc_init_card());
                ok = kova_hal_sdmmc_write_blocks(out.data, 1000, 16, 10000) &&
                     kova_hal_sdmmc_read_blocks(in.data, 1000, 16, 10000);
            },
            KovaLogLevelInfo,
            600000,
            false),
        sim::RunResult::Condition);
    EXPECT_TRUE(ok);
    EXPECT_EQ(in.bytes(), data);
    EXPECT_EQ(stored(board.card(), 1000, 16), data);
}

// A card still programming after the transfer is waited for, as long as the caller's time-out;
// past it the miss is logged and the transfer still counts.
TEST(SdmmcBlocks, ACardBusyPastTheTimeoutIsLoggedButTheWriteSucceeds) {
    sim::SdCardOptions options = card_options(SdCardKind::SdV2High);
    options.timing.stop_busy_us = 60000;
    CardBoard board(options);
    Buffer out(4, 0);
    out.fill(pattern(4, 1));
    bool ok = false, alive = false;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            ok = kova_hal_sdmmc_write_blocks(out.data, 8, 4, 50);
            alive = kova_hal_sd_alive();
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(alive);
    EXPECT_EQ(
        board.lines().back(),
        E("sdmmc_wait_for_transfer_state failed after DMA for 4 blocks at 0x00000008"));
}

} // namespace
