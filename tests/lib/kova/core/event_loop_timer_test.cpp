// Event-loop timers and the tick: exact expiry ticks, periodic catch-up on the grid of the start,
// the tick's catch-up after a stall, restart, free before the loop runs, equal expiries in start
// order, the getters, and how timers take turns with served items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kova/core/event_loop.h>
#include <kova/core/event_loop_tick.h>
#include <kova/core/event_loop_timer.h>
#include <kova/core/memmgr.h>
#include <kova/core/thread.h>

#include "board_interrupt.h"

namespace {

std::vector<std::string> trace;

void note(const std::string& what) {
    trace.push_back(std::to_string(kova_get_tick()) + " " + what);
}

void note_name(void* context) {
    note(static_cast<const char*>(context));
}

void stop_loop(void* context) {
    kova_event_loop_stop(static_cast<KovaEventLoop*>(context));
}

struct Loop {
    KovaEventLoop* loop;
    std::vector<KovaEventLoopTimer*> timers;

    Loop() : loop(kova_event_loop_alloc()) {}

    KovaEventLoopTimer*
    timer(KovaEventLoopTimerType type, KovaEventLoopTimerCallback callback, void* context) {
        timers.push_back(kova_event_loop_timer_alloc(loop, callback, type, context));
        return timers.back();
    }
    // Runs until a one-shot timer stops the loop `ticks` after the run began, then frees
    // everything: the loop checks that every timer was freed.
    void run_for(uint32_t ticks) {
        kova_event_loop_timer_start(timer(KovaEventLoopTimerTypeOnce, stop_loop, loop), ticks);
        kova_event_loop_run(loop);
        for (KovaEventLoopTimer* t : timers)
            kova_event_loop_timer_free(t);
        kova_event_loop_free(loop);
    }
};

class EventLoopTimer : public testing::Test {
  protected:
    void SetUp() override { trace.clear(); }

    void run(std::function<void()> body) {
        ASSERT_EQ(board.run(std::move(body)), sim::RunResult::Condition) << board.log();
    }

