// Event flags: wait any / all / no-clear, results of set and clear, and interrupt forms.
#include <gtest/gtest.h>

#include <kova/core/event_flag.h>
#include <kova/core/thread.h>
#include <kova/core/timer.h>

#include "board_interrupt.h"

namespace {

TEST(EventFlag, WaitAllTimesOutWhenOnlyPartIsSet) {
    test::Board board;
    uint32_t result = 0, ticks = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaEventFlag* flag = kova_event_flag_alloc();
            kova_event_flag_set(flag, 0x1);
            uint32_t start = kova_get_tick();
            result = kova_event_flag_wait(flag, 0x3, KovaFlagWaitAll, 10);
            ticks = kova_get_tick() - start;
            kova_event_flag_free(flag);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(result, (uint32_t)KovaFlagErrorTimeout);
    EXPECT_EQ(ticks, 10u);
}

struct AnyCase {
    uint32_t options;
    uint32_t left_after; // bits still set after the wait
};

void PrintTo(const AnyCase& c, std::ostream* os) {
    *os << "options " << c.options;
}

class EventFlagWaitAny : public testing::TestWithParam<AnyCase> {};

TEST_P(EventFlagWaitAny, ReturnsAtOnceAndClearsUnlessAsked) {
    const AnyCase c = GetParam();
    test::Board board;
    uint32_t result = 0, ticks = 99, left = 99;
    ASSERT_EQ(
        board.run([&] {
            KovaEventFlag* flag = kova_event_flag_alloc();
            kova_event_flag_set(flag, 0x1 | 0x10);
            uint32_t start = kova_get_tick();
            result = kova_event_flag_wait(flag, 0x3, KovaFlagWaitAny | c.options, 10);
            ticks = kova_get_tick() - start;
            left = kova_event_flag_clear(flag, 0);
            kova_event_flag_free(flag);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(result, 0x11u);
    EXPECT_EQ(ticks, 0u);
    EXPECT_EQ(left, c.left_after);
}

INSTANTIATE_TEST_SUITE_P(
    Options, EventFlagWaitAny, testing::Values(AnyCase{0, 0x10}, AnyCase{KovaFlagNoClear, 0x11}));

TEST(EventFlag, SetReturnsBitsAfterAndClearReturnsBitsBefore) {
    test::Board board;
    uint32_t set_1 = 0, set_2 = 0, clear = 0, after_clear = 99, timeout_zero = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaEventFlag* flag = kova_event_flag_alloc();
            set_1 = kova_event_flag_set(flag, 0x4);
            set_2 = kova_event_flag_set(flag, 0x800000);
            clear = kova_event_flag_clear(flag, 0x4);
            after_clear = kova_event_flag_clear(flag, 0);
            timeout_zero = kova_event_flag_wait(flag, 0x4, KovaFlagWaitAny, 0);
            kova_event_flag_free(flag);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(set_1, 0x4u);
    EXPECT_EQ(set_2, 0x800004u);
    EXPECT_EQ(clear, 0x800004u);
    EXPECT_EQ(after_clear, 0x800000u);
    EXPECT_EQ(timeout_zero, (uint32_t)KovaFlagErrorResource);
}

TEST(EventFlag, WaiterWakesOnTheTickTheLastBitArrives) {
    test::Board board;
    static KovaEventFlag* flag;
    uint32_t result = 0, ticks = 0;
    ASSERT_EQ(
        board.run([&] {
            flag = kova_event_flag_alloc();
            KovaTimer* timer = kova_timer_alloc(
                [](void*) { kova_event_flag_set(flag, 0x2); }, KovaTimerTypeOnce, NULL);
            kova_event_flag_set(flag, 0x1);
            kova_timer_start(timer, 4);
            uint32_t start = kova_get_tick();
            result = kova_event_flag_wait(flag, 0x3, KovaFlagWaitAll, KovaWaitForever);
            ticks = kova_get_tick() - start;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(result & 0x3u, 0x3u);
    EXPECT_EQ(ticks, 4u);
}

TEST(EventFlag, InterruptSetAndClearAreCarriedOutByTheTimerService) {
    test::Board board;
    uint32_t set_result = 0, clear_result = 0, seen = 0, after = 99;
    ASSERT_EQ(
        board.run([&] {
            KovaEventFlag* flag = kova_event_flag_alloc();
            kova_event_flag_set(flag, 0x100);
            test::run_in_isr([&] {
                set_result = kova_event_flag_set(flag, 0x1);
                clear_result = kova_event_flag_clear(flag, 0x100);
            });
            // The timer service runs once no application thread is ready.
            seen = kova_event_flag_wait(flag, 0x1, KovaFlagWaitAny | KovaFlagNoClear, 5);
            // Waking on the set, this thread ran before the service got to the clear request.
            kova_delay_tick(1);
            after = kova_event_flag_clear(flag, 0);
            kova_event_flag_free(flag);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(set_result, 0x1u);
    EXPECT_EQ(clear_result, 0x100u); // the bits at the time of the request
    EXPECT_EQ(seen & 0x1u, 0x1u);
    EXPECT_EQ(after, 0x1u);
}

} // namespace
