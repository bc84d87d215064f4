// The display buses' clocks against the limits of the parts on them: the SSD1320's serial clock,
// the LED drivers' DCLK and the scan shift registers' clock.
#include <gtest/gtest.h>

#include <drivers/ssd1320/ssd1320.h>
#include <hal/kova_hal.h>

#include "firmware_harness.h"
#include "led_matrix/led_chain_model.h"
#include "rcc.h"
#include "spi.h"
#include "ssd1320/ssd1320_model.h"

namespace {

struct SpiClockCase {
    const char* name;
    uint32_t spi1_kernel_clock; // RCC_SPISEL_*
    const char* fault;          // "" when the panel takes it
};

class BackDisplayClock : public ::testing::TestWithParam<SpiClockCase> {};

// The driver's own initialisation over SPI1, with the kernel clock the case selects after the
// board's start-up.
TEST_P(BackDisplayClock, ThePanelReadsOnlyBytesWithinItsSerialClockLimit) {
    const SpiClockCase& c = GetParam();
    test::Board board;
    sim::BackDisplayBoard display = sim::attach_back_display(board.machine());
    ASSERT_EQ(
        board.run([&] {
            kova_hal_init_early();
            RCC->CCIPR1 = (RCC->CCIPR1 & ~RCC_CCIPR1_SPI1SEL_MASK) |
                          (c.spi1_kernel_clock << RCC_CCIPR1_SPI1SEL_SHIFT);
            ssd1320_init();
        }),
        sim::RunResult::Condition);
    const auto& faults = display.panel->faults();
    if (!*c.fault) {
        EXPECT_TRUE(faults.empty()) << faults.front();
        EXPECT_EQ(display.panel->stats().fast_frames, 0u);
        EXPECT_TRUE(display.panel->display_on());
        return;
    }
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults[0].find(c.fault), std::string::npos) << faults[0];
    EXPECT_GT(display.panel->stats().fast_frames, 6400u);
    EXPECT_FALSE(display.panel->display_on());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    BackDisplayClock,
    ::testing::Values(
        SpiClockCase{"AsTheBoardSelectsIt", RCC_SPISEL_HSI16, ""},
        SpiClockCase{"FromMsik", RCC_SPISEL_MSIK, ""},
        SpiClockCase{"FromPclk2", RCC_SPISEL_PCLK, "SCLK at 80000 kHz"},
        SpiClockCase{"FromSysclk", RCC_SPISEL_SYSCLK, "SCLK at 80000 kHz"}),
    [](const ::testing::TestParamInfo<SpiClockCase>& info) { return info.param.name; });

// The chain on its own: bytes on either wire within the part's clock are taken, faster ones are
// refused with one fault a run.
TEST(FrontDisplayClock, TheChainTakesOnlyBytesWithinItsPartsClockLimits) {
    sim::Machine machine;
    sim::FrontDisplayBoard front = sim::attach_front_display(machine);
    sim::LedChain& chain = *front.chain;
    chain.wire_byte(0x55, 20'000'000);
    chain.scan_byte(0x20, 20'000'000);
    EXPECT_TRUE(chain.faults().empty());
    for (int i = 0; i < 3; i++)
        chain.wire_byte(0x55, sim::LedChain::kMaxDclkHz + 1);
    for (int i = 0; i < 3; i++)
        chain.scan_byte(0x20, 2 * sim::LedChain::kMaxScanClockHz);
    ASSERT_EQ(chain.faults().size(), 2u);
    EXPECT_NE(chain.faults()[0].find("DCLK"), std::string::npos) << chain.faults()[0];
    EXPECT_NE(chain.faults()[1].find("scan shift clock"), std::string::npos) << chain.faults()[1];
    // The refused bytes never reached the chain.
    ASSERT_EQ(chain.transfers().size(), 1u);
    EXPECT_EQ(chain.transfers()[0].bytes, 1u);
}

} // namespace
