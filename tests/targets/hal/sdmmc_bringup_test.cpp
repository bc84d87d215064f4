// Bring-up of every kind of card: the driver's log lines, the card information and the bus the
// driver leaves set up; and bring-ups that fail, each with the lines of its failing step.
#include <gtest/gtest.h>

#include <cstring>

#include "../../sim/support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::SdBlock;
using sim::SdCardKind;

namespace {

// What every SD bring-up logs first: there is no eMMC on the bus.
const std::vector<LogLine> kNoMmc = {
    E("sdmmc_mmc_power_on failed with error 0x00000004"),
    E("sdmmc_init_mmc failed"),
    E("MMC init failed, trying SD card"),
};

std::vector<LogLine> operator+(std::vector<LogLine> a, const std::vector<LogLine>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Bringup {
    bool ok = false;
    KovaHalSdInfo info{};
    bool alive = false;
};

Bringup bring_up(CardBoard& board) {
    Bringup result;
    EXPECT_EQ(
        board.run(
            [&] {
                result.ok = kova_hal_sdmmc_init_card();
                result.alive = kova_hal_sd_alive();
                kova_hal_sdmmc_get_card_info(&result.info);
            },
            KovaLogLevelDebug),
        sim::RunResult::Condition);
    return result;
}

struct GoodCard {
    const char* name;
    sim::SdCardOptions options;
    std::vector<LogLine> lines;
    KovaHalSdType type;
    KovaHalSdVersion version;
    KovaHalSdSpeed speed;
    uint32_t blocks;
    uint32_t clock_hz; // the card clock the data moves at
};

sim::SdCardOptions without_uhs(sim::SdCardOptions options) {
    options.uhs_speed_grade = false;
    return options;
}

class SdmmcBringupGood : public testing::TestWithParam<GoodCard> {};

TEST_P(SdmmcBringupGood, IdentifiesAndConfiguresTheCard) {
    const GoodCard& c = GetParam();
    CardBoard board(c.options);
    Bringup result = bring_up(board);

    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.alive);
    EXPECT_EQ(board.lines(), c.lines);
    EXPECT_EQ(result.info.type, c.type);
    EXPECT_EQ(result.info.version, c.version);
    EXPECT_EQ(result.info.speed, c.speed);
    EXPECT_EQ(result.info.logical_block_count, c.blocks);
    EXPECT_EQ(result.info.logical_block_count, board.card().block_count());
    EXPECT_EQ(result.info.logical_block_size, 512u);
    // A 4-bit bus on both sides, at a clock the card accepts in the mode it was switched to.
    EXPECT_EQ(board.sdmmc().bus_width(), 4u);
    EXPECT_EQ(board.card().bus_width(), 4u);
    EXPECT_EQ(board.sdmmc().card_clock_hz(), c.clock_hz);
    EXPECT_LE(board.sdmmc().card_clock_hz(), board.card().max_clock_hz());
    EXPECT_EQ(board.sdmmc().stats().overclocked_commands, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    SdmmcBringupGood,
    testing::Values(
        GoodCard{
            "SdV1",
            card_options(SdCardKind::SdV1, 32ull << 20),
            kNoMmc + std::vector<LogLine>{D("No response to CMD8, assume SD card v1.x")},
            KovaHalSdTypeSC,
            KovaHalSdVersion1,
            KovaHalSdSpeedNormal,
            65536,
            24000000},
        GoodCard{
            "SdV2Standard",
            card_options(SdCardKind::SdV2Standard, 1ull << 30),
            kNoMmc + std::vector<LogLine>{D("Response to CMD8, assume SD card v2.x")},
            KovaHalSdTypeSC,
            KovaHalSdVersion2,
            KovaHalSdSpeedNormal,
            2097152,
            24000000},
        GoodCard{
            "SdV2HighUhsGrade",
            card_options(SdCardKind::SdV2High, 64ull << 20),
            kNoMmc + std::vector<LogLine>{D("Response to CMD8, assume SD card v2.x")},
            KovaHalSdTypeHCXC,
            KovaHalSdVersion2,
            KovaHalSdSpeedUltraHigh,
            131072,
            48000000},
        GoodCard{
            "SdV2High",
            without_uhs(card_options(SdCardKind::SdV2High, 64ull << 20)),
            kNoMmc + std::vector<LogLine>{D("Response to CMD8, assume SD card v2.x")},
            KovaHalSdTypeHCXC,
            KovaHalSdVersion2,
            KovaHalSdSpeedHigh,
            131072,
            48000000},
        GoodCard{
            "MmcLow",
            card_options(SdCardKind::MmcLow, 128ull << 20),
            {D("Found low capacity MMC")},
            KovaHalSdTypeMMCLowCapacity,
            KovaHalSdVersion1,
            KovaHalSdSpeedHigh,
            262144,
            48000000},
        GoodCard{
            "MmcHigh",
            card_options(SdCardKind::MmcHigh, 8ull << 30),
            {D("Found high capacity MMC")},
            KovaHalSdTypeMMCHighCapacity,
            KovaHalSdVersion1,
            KovaHalSdSpeedHigh,
            16777216,
            48000000}),
    [](const testing::TestParamInfo<GoodCard>& info) { return std::string(info.param.name); });

TEST(SdmmcBringup, ReportsTheCardIdentification) {
    for (SdCardKind kind : {SdCardKind::SdV2High, SdCardKind::MmcHigh}) {
        CardBoard board(card_options(kind));
        Bringup result = bring_up(board);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.info.manufacturer_id, 0x9C);
        // The eMMC OEM id is one byte, shown in hexadecimal ('V' is 0x56).
        EXPECT_STREQ(result.info.oem_id, kind == SdCardKind::SdV2High ? "VN" : "56");
        EXPECT_STREQ(result.info.product_name, "VRNSI");
        EXPECT_EQ(result.info.product_revision_major, 2);
        EXPECT_EQ(result.info.product_revision_minor, 1);
        EXPECT_EQ(result.info.product_serial_number, 0x0BADCAFEu);
        EXPECT_EQ(result.info.manufacturing_month, 6);
        EXPECT_EQ(result.info.manufacturing_year, 2023);
    }
}

TEST(SdmmcBringup, HighCapacitySdIsSwitchedToHighSpeedBeforeItsClockIsRaised) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    ASSERT_TRUE(bring_up(board).ok);
    EXPECT_TRUE(board.card().high_speed_mode());
    EXPECT_EQ(board.commands(6), 1u);
}

