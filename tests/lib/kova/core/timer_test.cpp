// Kernel timers: expiry ticks, periodic reload, restart, stop, and the thread callbacks run on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kova/core/thread.h>
#include <kova/core/timer.h>

#include <rtos.h>

#include "board_interrupt.h"

namespace {

struct Fired {
    std::vector<uint32_t> ticks;
    std::string on_thread;
};

void record(void* context) {
    auto* fired = static_cast<Fired*>(context);
    fired->ticks.push_back(kova_get_tick());
    fired->on_thread = rtos_task_get_name(NULL);
}

TEST(Timer, OnceFiresOnceOnTheTimerServiceThread) {
    test::Board board;
    Fired fired;
    uint32_t start = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaTimer* timer = kova_timer_alloc(record, KovaTimerTypeOnce, &fired);
            start = kova_get_tick();
            kova_timer_start(timer, 7);
            kova_delay_tick(30);
        }),
        sim::RunResult::Condition);
    ASSERT_EQ(fired.ticks.size(), 1u);
    EXPECT_EQ(fired.ticks[0] - start, 7u);
    EXPECT_EQ(fired.on_thread, "TimersSrv");
}

TEST(Timer, PeriodicFiresEveryPeriodUntilStopped) {
    test::Board board;
    Fired fired;
    uint32_t start = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaTimer* timer = kova_timer_alloc(record, KovaTimerTypePeriodic, &fired);
            start = kova_get_tick();
            kova_timer_start(timer, 5);
            kova_delay_tick(17);
            kova_timer_stop(timer);
            kova_delay_tick(20);
        }),
        sim::RunResult::Condition);
    std::vector<uint32_t> relative;
    for (uint32_t t : fired.ticks)
        relative.push_back(t - start);
    EXPECT_EQ(relative, (std::vector<uint32_t>{5, 10, 15}));
}

TEST(Timer, RestartingARunningTimerCountsFromTheRestart) {
    test::Board board;
    Fired fired;
    uint32_t restart = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaTimer* timer = kova_timer_alloc(record, KovaTimerTypeOnce, &fired);
            kova_timer_start(timer, 10);
            kova_delay_tick(6);
            restart = kova_get_tick();
            kova_timer_start(timer, 8);
            kova_delay_tick(30);
        }),
        sim::RunResult::Condition);
    ASSERT_EQ(fired.ticks.size(), 1u);
    EXPECT_EQ(fired.ticks[0] - restart, 8u);
}

} // namespace
