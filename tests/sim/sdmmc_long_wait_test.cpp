// Card driver bring-ups that end only when a data time-out of 5 s expires at the identification
// clock: seconds of polling in virtual time, so they live here, with a time limit that allows
// for the sanitizer build, rather than among the quick board tests.
#include <gtest/gtest.h>

#include "support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::SdBlock;
using sim::SdCardKind;

namespace {

std::vector<LogLine> bring_up(std::function<void(sim::SdCard&)> fault, SdCardKind kind) {
    auto card = std::make_shared<sim::SdCard>(card_options(kind));
    fault(*card);
    CardBoard board(card);
    bool ok = true;
    EXPECT_EQ(
        board.run([&] { ok = kova_hal_sdmmc_init_card(); }, KovaLogLevelDebug),
        sim::RunResult::Condition);
    EXPECT_FALSE(ok);
    return board.lines();
}

TEST(SdmmcLongWait, AnScrThatNeverComesIsADataTimeout) {
    std::vector<LogLine> lines = bring_up(
        [](sim::SdCard& c) { c.fail_register_read(151, SdBlock::Missing); }, SdCardKind::SdV2High);
    std::vector<LogLine> expected = {
        E("sdmmc_mmc_power_on failed with error 0x00000004"),
        E("sdmmc_init_mmc failed"),
        E("MMC init failed, trying SD card"),
        D("Response to CMD8, assume SD card v2.x"),
        E("SDTIMEOUT"),
        E("sdmmc_config_wide_bus_operation failed"),
        E("SD card init failed"),
    };
    EXPECT_EQ(lines, expected);
}

TEST(SdmmcLongWait, AnExtendedCsdThatNeverComesFailsTheEmmc) {
    std::vector<LogLine> lines = bring_up(
        [](sim::SdCard& c) { c.fail_register_read(8, SdBlock::Missing); }, SdCardKind::MmcHigh);
    std::vector<LogLine> expected = {
        D("Found high capacity MMC"),
        E("sdmmc_mmc_init_card failed with error 0x00000008"),
        E("sdmmc_init_mmc failed"),
        E("MMC init failed, trying SD card"),
        D("No response to CMD8, assume SD card v1.x"),
        E("sdmmc_power_on failed with error 0x00000004"),
        E("SD card init failed"),
    };
    EXPECT_EQ(lines, expected);
}

} // namespace