TEST(SdmmcBringup, SdThatDeclinesHighSpeedStaysAtTheNormalSpeedClock) {
    sim::SdCardOptions options = card_options(SdCardKind::SdV2High);
    options.high_speed = false;
    CardBoard board(options);
    Bringup result = bring_up(board);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.info.speed, KovaHalSdSpeedNormal);
    EXPECT_EQ(board.sdmmc().card_clock_hz(), 24000000u);
    EXPECT_FALSE(board.card().high_speed_mode());
}

TEST(SdmmcBringup, EmmcRunsHighSpeedTimingOnAFourBitBus) {
    CardBoard board(card_options(SdCardKind::MmcHigh));
    ASSERT_TRUE(bring_up(board).ok);
    EXPECT_TRUE(board.card().high_speed_mode());
    // The 48 MHz kernel clock is not divided for high speed, so dual data rate is not used.
    EXPECT_FALSE(board.card().ddr());
    EXPECT_FALSE(board.sdmmc().ddr());
}

TEST(SdmmcBringup, SdCardThatPublishesAddressZeroIsAskedAgain) {
    auto card = std::make_shared<sim::SdCard>(card_options(SdCardKind::SdV2High));
    card->publish_zero_rca(3);
    CardBoard board(card);
    ASSERT_TRUE(bring_up(board).ok);
    EXPECT_EQ(board.commands(3), 4u);
}

