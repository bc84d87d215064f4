// Critical sections: what each entry context masks, that exit restores exactly that, and that a
// timed section leaves the kernel's tick where the time is.
#include <gtest/gtest.h>

#include <kova/core/critical.h>
#include <kova/core/kernel.h>
#include <kova/core/thread.h>

#include "board_interrupt.h"
#include "core.h"
#include "cortex.h"

namespace {

struct Seen {
    __KovaCriticalInfo info{};
    uint32_t primask_inside = 0;
    uint32_t basepri_inside = 0;
    uint32_t primask_after = 0;
    uint32_t basepri_after = 0;
};

void enter_and_exit(Seen& seen) {
    seen.info = __kova_critical_enter();
    seen.primask_inside = cortex_get_primask();
    seen.basepri_inside = cortex_get_basepri();
    __kova_critical_exit(seen.info);
    seen.primask_after = cortex_get_primask();
    seen.basepri_after = cortex_get_basepri();
}

TEST(Critical, ThreadUsesTheKernelSectionAndRestoresIt) {
    test::Board board;
    Seen seen;
    ASSERT_EQ(board.run([&] { enter_and_exit(seen); }), sim::RunResult::Condition);
    EXPECT_FALSE(seen.info.from_isr);
    EXPECT_TRUE(seen.info.kernel_running);
    EXPECT_EQ(seen.primask_inside, 0u);
    EXPECT_NE(seen.basepri_inside, 0u);
    EXPECT_EQ(seen.basepri_after, 0u);
}

TEST(Critical, InterruptRaisesTheMaskAndRestoresThePreviousOne) {
    test::Board board;
    Seen seen;
    uint32_t basepri_before = 0xFFFFFFFFu;
    ASSERT_EQ(
        board.run([&] {
            test::run_in_isr([&] {
                basepri_before = cortex_get_basepri();
                enter_and_exit(seen);
            });
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(seen.info.from_isr);
    EXPECT_NE(seen.basepri_inside, 0u);
    EXPECT_EQ(seen.basepri_after, basepri_before);
}

TEST(Critical, MaskedThreadCountsAsInterruptContext) {
    test::Board board;
    Seen seen;
    ASSERT_EQ(
        board.run([&] {
            cortex_disable_irq();
            enter_and_exit(seen);
            cortex_enable_irq();
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(seen.info.from_isr);
    EXPECT_EQ(seen.primask_after, 1u);
}

TEST(Critical, NestedSectionsUnwindInOrder) {
    test::Board board;
    uint32_t inner_after = 0, outer_after = 1;
    ASSERT_EQ(
        board.run([&] {
            __KovaCriticalInfo outer = __kova_critical_enter();
            __KovaCriticalInfo inner = __kova_critical_enter();
            __kova_critical_exit(inner);
            inner_after = cortex_get_basepri();
            __kova_critical_exit(outer);
            outer_after = cortex_get_basepri();
        }),
        sim::RunResult::Condition);
    EXPECT_NE(inner_after, 0u); // still inside the outer section
    EXPECT_EQ(outer_after, 0u);
}

// ---- timed sections -----------------------------------------------------------------------------

enum class Entry {
    Thread,
    Interrupt,
    // Inside a plain section that has already seen a tick come due: that one is still to be
    // delivered, and must be neither lost nor counted twice.
    TickWaiting,
    // In a thread, with an interrupt more urgent than the tick coming due while masked and
    // running 400 µs once the mask goes: the tick still pending then is taken only after it, and
    // the next period may end first.
    UrgentAfter,
};

struct TimedCase {
    const char* name;
    uint32_t masked_us;
    Entry entry;
};

void PrintTo(const TimedCase& c, std::ostream* os) {
    *os << c.name;
}

void timed_section(uint32_t masked_us) {
    KOVA_CRITICAL_TIMED_ENTER();
    kova_delay_us(masked_us);
    KOVA_CRITICAL_TIMED_EXIT();
}

void masked_work(const TimedCase& c) {
    switch (c.entry) {
    case Entry::Thread:
        timed_section(c.masked_us);
        break;
    case Entry::Interrupt:
        test::run_in_isr([&] { timed_section(c.masked_us); });
        break;
    case Entry::TickWaiting: {
        KOVA_CRITICAL_ENTER();
        while (!(SCB->ICSR & SCB_ICSR_PENDSTSET)) {
        }
        timed_section(c.masked_us);
        KOVA_CRITICAL_EXIT();
        break;
    }
    case Entry::UrgentAfter: {
        static volatile bool ran;
        ran = false;
        kova_hal_interrupt_set_isr(
            KovaHalInterruptIdLPTIM1,
            [](void*) {
                kova_delay_us(400);
                ran = true;
            },
            nullptr);
        KOVA_CRITICAL_TIMED_ENTER();
        kova_delay_us(c.masked_us);
        NVIC->ISPR[IRQN_LPTIM1 / 32] = KOVA_BIT(IRQN_LPTIM1 % 32);
        KOVA_CRITICAL_TIMED_EXIT();
        while (!ran) {
        }
        kova_hal_interrupt_set_isr(KovaHalInterruptIdLPTIM1, nullptr, nullptr);
        break;
    }
    }
}

class CriticalTimed : public ::testing::TestWithParam<TimedCase> {};

// Masked work of many lengths, begun at many points of a tick period: afterwards the tick has
// counted every tick period that passed, no more.
TEST_P(CriticalTimed, TheTickCountsEveryPeriodThatPassedMasked) {
    const TimedCase c = GetParam();
    test::Board board;
    uint64_t start_cycles = 0, end_cycles = 0;
    uint32_t start_tick = 0, end_tick = 0;
    ASSERT_EQ(
        board.run([&] {
            DCB->DEMCR |= DCB_DEMCR_TRCENA;
            DWT->CTRL |= DWT_CTRL_CYCCNTENA;
            // Counting starts just after a tick, so the periods that pass are those of the time.
            kova_delay_tick(1);
            start_cycles = sim::Machine::current()->cycles();
            start_tick = kova_get_tick();
            for (uint32_t i = 0; i < 12; i++) {
                kova_delay_us(83 * i);
                masked_work(c);
            }
            end_cycles = sim::Machine::current()->cycles();
            end_tick = kova_get_tick();
        }),
        sim::RunResult::Condition)
        << board.log();
    const uint64_t periods = (end_cycles - start_cycles) / sim::kCyclesPerTick;
    EXPECT_GE(end_tick - start_tick, periods);
    EXPECT_LE(end_tick - start_tick, periods + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths,
    CriticalTimed,
    ::testing::Values(
        TimedCase{"ShorterThanATick", 300, Entry::Thread},
        TimedCase{"AboutOneTick", 1000, Entry::Thread},
        TimedCase{"AFewTicks", 2500, Entry::Thread},
        TimedCase{"AFlashPage", 23000, Entry::Thread},
        TimedCase{"InAnInterruptHandler", 4200, Entry::Interrupt},
        TimedCase{"WithATickWaiting", 3100, Entry::TickWaiting},
        TimedCase{"ShortWithATickWaiting", 200, Entry::TickWaiting},
        TimedCase{"AFewTicksThenAnUrgentInterrupt", 2500, Entry::UrgentAfter},
        TimedCase{"ShortThenAnUrgentInterrupt", 700, Entry::UrgentAfter}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
