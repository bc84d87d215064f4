// The interrupt registry: attaching and removing handlers, levels, dispatch, names, the checks,
// and the clock-security handlers.
#include <gtest/gtest.h>

#include <string>

#include <hal/kova_hal_interrupt.h>
#include <kova/core/critical.h>
#include <kova/core/thread.h>
#include <kova/kova.h>
#include <kova/core/kernel.h>

#include "core.h"
#include "cpu.h"
#include "irqn.h"
#include "rcc.h"
#include "board_interrupt.h"
#include "fatal_case.h"
#include "syscfg.h"

namespace {

void set_pending(uint32_t irqn) {
    NVIC->ISPR[irqn / 32] = KOVA_BIT(irqn % 32);
}

struct Calls {
    int a = 0;
    int b = 0;
    void* context = nullptr;
};

TEST(Interrupt, RemovedHandlerCanBeReplacedAndTheVectorCallsTheNewOne) {
    test::Board board;
    static Calls calls;
    calls = {};
    static int marker;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_interrupt_set_isr(
                KovaHalInterruptIdUsart2, [](void*) { calls.a++; }, NULL);
            kova_hal_interrupt_set_isr(KovaHalInterruptIdUsart2, NULL, NULL);
            kova_hal_interrupt_set_isr(
                KovaHalInterruptIdUsart2,
                [](void* context) {
                    calls.b++;
                    calls.context = context;
                },
                &marker);
            set_pending(IRQN_USART2);
            set_pending(IRQN_USART2);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(calls.a, 0);
    EXPECT_EQ(calls.b, 2);
    EXPECT_EQ(calls.context, &marker);
}

TEST(Interrupt, RemovingDisablesTheLineAndDropsAPendingRequest) {
    test::Board board;
    static int calls;
    calls = 0;
    uint32_t enabled = 1;
    ASSERT_EQ(
        board.run([&] {
            // Masked, so the request stays pending until the handler is removed.
            __KovaCriticalInfo info = __kova_critical_enter();
            kova_hal_interrupt_set_isr(
                KovaHalInterruptIdUart4, [](void*) { calls++; }, NULL);
            set_pending(IRQN_UART4);
            kova_hal_interrupt_set_isr(KovaHalInterruptIdUart4, NULL, NULL);
            __kova_critical_exit(info);
            enabled = NVIC->ISER[IRQN_UART4 / 32] & KOVA_BIT(IRQN_UART4 % 32);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(enabled, 0u);
}

struct LevelCase {
    bool ex;
    KovaHalInterruptPriority priority;
    uint8_t ipr;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << "priority " << (int)c.priority;
}

class InterruptLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(InterruptLevel, IsTenMinusThePriority) {
    const LevelCase c = GetParam();
    test::Board board;
    uint8_t ipr = 0;
    ASSERT_EQ(
        board.run([&] {
            if (c.ex) {
                kova_hal_interrupt_set_isr_ex(
                    KovaHalInterruptIdSdMmc1, c.priority, [](void*) {}, NULL);
            } else {
                kova_hal_interrupt_set_isr(
                    KovaHalInterruptIdSdMmc1, [](void*) {}, NULL);
            }
            ipr = NVIC->IPR[IRQN_SDMMC1];
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(ipr, c.ipr);
}

INSTANTIATE_TEST_SUITE_P(
    Priorities,
    InterruptLevel,
    testing::Values(
        LevelCase{false, KovaHalInterruptPriorityNormal, 10 << 4}, // kernel running: Normal
        LevelCase{true, KovaHalInterruptPriorityLowest, 13 << 4},
        LevelCase{true, KovaHalInterruptPriorityHighest, 7 << 4},
        LevelCase{true, KovaHalInterruptPriorityKamiSama, 4 << 4}));

// A handler attached before the kernel runs keeps its level once it does: the one critical
// sections mask (5 and above), as for a handler attached later.
TEST(Interrupt, SetIsrBeforeTheKernelRunsUsesTheLevelOfARunningKernel) {
    static volatile bool done;
    static uint8_t ipr;
    done = false;
    sim::Machine machine;
    machine.boot([] {
        kova_init();
        kova_hal_interrupt_set_isr(
            KovaHalInterruptIdUsart1, [](void*) {}, NULL);
        ipr = NVIC->IPR[IRQN_USART1];
        done = true;
        kova_run();
    });
    ASSERT_EQ(machine.run_until([] { return done; }, 100), sim::RunResult::Condition);
    EXPECT_EQ(ipr, 10 << 4);
}

TEST(Interrupt, InitSetsLevelsEnablesAndFaultHandlers) {
    test::Board board;
    uint8_t tamp = 0xFF, fpu = 0, pendsv = 0;
    uint32_t tamp_on = 0, fpu_on = 0, shcsr = 0, fpuimr = 0xFF;
    ASSERT_EQ(
        board.run([&] {
            SYSCFG->FPUIMR = 0x1F; // the reset value: five sources on
            kova_hal_interrupt_init();
            tamp = NVIC->IPR[IRQN_TAMP];
            fpu = NVIC->IPR[IRQN_FPU];
            pendsv = SCB->SHPR[CORTEX_EXC_PENDSV - 4];
            tamp_on = NVIC->ISER[IRQN_TAMP / 32] & KOVA_BIT(IRQN_TAMP % 32);
            fpu_on = NVIC->ISER[IRQN_FPU / 32] & KOVA_BIT(IRQN_FPU % 32);
            shcsr = SCB->SHCSR;
            fpuimr = SYSCFG->FPUIMR;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(tamp, 0);
    EXPECT_NE(tamp_on, 0u);
    EXPECT_EQ(fpu, 15 << 4);
    EXPECT_NE(fpu_on, 0u);
    EXPECT_EQ(pendsv, 15 << 4);
    uint32_t faults = SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
    EXPECT_EQ(shcsr & faults, faults);
    EXPECT_EQ(fpuimr & 0x3Fu, 0u);
    EXPECT_NE(board.log().find("[I][KovaHalInterrupt] \x1b[0mInit OK\r\n"), std::string::npos);
}

struct NameCase {
    uint8_t exception;
    const char* name; // NULL: none
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << "exception " << (int)c.exception;
}

class InterruptName : public testing::TestWithParam<NameCase> {};

TEST_P(InterruptName, ComesFromTheProcessorOrTheDeviceList) {
    const NameCase c = GetParam();
    const char* name = kova_hal_interrupt_get_name(c.exception); // a plain table lookup
    if (c.name) {
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
    } else {
        EXPECT_EQ(name, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions,
    InterruptName,
    testing::Values(
        NameCase{0, NULL},
        NameCase{2, "NMI"},
        NameCase{3, "HardFault"},
        NameCase{4, "MemMgmt"},
        NameCase{5, "BusFault"},
        NameCase{6, "UsageFault"},
        NameCase{7, NULL},
        NameCase{10, NULL},
        NameCase{11, "SVC"},
        NameCase{12, "DebugMon"},
        NameCase{13, NULL},
        NameCase{14, "PendSV"},
        NameCase{15, "SysTick"},
        NameCase{16, "WWDG"},
        NameCase{16 + 62, "USART2"},
        NameCase{16 + 78, "SDMMC1"},
        NameCase{16 + 126, "USART6"},
        NameCase{16 + 138, "DCACHE2"},
        NameCase{16 + 139, NULL},
        NameCase{255, NULL}));

void nothing(void*) {}

const test::FatalCase kFatal[] = {
    {"SetTwice",
     [] {
         kova_hal_interrupt_set_isr(KovaHalInterruptIdUsart3, nothing, NULL);
         kova_hal_interrupt_set_isr(KovaHalInterruptIdUsart3, nothing, NULL);
     },
     "kova_check failed"},
    {"IdOutOfRange",
     [] { kova_hal_interrupt_set_isr(KovaHalInterruptIdMax, nothing, NULL); },
     "kova_check failed"},
    {"IdWithoutVector",
     [] { kova_hal_interrupt_set_isr(KovaHalInterruptIdGPU2D, nothing, NULL); },
     "kova_check failed"},
    {"PriorityFour",
     [] {
         kova_hal_interrupt_set_isr_ex(
             KovaHalInterruptIdUsart3, (KovaHalInterruptPriority)4, nothing, NULL);
     },
     "kova_check failed"},
    {"PriorityBelowLowest",
     [] {
         kova_hal_interrupt_set_isr_ex(
             KovaHalInterruptIdUsart3, (KovaHalInterruptPriority)-4, nothing, NULL);
     },
     "kova_check failed"},
    {"RegisteredVectorWithEmptyEntry",
     [] {
         NVIC->ISER[IRQN_USART6 / 32] = KOVA_BIT(IRQN_USART6 % 32);
         set_pending(IRQN_USART6);
     },
     "kova_check failed"},
    {"VectorOutsideTheRegistry",
     [] {
         NVIC->ISER[IRQN_WWDG / 32] = KOVA_BIT(IRQN_WWDG % 32);
         set_pending(IRQN_WWDG);
     },
     "kova_check failed"},
};

class InterruptFatal : public testing::TestWithParam<test::FatalCase> {};

TEST_P(InterruptFatal, StopsTheSystem) {
    test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Misuse, InterruptFatal, testing::ValuesIn(kFatal), test::fatal_case_name);

TEST(Interrupt, EmptyVectorReportNamesTheInterrupt) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        board.run([] {
            NVIC->ISER[IRQN_USART6 / 32] = KOVA_BIT(IRQN_USART6 % 32);
            set_pending(IRQN_USART6);
        }),
        sim::RunResult::Halted);
    EXPECT_NE(board.log().find("[CRASH][ISR USART6] kova_check failed"), std::string::npos)
        << board.log();
}

// ---- clock security ----

TEST(ClockSecurity, HseFailureResetsTheSystem) {
    test::Board board;
    // The clock-security system raises the NMI 2 ms in.
    board.machine().schedule(
        2 * sim::kCyclesPerTick, [&board] { board.machine().cpu().set_pending(CORTEX_EXC_NMI); });
    board.expect_halt(test::Halt::Stop);
    board.run(
        [] {
            RCC->CIFR = RCC_CIFR_HSECSSF;
            kova_delay_tick(10);
        },
        100);
    EXPECT_TRUE(board.machine().reset_requested());
    EXPECT_NE(
        board.log().find("[E][KovaHalInterrupt] \x1b[0mHSE CSS fired: resetting system\r\n"),
        std::string::npos)
        << board.log();
}

struct LseCase {
    bool lse_ready;
    const char* line;
    bool reset;
};

void PrintTo(const LseCase& c, std::ostream* os) {
    *os << (c.lse_ready ? "LseAlive" : "LseGone");
}

class ClockSecurityLse : public testing::TestWithParam<LseCase> {};

TEST_P(ClockSecurityLse, ResetsOnlyWhenTheOscillatorIsGone) {
    const LseCase c = GetParam();
    test::Board board;
    uint32_t bdcr_after = 0;
    static bool ready;
    ready = c.lse_ready;
    if (c.reset)
        board.expect_halt(test::Halt::Stop);
    board.run(
        [&] {
            kova_hal_interrupt_init();
            RCC->BDCR = RCC_BDCR_LSEON | RCC_BDCR_LSECSSON | RCC_BDCR_LSECSSD |
                        (ready ? RCC_BDCR_LSERDY : 0);
            set_pending(IRQN_TAMP);
            bdcr_after = RCC->BDCR;
            kova_delay_tick(5);
        },
        100);
    EXPECT_EQ(board.machine().reset_requested(), c.reset);
    EXPECT_NE(board.log().find(c.line), std::string::npos) << board.log();
    if (!c.reset) {
        EXPECT_NE(bdcr_after & RCC_BDCR_LSECSSON, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lse,
    ClockSecurityLse,
    testing::Values(
        LseCase{false, "[E][KovaHalInterrupt] \x1b[0mLSE CSS fired: resetting system\r\n", true},
        LseCase{true, "[E][KovaHalInterrupt] \x1b[0mLSE CSS fired: but LSE is alive\r\n", false}),
    [](const testing::TestParamInfo<LseCase>& info) {
        return std::string(info.param.lse_ready ? "LseAlive" : "LseGone");
    });

} // namespace
