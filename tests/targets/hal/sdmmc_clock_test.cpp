// The card clocks the driver picks, for the board's 48 MHz kernel clock and for faster ones a
// board could give it: never above what the card's mode allows, dual data rate only on a divided
// clock.
#include <gtest/gtest.h>

#include "../../../targets/hal/sdmmc/sdmmc_internal.h"

namespace {

constexpr uint32_t MHz = 1000000;

uint32_t card_hz(uint32_t kernel, uint32_t div) {
    return sdmmc_host_card_clock_hz(kernel, div);
}

struct SdClock {
    uint32_t kernel;
    KovaHalSdSpeed speed;
    uint32_t div;
};

class SdmmcSdClock : public testing::TestWithParam<SdClock> {};

TEST_P(SdmmcSdClock, StaysWithinTheSpeedOfTheCard) {
    const SdClock& c = GetParam();
    uint32_t div = sdmmc_sd_clock_div(c.kernel, c.speed);
    EXPECT_EQ(div, c.div);
    EXPECT_LE(card_hz(c.kernel, div), c.speed == KovaHalSdSpeedNormal ? 25 * MHz : 50 * MHz);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels,
    SdmmcSdClock,
    testing::Values(
        SdClock{48 * MHz, KovaHalSdSpeedNormal, 1},
        SdClock{48 * MHz, KovaHalSdSpeedHigh, 0},
        SdClock{48 * MHz, KovaHalSdSpeedUltraHigh, 0},
        SdClock{25 * MHz, KovaHalSdSpeedNormal, 0},
        SdClock{100 * MHz, KovaHalSdSpeedHigh, 1},
        SdClock{160 * MHz, KovaHalSdSpeedNormal, 4},
        SdClock{160 * MHz, KovaHalSdSpeedHigh, 2},
        SdClock{160 * MHz, KovaHalSdSpeedUltraHigh, 2}));

TEST(SdmmcClock, IdentificationRunsAtFourHundredKilohertz) {
    for (uint32_t kernel : {48 * MHz, 160 * MHz, 200 * MHz})
        EXPECT_EQ(card_hz(kernel, sdmmc_identification_clock_div(kernel)), 400000u);
}

struct MmcMode {
    uint8_t device_type;
    uint32_t kernel;
    bool high_speed;
    bool ddr;
    uint32_t div;
};

class SdmmcMmcModeChoice : public testing::TestWithParam<MmcMode> {};

TEST_P(SdmmcMmcModeChoice, PicksTheTimingTheCardOffers) {
    const MmcMode& m = GetParam();
    SdmmcMmcMode mode = sdmmc_mmc_choose_mode(m.device_type, SdmmcBusWidth4, m.kernel, 60);
    EXPECT_EQ(mode.high_speed, m.high_speed);
    EXPECT_EQ(mode.ddr, m.ddr);
    EXPECT_EQ(mode.clock_div, m.div);
    if (mode.high_speed) {
        EXPECT_LE(card_hz(m.kernel, mode.clock_div), 52 * MHz);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    SdmmcMmcModeChoice,
    testing::Values(
        MmcMode{0x07, 48 * MHz, true, false, 0}, // undivided: no dual data rate
        MmcMode{0x07, 160 * MHz, true, true, 2},
        MmcMode{0x07, 208 * MHz, true, true, 3},
        MmcMode{0x03, 160 * MHz, true, false, 2},
        MmcMode{0x01, 48 * MHz, false, false, 60})); // 26 MHz only: the clock stays as it was

TEST(SdmmcClock, ThePowerClassFollowsTimingAndWidth) {
    CardExtendedCSDRegister ext{};
    ext.raw[EXT_CSD_PWR_CL_26_360] = 0x21;
    ext.raw[EXT_CSD_PWR_CL_52_360] = 0x43;
    ext.raw[EXT_CSD_PWR_CL_DDR_52_360] = 0x65;
    EXPECT_EQ(sdmmc_mmc_power_class(&ext, {false, false, 60}, SdmmcBusWidth4), 0x1);
    EXPECT_EQ(sdmmc_mmc_power_class(&ext, {true, false, 0}, SdmmcBusWidth4), 0x3);
    EXPECT_EQ(sdmmc_mmc_power_class(&ext, {true, true, 2}, SdmmcBusWidth4), 0x5);
    EXPECT_EQ(sdmmc_mmc_power_class(&ext, {true, false, 0}, SdmmcBusWidth8), 0x4);
}

} // namespace