    test::Board board;
};

// Holds the loop thread from tick 10 to tick 350.
void block_until_350(void*) {
    kova_delay_tick(350 - kova_get_tick());
}

struct Periodic {
    KovaEventLoopTimer* timer;
};

void note_periodic(void* context) {
    auto* periodic = static_cast<Periodic*>(context);
    note(
        "periodic, next in " +
        std::to_string(kova_event_loop_timer_get_remaining_time(periodic->timer)));
}

TEST_F(EventLoopTimer, PeriodicTimerBlockedFor350TicksFiresOnceAndKeepsItsGrid) {
    run([] {
        Loop l;
        static Periodic periodic;
        periodic.timer = l.timer(KovaEventLoopTimerTypePeriodic, note_periodic, &periodic);
        kova_event_loop_timer_start(periodic.timer, 100);
        kova_event_loop_timer_start(l.timer(KovaEventLoopTimerTypeOnce, block_until_350, NULL), 10);
        l.run_for(550);
    });
    std::vector<std::string> expected = {
        "350 periodic, next in 50", "400 periodic, next in 100", "500 periodic, next in 100"};
    EXPECT_EQ(trace, expected);
}

TEST_F(EventLoopTimer, TickBlockedFor350TicksCatchesUpThenKeepsItsCadence) {
    run([] {
        Loop l;
        kova_event_loop_tick_set(l.loop, 100, note_name, (void*)"tick");
        kova_event_loop_timer_start(l.timer(KovaEventLoopTimerTypeOnce, block_until_350, NULL), 10);
        l.run_for(650);
    });
    std::vector<std::string> expected = {
        "350 tick", "350 tick", "350 tick", "400 tick", "500 tick", "600 tick"};
    EXPECT_EQ(trace, expected);
}

// The first tick of every run comes one full interval after the run began.
TEST_F(EventLoopTimer, EveryRunStartsANewTickPeriod) {
    run([] {
        Loop l;
        kova_event_loop_tick_set(l.loop, 30, note_name, (void*)"tick");
        kova_delay_tick(20);
        KovaEventLoopTimer* stop = l.timer(KovaEventLoopTimerTypeOnce, stop_loop, l.loop);
        kova_event_loop_timer_start(stop, 40);
        kova_event_loop_run(l.loop);
        kova_delay_tick(5);
        kova_event_loop_timer_start(stop, 40);
        l.run_for(45);
    });
    std::vector<std::string> expected = {"50 tick", "95 tick"};
    EXPECT_EQ(trace, expected);
}

struct Restart {
    KovaEventLoopTimer* timer;
    uint32_t interval_after;
};

TEST_F(EventLoopTimer, RestartMidPeriodExpiresOneFullIntervalLater) {
    static Restart restart;
    run([] {
        Loop l;
        restart.timer = l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"fired");
        kova_event_loop_timer_start(restart.timer, 100);
        kova_event_loop_timer_start(
            l.timer(
                KovaEventLoopTimerTypeOnce,
                [](void*) {
                    kova_event_loop_timer_restart(restart.timer);
                    restart.interval_after = kova_event_loop_timer_get_interval(restart.timer);
                },
                NULL),
            40);
        l.run_for(300);
    });
    std::vector<std::string> expected = {"140 fired"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(restart.interval_after, 100u);
}

struct Freed {
    size_t heap_before_alloc;
    size_t heap_at_probe;
};

TEST_F(EventLoopTimer, StartThenFreeBeforeTheLoopRunsNeverFiresAndReleasesIt) {
    static Freed freed;
    run([] {
        KovaEventLoop* loop = kova_event_loop_alloc();
        KovaEventLoopTimer* probe = kova_event_loop_timer_alloc(
            loop,
            [](void* context) {
                freed.heap_at_probe = xPortGetFreeHeapSize();
                kova_event_loop_stop(static_cast<KovaEventLoop*>(context));
            },
            KovaEventLoopTimerTypeOnce,
            loop);
        kova_event_loop_timer_start(probe, 5);
        freed.heap_before_alloc = xPortGetFreeHeapSize();
        KovaEventLoopTimer* doomed = kova_event_loop_timer_alloc(
            loop, note_name, KovaEventLoopTimerTypeOnce, (void*)"doomed");
        kova_event_loop_timer_start(doomed, 1);
        kova_event_loop_timer_free(doomed);
        kova_event_loop_run(loop);
        kova_event_loop_timer_free(probe);
        kova_event_loop_free(loop);
    });
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(freed.heap_at_probe, freed.heap_before_alloc);
}

// An item callback frees a timer that expired while it ran: the request is applied only at the
// next wake, and the timer, first in the list and due, is not fired in between.
TEST_F(EventLoopTimer, ExpiredTimerWhoseFreeIsPendingDoesNotFire) {
    static KovaEventLoopTimer* victim;
    static KovaSemaphore* semaphore;
    run([] {
        Loop l;
        semaphore = kova_semaphore_alloc(1, 0);
        victim = kova_event_loop_timer_alloc(
            l.loop, note_name, KovaEventLoopTimerTypeOnce, (void*)"victim");
        kova_event_loop_timer_start(victim, 10);
        kova_event_loop_subscribe_semaphore(
            l.loop,
            semaphore,
            KovaEventLoopEventIn,
            [](void* object, void*) {
                kova_semaphore_acquire(static_cast<KovaSemaphore*>(object), 0);
                kova_delay_tick(15);
                kova_event_loop_timer_free(victim);
                note("freed");
            },
            NULL);
        KovaThread* releaser = kova_thread_alloc_ex(
            "Releaser",
            1024,
            [](void*) -> int32_t {
                kova_delay_tick(5);
                kova_semaphore_release(semaphore);
                return 0;
            },
            NULL);
        kova_thread_set_priority(releaser, KovaThreadPriorityLow);
        kova_thread_start(releaser);
        kova_event_loop_timer_start(l.timer(KovaEventLoopTimerTypeOnce, stop_loop, l.loop), 40);
        kova_event_loop_run(l.loop);
        kova_thread_join(releaser);
        kova_thread_free(releaser);
        kova_event_loop_unsubscribe(l.loop, semaphore);
        for (KovaEventLoopTimer* t : l.timers)
            kova_event_loop_timer_free(t);
        kova_event_loop_free(l.loop);
    });
    std::vector<std::string> expected = {"20 freed"};
    EXPECT_EQ(trace, expected);
}

TEST_F(EventLoopTimer, EqualExpiriesFireInStartOrderOnePerIteration) {
    run([] {
        Loop l;
        KovaEventLoopTimer* a = l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"A");
        KovaEventLoopTimer* b = l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"B");
        KovaEventLoopTimer* c = l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"C");
        KovaEventLoopTimer* early = l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"early");
        kova_event_loop_timer_start(b, 50);
        kova_event_loop_timer_start(c, 50);
        kova_event_loop_timer_start(a, 50);
        kova_event_loop_timer_start(early, 20);
        // A later start before the loop runs replaces the earlier one, interval included, and
        // counts from its own place in the order.
        kova_event_loop_timer_start(b, 70);
        kova_event_loop_timer_start(b, 50);
        l.run_for(100);
    });
    std::vector<std::string> expected = {"20 early", "50 C", "50 A", "50 B"};
    EXPECT_EQ(trace, expected);
}

struct Getters {
    KovaEventLoopTimer* timer;
    uint32_t remaining_expired;
    uint32_t interval_pending;
    uint32_t interval_applied;
};

// Reads the getters in the states that matter: expired but not yet fired (remaining 0), and a
// new start not yet applied (the interval of the current run).
TEST_F(EventLoopTimer, GettersReportTheCurrentRun) {
    static Getters g;
    run([] {
        Loop l;
        g.timer = l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"fired");
        kova_event_loop_timer_start(g.timer, 10);
        kova_event_loop_timer_start(
            l.timer(
                KovaEventLoopTimerTypeOnce,
                [](void*) {
                    kova_delay_tick(20);
                    g.remaining_expired = kova_event_loop_timer_get_remaining_time(g.timer);
                    kova_event_loop_timer_start(g.timer, 30);
                    g.interval_pending = kova_event_loop_timer_get_interval(g.timer);
                },
                NULL),
            5);
        kova_event_loop_timer_start(
            l.timer(
                KovaEventLoopTimerTypeOnce,
                [](void*) { g.interval_applied = kova_event_loop_timer_get_interval(g.timer); },
                NULL),
            40);
        l.run_for(100);
    });
    // Expired at 10 while the loop was held until 25; the new start replaced the pending run.
    std::vector<std::string> expected = {"55 fired"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(g.remaining_expired, 0u);
    EXPECT_EQ(g.interval_pending, 10u);
    EXPECT_EQ(g.interval_applied, 30u);
}