TEST(SdmmcBringup, ABringUpAfterAnotherStartsFromScratch) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    bool first = false, second = false;
    ASSERT_EQ(
        board.run([&] {
            first = kova_hal_sdmmc_init_card();
            second = kova_hal_sdmmc_init_card();
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(board.sdmmc().card_clock_hz(), 48000000u);
}

// ---- Bring-ups that fail ------------------------------------------------------------------------

struct BadCard {
    const char* name;
    std::function<std::shared_ptr<sim::SdCard>()> card; // nullptr: an empty slot
    std::vector<LogLine> lines;
};

std::shared_ptr<sim::SdCard>
make(sim::SdCardOptions options, std::function<void(sim::SdCard&)> fault = nullptr) {
    auto card = std::make_shared<sim::SdCard>(options);
    if (fault)
        fault(*card);
    return card;
}

class SdmmcBringupBad : public testing::TestWithParam<BadCard> {};

TEST_P(SdmmcBringupBad, FailsWithTheLinesOfTheFailingStep) {
    const BadCard& c = GetParam();
    CardBoard board(c.card());
    Bringup result = bring_up(board);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.alive);
    EXPECT_EQ(board.lines(), c.lines);
    // Nothing half-identified is left to transfer blocks with.
    EXPECT_EQ(result.info.logical_block_count, 0u);
}

const std::vector<LogLine> kV2 = {D("Response to CMD8, assume SD card v2.x")};
const std::vector<LogLine> kSdFails = {E("SD card init failed")};
// An eMMC that failed does not answer the SD commands either.
const std::vector<LogLine> kMmcThenNoSd = {
    E("MMC init failed, trying SD card"),
    D("No response to CMD8, assume SD card v1.x"),
    E("sdmmc_power_on failed with error 0x00000004"),
    E("SD card init failed"),
};

sim::SdCardOptions narrow(sim::SdCardOptions options) {
    options.wide_bus = false;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    SdmmcBringupBad,
    testing::Values(
        BadCard{
            "EmptySlot",
            [] { return std::shared_ptr<sim::SdCard>(); },
            kNoMmc +
                std::vector<LogLine>{
                    D("No response to CMD8, assume SD card v1.x"),
                    E("sdmmc_power_on failed with error 0x00000004"),
                    E("SD card init failed")}},
        BadCard{
            "SdWithoutFourBitBus",
            [] { return make(narrow(card_options(SdCardKind::SdV2High))); },
            kNoMmc + kV2 + std::vector<LogLine>{E("sdmmc_config_wide_bus_operation failed")} +
                kSdFails},
        BadCard{// A locked card refuses the SD status read that comes before the lock check.
                "LockedSd",
                [] {
                    return make(card_options(SdCardKind::SdV2High), [](sim::SdCard& c) {
                        c.set_locked(true);
                    });
                },
                kNoMmc + kV2 + std::vector<LogLine>{E("sd_mmc_get_card_status failed")} + kSdFails},
        BadCard{
            "SdCidCrc",
            [] {
                return make(card_options(SdCardKind::SdV2High), [](sim::SdCard& c) {
                    c.corrupt_responses(2, 1);
                });
            },
            kNoMmc + kV2 + std::vector<LogLine>{E("sdmmc_init_card failed with error 0x00000001")} +
                kSdFails},
        BadCard{
            "SdBlockLengthCrc",
            [] {
                return make(card_options(SdCardKind::SdV2High), [](sim::SdCard& c) {
                    c.corrupt_responses(16, 1);
                });
            },
            kNoMmc + kV2 +
                std::vector<LogLine>{E("SDMMC_CmdBlockLength failed with error 0x00000001")} +
                kSdFails},
        BadCard{
            "ScrCrc",
            [] {
                return make(card_options(SdCardKind::SdV2High), [](sim::SdCard& c) {
                    c.fail_register_read(151, SdBlock::BadCrc);
                });
            },
            kNoMmc + kV2 +
                std::vector<LogLine>{E("SDCRCFAIL"), E("sdmmc_config_wide_bus_operation failed")} +
                kSdFails},
        BadCard{
            "SdSelectCrc",
            [] {
                // The answer to CMD7 arrives damaged.
                return make(card_options(SdCardKind::SdV2High), [](sim::SdCard& c) {
                    c.corrupt_responses(7, 1);
                });
            },
            kNoMmc + kV2 + std::vector<LogLine>{E("sdmmc_init_card failed with error 0x00000001")} +
                kSdFails},
        BadCard{
            "EmmcWithoutFourBitBus",
            [] { return make(narrow(card_options(SdCardKind::MmcHigh))); },
            std::vector<LogLine>{
                D("Found high capacity MMC"), E("sdmmc_mmc_wide_bus_mode failed")} +
                kMmcThenNoSd},
        BadCard{// The third CMD6 (after power class and bus width) is the high-speed timing switch.
                "EmmcSpeedSwitchCrc",
                [] {
                    return make(card_options(SdCardKind::MmcHigh), [](sim::SdCard& c) {
                        c.corrupt_responses(6, 1, 2);
                    });
                },
                std::vector<LogLine>{
                    D("Found high capacity MMC"), E("sdmmc_mmc_config_speed_bus_mode failed")} +
                    kMmcThenNoSd}),
    [](const testing::TestParamInfo<BadCard>& info) { return std::string(info.param.name); });

TEST(SdmmcBringup, ACardThatFailedComesBackWithTheNextBringUp) {
    auto card = std::make_shared<sim::SdCard>(card_options(SdCardKind::SdV2High));
    card->corrupt_responses(2, 1);
    CardBoard board(card);
    bool first = true, second = false, alive = false;
    ASSERT_EQ(
        board.run([&] {
            first = kova_hal_sdmmc_init_card();
            second = kova_hal_sdmmc_init_card();
            alive = kova_hal_sd_alive();
        }),
        sim::RunResult::Condition);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(alive);
}

} // namespace
