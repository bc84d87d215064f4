// The clock tree the board start-up programs, and the clock controller model refusing the
// start-ups the reference manual forbids.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <hal/startup/kova_hal_startup.h>

#include "board_view.h"
#include "clock/clock_controller.h"
#include "firmware_harness.h"
#include "flash.h"
#include "pwr.h"
#include "rcc.h"

namespace {

constexpr uint64_t kMHz = 1'000'000;

TEST(ClockTree, StartUpRunsThePartAt160MHzWithTheBackDisplayBusWithinItsLimit) {
    test::Board board;
    ASSERT_EQ(board.run([] {}), sim::RunResult::Condition);
    sim::ClockTree t = sim::board_clocks(board.machine());
    EXPECT_EQ(t.sysclk, 160 * kMHz);
    EXPECT_EQ(t.hclk, 160 * kMHz);
    EXPECT_EQ(t.pclk1, 160 * kMHz);
    EXPECT_EQ(t.pclk2, 160 * kMHz);
    EXPECT_EQ(t.pclk3, 160 * kMHz);
    // SPI1's kernel clock, which the preset's divider of 2 halves to the SSD1320's SCLK.
    EXPECT_EQ(sim::board_spi_kernel_hz(board.machine(), 1, true), 16 * kMHz);
    EXPECT_EQ(sim::board_spi_kernel_hz(board.machine(), 2, false), 160 * kMHz);
    EXPECT_TRUE(sim::board_clock_controller(board.machine())->faults().empty());
}

// A start-up from the reset clock tree, step by step as the part demands, with what a case
// changes in it.
struct StartUp {
    uint32_t vos = 3; // range 1
    bool boost = true;
    uint32_t latency = 4;
    uint32_t rge = 0, m = 1, n = 80, r = 2;
    bool wait_for_lock = true;
    bool retune_while_running = false;
};

void start_up(const StartUp& s) {
    SystemInit();
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    PWR->VOSR = s.vos << PWR_VOSR_VOS_SHIFT; // the booster off, as from reset
    RCC->PLL1CFGR = RCC_PLL1CFGR_SRC_MSIS | (s.rge << RCC_PLL1CFGR_RGE_SHIFT) |
                    ((s.m - 1) << RCC_PLL1CFGR_M_SHIFT) | RCC_PLL1CFGR_REN;
    RCC->PLL1DIVR = ((s.n - 1) << RCC_PLL1DIVR_N_SHIFT) | ((s.r - 1) << RCC_PLL1DIVR_R_SHIFT);
    if (s.boost)
        PWR->VOSR |= PWR_VOSR_BOOSTEN;
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_MASK) | s.latency;
    RCC->CR |= RCC_CR_PLL1ON;
    while (s.wait_for_lock && !(RCC->CR & RCC_CR_PLL1RDY)) {
    }
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_MASK) | RCC_CFGR1_SW_PLL1;
    if (s.retune_while_running)
        RCC->PLL1DIVR = RCC->PLL1DIVR + 1;
}

struct RefusedCase {
    const char* name;
    std::function<void(StartUp&)> change;
    const char* refusal; // "" for a start-up the part takes
};

class ClockStartUp : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ClockStartUp, ThePartTakesOnlyWhatTheManualAllows) {
    const RefusedCase& c = GetParam();
    StartUp s;
    c.change(s);
    test::Board board;
    if (*c.refusal)
        board.expect_halt(test::Halt::Stop); // the controller halts the part it refuses
    sim::RunResult result = board.run([&] { start_up(s); });
    const auto& faults = sim::board_clock_controller(board.machine())->faults();
    if (!*c.refusal) {
        EXPECT_EQ(result, sim::RunResult::Condition);
        EXPECT_TRUE(faults.empty()) << faults.front();
        EXPECT_EQ(sim::board_clocks(board.machine()).sysclk, 160 * kMHz);
        return;
    }
    EXPECT_EQ(result, sim::RunResult::Halted);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find(c.refusal), std::string::npos) << faults[0];
    EXPECT_NE(board.log().find("clock controller refused: " + faults[0]), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ClockStartUp,
    ::testing::Values(
        RefusedCase{"AsTheBoardDoes", [](StartUp&) {}, ""},
        RefusedCase{"InVoltageRange2", [](StartUp& s) { s.vos = 2; }, "above the 110 MHz"},
        RefusedCase{"InTheResetVoltageRange", [](StartUp& s) { s.vos = 0; }, "above the 25 MHz"},
        RefusedCase{"WithoutTheBooster", [](StartUp& s) { s.boost = false; }, "EPOD booster"},
        RefusedCase{"WithThreeWaitStates", [](StartUp& s) { s.latency = 3; }, "needs 4"},
        RefusedCase{"WithNoWaitStates", [](StartUp& s) { s.latency = 0; }, "needs 4"},
        RefusedCase{"WithAVcoAbove544MHz", [](StartUp& s) { s.n = 200; }, "PLL1 VCO"},
        RefusedCase{"WithAVcoBelow128MHz", [](StartUp& s) { s.n = 20; }, "PLL1 VCO"},
        RefusedCase{"WithTheInputOutsideItsRange", [](StartUp& s) { s.rge = 3; }, "PLL1 input"},
        RefusedCase{"WithTheInputBelow4MHz", [](StartUp& s) { s.m = 2; }, "PLL1 input"},
        RefusedCase{"At320MHz", [](StartUp& s) { s.r = 1; }, "above the 160 MHz"},
        RefusedCase{
            "BeforeThePllLocks", [](StartUp& s) { s.wait_for_lock = false; }, "before it is ready"},
        RefusedCase{
            "RetuningThePllWhileItRuns",
            [](StartUp& s) { s.retune_while_running = true; },
            "while PLL1 runs"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

} // namespace