struct SelfFree {
    KovaEventLoopTimer* timer;
    uint32_t fired;
};

// A periodic timer restarts itself with a longer interval from its callback and frees itself on
// its third firing; the loop can then be freed.
TEST_F(EventLoopTimer, CallbacksRestartAndFreeTheirOwnTimer) {
    static SelfFree self;
    self = {};
    run([] {
        KovaEventLoop* loop = kova_event_loop_alloc();
        self.timer = kova_event_loop_timer_alloc(
            loop,
            [](void*) {
                note("fired");
                if (++self.fired == 1)
                    kova_event_loop_timer_start(self.timer, 30);
                if (self.fired == 3)
                    kova_event_loop_timer_free(self.timer);
            },
            KovaEventLoopTimerTypePeriodic,
            NULL);
        kova_event_loop_timer_start(self.timer, 10);
        KovaEventLoopTimer* stop =
            kova_event_loop_timer_alloc(loop, stop_loop, KovaEventLoopTimerTypeOnce, loop);
        kova_event_loop_timer_start(stop, 200);
        kova_event_loop_run(loop);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(loop);
    });
    std::vector<std::string> expected = {"10 fired", "40 fired", "70 fired"};
    EXPECT_EQ(trace, expected);
}

TEST_F(EventLoopTimer, OneShotCanBeStartedAgainAndAStopKeepsItFromFiring) {
    static KovaEventLoopTimer* once;
    run([] {
        Loop l;
        once = l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"once");
        kova_event_loop_timer_start(once, 10);
        kova_event_loop_timer_start(
            l.timer(
                KovaEventLoopTimerTypeOnce,
                [](void*) { kova_event_loop_timer_start(once, 5); },
                NULL),
            20);
        kova_event_loop_timer_start(
            l.timer(
                KovaEventLoopTimerTypeOnce,
                [](void*) { kova_event_loop_timer_start(once, 20); },
                NULL),
            30);
        kova_event_loop_timer_start(
            l.timer(
                KovaEventLoopTimerTypeOnce, [](void*) { kova_event_loop_timer_stop(once); }, NULL),
            40);
        l.run_for(100);
    });
    std::vector<std::string> expected = {"10 once", "25 once"};
    EXPECT_EQ(trace, expected);
}

// Items and timers take turns: between two callbacks of a ready queue one expired timer fires.
TEST_F(EventLoopTimer, ExpiredTimersFireBetweenServedItems) {
    run([] {
        Loop l;
        KovaMessageQueue* queue = kova_message_queue_alloc(4, sizeof(uint32_t));
        for (uint32_t v = 1; v <= 3; v++)
            kova_message_queue_put(queue, &v, 0);
        kova_event_loop_subscribe_message_queue(
            l.loop,
            queue,
            KovaEventLoopEventIn,
            [](void* object, void*) {
                uint32_t v;
                kova_message_queue_get(static_cast<KovaMessageQueue*>(object), &v, 0);
                note("Q " + std::to_string(v));
            },
            NULL);
        kova_event_loop_timer_start(l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"T1"), 0);
        kova_event_loop_timer_start(l.timer(KovaEventLoopTimerTypeOnce, note_name, (void*)"T2"), 0);
        kova_event_loop_tick_set(l.loop, 1, note_name, (void*)"tick");
        KovaEventLoopTimer* stop = l.timer(KovaEventLoopTimerTypeOnce, stop_loop, l.loop);
        kova_event_loop_timer_start(stop, 1);
        kova_event_loop_run(l.loop);
        kova_event_loop_unsubscribe(l.loop, queue);
        for (KovaEventLoopTimer* t : l.timers)
            kova_event_loop_timer_free(t);
        kova_event_loop_free(l.loop);
    });
    // The tick is due at 1 with the stop timer, which fires first and ends the run.
    std::vector<std::string> expected = {"0 Q 1", "0 T1", "0 Q 2", "0 T2", "0 Q 3"};
    EXPECT_EQ(trace, expected);
}

// With the tick removed and no timer active the loop waits for ever: the machine goes idle.
TEST_F(EventLoopTimer, RemovedTickLetsTheLoopWaitForEver) {
    EXPECT_EQ(
        board.run([] {
            KovaEventLoop* loop = kova_event_loop_alloc();
            kova_event_loop_tick_set(loop, 5, note_name, (void*)"tick");
            kova_event_loop_tick_set(loop, 0, NULL, NULL);
            kova_event_loop_run(loop);
        }),
        sim::RunResult::Idle);
    EXPECT_TRUE(trace.empty());
}

} // namespace
