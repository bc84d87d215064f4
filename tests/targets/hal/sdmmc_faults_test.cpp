// Transfers on a faulty card: every fault ends the call with false, the log line of the step that
// saw it, and the card not alive; the next bring-up on a repaired card makes it usable again.
#include <gtest/gtest.h>

#include <vector>

#include "../../sim/support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::SdCardKind;

namespace {

struct Fault {
    const char* name;
    std::function<void(sim::SdCard&)> inject;
    bool write;
    uint32_t block;
    uint32_t count;
    uint32_t timeout_ms;
    std::string line;
};

class SdmmcFaults : public testing::TestWithParam<Fault> {};

TEST_P(SdmmcFaults, FailTheTransferAndTheCard) {
    const Fault& f = GetParam();
    CardBoard board(card_options(SdCardKind::SdV2High));
    std::vector<uint32_t> buffer(f.count * 128 + 128, 0x5A5A5A5A);
    bool ok = true, alive_after = true, up_again = false, works_again = false;
    size_t lines_before = 0;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            lines_before = board.lines().size();
            f.inject(board.card());
            ok = f.write
                     ? kova_hal_sdmmc_write_blocks(buffer.data(), f.block, f.count, f.timeout_ms)
                     : kova_hal_sdmmc_read_blocks(buffer.data(), f.block, f.count, f.timeout_ms);
            alive_after = kova_hal_sd_alive();
            board.card().clear_faults();
            up_again = kova_hal_sdmmc_init_card();
            works_again = kova_hal_sdmmc_read_blocks(buffer.data(), f.block, f.count, 10000);
        }),
        sim::RunResult::Condition);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(alive_after);
    std::vector<LogLine> lines = board.lines();
    ASSERT_GT(lines.size(), lines_before);
    EXPECT_EQ(lines[lines_before], E(f.line));
    EXPECT_TRUE(up_again);
    EXPECT_TRUE(works_again);
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    SdmmcFaults,
    testing::Values(
        // The card never sends the block; stopping it reports the card's ECC failure.
        Fault{
            "UnreadableBlock",
            [](sim::SdCard& c) { c.fail_read(10); },
            false,
            10,
            1,
            10000,
            "DMA operation error 0x00004008 for 1 blocks at 0x0000000a"},
        Fault{
            "UnreadableBlockInTheMiddle",
            [](sim::SdCard& c) { c.fail_read(12); },
            false,
            10,
            8,
            10000,
            "DMA operation error 0x00004008 for 8 blocks at 0x0000000a"},
        // A single-block transfer has ended in the card when its CRC fails: the stop command is
        // illegal there and goes unanswered.
        Fault{
            "DamagedBlock",
            [](sim::SdCard& c) { c.corrupt_read(10); },
            false,
            10,
            1,
            10000,
            "DMA operation error 0x00000006 for 1 blocks at 0x0000000a"},
        Fault{
            "DamagedBlockInTheMiddle",
            [](sim::SdCard& c) { c.corrupt_read(13); },
            false,
            10,
            8,
            10000,
            "DMA operation error 0x00000002 for 8 blocks at 0x0000000a"},
        Fault{
            "UnwritableBlock",
            [](sim::SdCard& c) { c.fail_write(10); },
            true,
            10,
            1,
            10000,
            "DMA operation error 0x00000006 for 1 blocks at 0x0000000a"},
        // The card reports the refused block as a general error in the stop command's status.
        Fault{
            "UnwritableBlockInTheMiddle",
            [](sim::SdCard& c) { c.fail_write(11); },
            true,
            10,
            4,
            10000,
            "DMA operation error 0x00010002 for 4 blocks at 0x0000000a"},
        Fault{
            "SilentCardRead",
            [](sim::SdCard& c) { c.set_silent(true); },
            false,
            10,
            1,
            10000,
            "SDMMC_CmdReadSingle/MultiBlock failed with error 0x00000004"},
        Fault{
            "SilentCardWrite",
            [](sim::SdCard& c) { c.set_silent(true); },
            true,
            10,
            4,
            10000,
            "SDMMC_CmdWriteSingle/MultiBlock failed with error 0x00000004"},
        Fault{
            "DamagedResponse",
            [](sim::SdCard& c) { c.corrupt_responses(18, 1); },
            false,
            10,
            4,
            10000,
            "SDMMC_CmdReadSingle/MultiBlock failed with error 0x00000001"},
        Fault{
            "LockedCard",
            [](sim::SdCard& c) { c.set_locked(true); },
            false,
            10,
            1,
            10000,
            "SDMMC_CmdReadSingle/MultiBlock failed with error 0x00000004"},
        // The completion wait gives up before the card's data timer would.
        Fault{
            "TransferTimeout",
            [](sim::SdCard& c) { c.fail_read(10); },
            false,
            10,
            1,
            20,
            "DMA operation timeout for 1 blocks at 0x0000000a"}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST(SdmmcFaults, BlocksBeforeTheFailingOneAreDelivered) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    std::vector<uint8_t> block(512, 0xC3);
    board.card().store().write(10, block.data());
    board.card().store().write(11, block.data());
    board.card().fail_read(12);
    std::vector<uint32_t> buffer(8 * 128, 0);
    bool ok = true;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            ok = kova_hal_sdmmc_read_blocks(buffer.data(), 10, 8, 10000);
        }),
        sim::RunResult::Condition);
    EXPECT_FALSE(ok);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 1024), std::vector<uint8_t>(1024, 0xC3));
}

TEST(SdmmcFaults, AFailedWriteLeavesTheRefusedBlockAsItWas) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    board.card().fail_write(11);
    std::vector<uint32_t> buffer(4 * 128, 0xA5A5A5A5);
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            kova_hal_sdmmc_write_blocks(buffer.data(), 10, 4, 10000);
        }),
        sim::RunResult::Condition);
    std::vector<uint8_t> b(512);
    board.card().store().read(10, b.data());
    EXPECT_EQ(b, std::vector<uint8_t>(512, 0xA5));
    board.card().store().read(11, b.data());
    EXPECT_EQ(b, std::vector<uint8_t>(512, 0));
}

} // namespace
