// Board bring-up: the order of the initialisers, what they leave in the hardware, the reset state
// SystemInit establishes, and the provisional log port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hal/cortex/kova_hal_cortex.h>
#include <hal/kova_hal.h>
#include <hal/mpu/kova_hal_mpu.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <hal/startup/kova_hal_startup.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>

#include <rtos.h>

#include "core.h"
#include "flash.h"
#include "icache.h"
#include "mpu.h"
#include "rcc.h"
#include "board_interrupt.h"
#include "fatal_case.h"

namespace {

std::vector<std::string> init_ok_tags(const std::string& log) {
    std::vector<std::string> tags;
    const std::string suffix = "] \x1b[0mInit OK\r\n";
    for (size_t end = log.find(suffix); end != std::string::npos; end = log.find(suffix, end + 1)) {
        size_t start = log.rfind('[', end);
        tags.push_back(log.substr(start + 1, end - start - 1));
    }
    return tags;
}

TEST(Init, InitialisersReportInTheBringUpOrder) {
    test::Board board;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_init();
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(
        init_ok_tags(board.log()),
        (std::vector<std::string>{
            "KovaHalOs",
            "MPU",
            "KovaHalClock",
            "KovaHalNvm",
            "KovaHalSDMMC",
            "KovaHalRtc",
            "KovaHalInterrupt",
            "KovaHalSpiConfig",
            "KovaHalI2c"}))
        << board.log();
}

TEST(Init, CortexStartsTheCycleCounterPrefetchAndADirectMappedCache) {
    test::Board board;
    uint32_t cycles_1 = 0, cycles_2 = 0, acr = 0, icache = 0;
    ASSERT_EQ(
        board.run([&] {
            ICACHE->CR = ICACHE_CR_WAYSEL; // the reset value: 2-way
            kova_hal_cortex_init_early();
            cycles_1 = DWT->CYCCNT;
            cycles_2 = DWT->CYCCNT;
            acr = FLASH->ACR;
            icache = ICACHE->CR;
        }),
        sim::RunResult::Condition);
    EXPECT_NE(cycles_1, cycles_2);
    EXPECT_NE(acr & FLASH_ACR_PRFTEN, 0u);
    EXPECT_EQ(icache & (ICACHE_CR_EN | ICACHE_CR_WAYSEL), ICACHE_CR_EN);
}

TEST(Init, MpuClosesTheFirstMegabyteAndGuardsTheRunningStack) {
    test::Board board;
    uint32_t ctrl = 0, rbar[3] = {}, rlar[3] = {}, guard_after_switch = 0, expected_guard = 0;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_mpu_init();
            for (uint32_t region = 0; region < 2; region++) {
                MPU->RNR = region;
                rbar[region] = MPU->RBAR;
                rlar[region] = MPU->RLAR;
            }
            ctrl = MPU->CTRL;
            kova_delay_tick(1); // switch away and back: the hook moves the guard
            MPU->RNR = 2;
            guard_after_switch = MPU->RBAR;
            uint32_t start = (uint32_t)(uintptr_t)rtos_task_get_stack_start(NULL);
            expected_guard = (start + 63) & ~63u;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(
        ctrl & (MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA), MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA);
    for (int region = 0; region < 2; region++) {
        EXPECT_EQ(rbar[region] & MPU_RBAR_BASE_MASK, 0u);
        EXPECT_EQ(rlar[region] & MPU_RLAR_LIMIT_MASK, 0x100000u - 32);
        EXPECT_NE(rlar[region] & MPU_RLAR_EN, 0u);
    }
    EXPECT_EQ(guard_after_switch & MPU_RBAR_BASE_MASK, expected_guard);
    EXPECT_EQ(guard_after_switch & ~MPU_RBAR_BASE_MASK, MPU_RBAR_AP_RO_PRIV | MPU_RBAR_XN);
}

TEST(Init, SystemInitReturnsTheClockTreeToItsResetState) {
    test::Board board;
    uint32_t cr = 0, cfgr1 = 1, pll1 = 1, cier = 1, vtor = 0, cpacr = 0;
    ASSERT_EQ(
        board.run([&] {
            // As another firmware might leave it: the system on PLL1 (the board's start-up ran),
            // HSE asked for with its bypass and clock security, ready interrupts on.
            RCC->CR = (RCC->CR & ~RCC_CR_MSISON) | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_CSSON;
            RCC->CIER = RCC_CIER_PLL1RDYIE | RCC_CIER_HSERDYIE;
            SystemInit();
            cr = RCC->CR;
            cfgr1 = RCC->CFGR1;
            pll1 = RCC->PLL1CFGR;
            cier = RCC->CIER;
            vtor = SCB->VTOR;
            cpacr = SCB->CPACR;
        }),
        sim::RunResult::Condition);
    EXPECT_NE(cr & RCC_CR_MSISON, 0u);
    EXPECT_EQ(cr & (RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_CSSON | RCC_CR_PLL1ON), 0u);
    EXPECT_EQ(cfgr1 & RCC_CFGR1_SW_MASK, RCC_CFGR1_SW_MSIS);
    EXPECT_EQ(pll1, 0u);
    EXPECT_EQ(cier, 0u);
    EXPECT_EQ(vtor, 0x20000000u);
    EXPECT_EQ(cpacr & SCB_CPACR_FPU_FULL, SCB_CPACR_FPU_FULL);
}

struct LogPortCase {
    const char* name;
    KovaHalSerialId id;
    uint32_t baud;
};

void PrintTo(const LogPortCase& c, std::ostream* os) {
    *os << c.name;
}

class InitLogPortFatal : public testing::TestWithParam<LogPortCase> {};

TEST_P(InitLogPortFatal, StopsTheSystem) {
    static LogPortCase c;
    c = GetParam();
    test::expect_crash(
        [] { kova_hal_serial_control_set_logging_config(c.id, c.baud); }, "kova_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    InitLogPortFatal,
    testing::Values(
        LogPortCase{"Baud9599", KovaHalSerialIdUsart6, 9599},
        LogPortCase{"BaudAbove4M", KovaHalSerialIdUsart6, 4000001},
        LogPortCase{"IdAboveMax", (KovaHalSerialId)7, 230400}),
    [](const testing::TestParamInfo<LogPortCase>& info) { return std::string(info.param.name); });

} // namespace
