// Threads: life cycle as the state callback sees it, join, settings checks, appids, delays and
// thread flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kova/core/kernel.h>
#include <kova/core/thread.h>
#include <kova/core/timer.h>
#include <kova/kova.h>

#include <hal/cortex/kova_hal_cortex.h>

#include <rtos.h>

#include "core.h"
#include "cortex.h"
#include "board_interrupt.h"
#include "fatal_case.h"

namespace {

struct StateSeen {
    KovaThreadState state;
    std::string on_thread; // kernel name of the task that delivered the change
};

void record_state(KovaThread* thread, KovaThreadState state, void* context) {
    auto* seen = static_cast<std::vector<StateSeen>*>(context);
    seen->push_back({state, rtos_task_get_name(NULL)});
}

int32_t return_zero(void*) {
    return 0;
}

int32_t return_context(void* context) {
    return (int32_t)(intptr_t)context;
}

TEST(Thread, StateCallbackSeesTheWholeLifeAndStoppedComesFromInit) {
    test::Board board;
    std::vector<StateSeen> seen;
    int32_t ret = -1;
    ASSERT_EQ(
        board.run([&] {
            KovaThread* thread = kova_thread_alloc_ex("Worker", 1024, return_zero, NULL);
            kova_thread_set_state_callback(thread, record_state, &seen);
            kova_thread_start(thread);
            kova_thread_join(thread);
            ret = kova_thread_get_return_code(thread);
            kova_thread_free(thread);
        }),
        sim::RunResult::Condition);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].state, KovaThreadStateStarting);
    EXPECT_EQ(seen[0].on_thread, "Test");
    EXPECT_EQ(seen[1].state, KovaThreadStateRunning);
    EXPECT_EQ(seen[1].on_thread, "Worker");
    EXPECT_EQ(seen[2].state, KovaThreadStateStopping);
    EXPECT_EQ(seen[2].on_thread, "Worker");
    EXPECT_EQ(seen[3].state, KovaThreadStateStopped);
    EXPECT_EQ(seen[3].on_thread, "Init");
    EXPECT_EQ(ret, 0);
}

TEST(Thread, StoppedThreadCanBeStartedAgainWithANewResult) {
    test::Board board;
    std::vector<int32_t> results;
    ASSERT_EQ(
        board.run([&] {
            KovaThread* thread = kova_thread_alloc_ex("Again", 1024, return_context, (void*)7);
            kova_thread_start(thread);
            kova_thread_join(thread);
            results.push_back(kova_thread_get_return_code(thread));
            kova_thread_set_context(thread, (void*)-3);
            kova_thread_start(thread);
            kova_thread_join(thread);
            results.push_back(kova_thread_get_return_code(thread));
            kova_thread_free(thread);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(results, (std::vector<int32_t>{7, -3}));
}

TEST(Thread, JoinOnAStoppedThreadReturnsAtOnce) {
    test::Board board;
    uint32_t before = 0, after = 0;
    bool joined = false;
    ASSERT_EQ(
        board.run([&] {
            KovaThread* thread = kova_thread_alloc_ex("Quick", 1024, return_zero, NULL);
            kova_thread_start(thread);
            kova_thread_join(thread);
            before = kova_get_tick();
            joined = kova_thread_join(thread);
            after = kova_get_tick();
            kova_thread_free(thread);
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(joined);
    EXPECT_EQ(after, before);
}

// What a Stopped callback that takes a few ticks (as the update task's reset does) sees of its
// thread, and whether it had finished when the joiner returned.
struct SlowStopped {
    bool finished = false;
    int32_t return_code = -1;
};

void slow_stopped(KovaThread* thread, KovaThreadState state, void* context) {
    if (state != KovaThreadStateStopped)
        return;
    auto* seen = static_cast<SlowStopped*>(context);
    kova_delay_ms(10);
    seen->return_code = kova_thread_get_return_code(thread);
    seen->finished = true;
}

TEST(Thread, JoinWaitsForTheStoppedCallbackSoTheRecordCanBeFreed) {
    test::Board board;
    SlowStopped seen;
    bool finished_at_join = false;
    ASSERT_EQ(
        board.run([&] {
            KovaThread* thread = kova_thread_alloc_ex("Slow", 1024, return_context, (void*)42);
            kova_thread_set_state_callback(thread, slow_stopped, &seen);
            kova_thread_start(thread);
            kova_thread_join(thread);
            finished_at_join = seen.finished;
            kova_thread_free(thread);
            kova_delay_ms(50); // a callback still running would now read the freed record
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_TRUE(finished_at_join);
    EXPECT_TRUE(seen.finished);
    EXPECT_EQ(seen.return_code, 42);
}

// An owner that polls the state instead of joining may free the record as soon as it reads
// Stopped: the free waits for the Stopped callback, which is still using the record. A callback
// that frees its own thread is not kept waiting for itself.
TEST(Thread, FreeAfterPollingWaitsForTheStoppedCallback) {
    test::Board board;
    SlowStopped seen;
    bool finished_at_free = false;
    ASSERT_EQ(
        board.run([&] {
            KovaThread* thread = kova_thread_alloc_ex("Slow", 1024, return_context, (void*)42);
            kova_thread_set_state_callback(thread, slow_stopped, &seen);
            kova_thread_start(thread);
            while (kova_thread_get_state(thread) != KovaThreadStateStopped)
                kova_delay_tick(1);
            kova_thread_free(thread);
            finished_at_free = seen.finished;
            kova_delay_ms(50);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_TRUE(finished_at_free);
    EXPECT_EQ(seen.return_code, 42);
}

void free_when_stopped(KovaThread* thread, KovaThreadState state, void* context) {
    if (state != KovaThreadStateStopped)
        return;
    kova_thread_join(thread);
    kova_thread_free(thread);
    *static_cast<bool*>(context) = true;
}

TEST(Thread, AStoppedCallbackMayJoinAndFreeItsOwnThread) {
    test::Board board;
    bool freed = false;
    ASSERT_EQ(
        board.run([&] {
            KovaThread* thread = kova_thread_alloc_ex("Self", 1024, return_context, nullptr);
            kova_thread_set_state_callback(thread, free_when_stopped, &freed);
            kova_thread_start(thread);
            kova_delay_ms(50);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_TRUE(freed);
}

struct StackCase {
    uint32_t size;
    bool accepted;
};

void PrintTo(const StackCase& c, std::ostream* os) {
    *os << c.size << (c.accepted ? " accepted" : " refused");
}

class ThreadStackSize : public testing::TestWithParam<StackCase> {};

TEST_P(ThreadStackSize, IsCheckedWhenSet) {
    const StackCase c = GetParam();
    test::Board board;
    if (!c.accepted)
        board.expect_halt(test::Halt::Crash);
    sim::RunResult result = board.run([&] {
        KovaThread* thread = kova_thread_alloc();
        kova_thread_set_stack_size(thread, c.size);
        kova_thread_free(thread);
    });
    if (c.accepted) {
        EXPECT_EQ(result, sim::RunResult::Condition) << board.log();
    } else {
        EXPECT_EQ(result, sim::RunResult::Halted);
        EXPECT_NE(board.log().find("kova_check failed"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    ThreadStackSize,
    testing::Values(
        StackCase{262140, true},
        StackCase{4, true},
        StackCase{262144, false},
        StackCase{4094, false},
        StackCase{0, false},
        StackCase{262141, false}));

TEST(Thread, DelayMsOneBlocksTwoTicksAndZeroOnlyYields) {
    test::Board board;
    uint32_t one_ms_ticks = 0, zero_ms_ticks = 99, five_ms_ticks = 0;
    bool peer_ran_during_yield = false;
    static volatile bool peer_ran;
    peer_ran = false;
    ASSERT_EQ(
        board.run([&] {
            uint32_t start = kova_get_tick();
            kova_delay_ms(1);
            one_ms_ticks = kova_get_tick() - start;

            start = kova_get_tick();
            kova_delay_ms(5);
            five_ms_ticks = kova_get_tick() - start;

            // An equal-priority thread that is ready runs only if the caller gives way.
            KovaThread* peer = kova_thread_alloc_ex(
                "Peer",
                1024,
                [](void*) -> int32_t {
                    peer_ran = true;
                    return 0;
                },
                NULL);
            kova_thread_start(peer);
            start = kova_get_tick();
            kova_delay_ms(0);
            zero_ms_ticks = kova_get_tick() - start;
            peer_ran_during_yield = peer_ran;
            kova_thread_join(peer);
            kova_thread_free(peer);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(one_ms_ticks, 2u);
    EXPECT_EQ(five_ms_ticks, 6u);
    EXPECT_EQ(zero_ms_ticks, 0u);
    EXPECT_TRUE(peer_ran_during_yield);
}

TEST(Thread, DelayMsBusyWaitsWithInterruptsMaskedAndFromInterrupts) {
    test::Board board;
    uint32_t masked_cycles = 0, isr_cycles = 0;
    uint32_t masked_ticks = 99;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_cortex_init_early();
            cortex_disable_irq();
            uint32_t start_tick = kova_get_tick();
            uint32_t start = DWT->CYCCNT;
            kova_delay_ms(3);
            masked_cycles = DWT->CYCCNT - start;
            masked_ticks = kova_get_tick() - start_tick;
            cortex_enable_irq();

            test::run_in_isr([&] {
                uint32_t isr_start = DWT->CYCCNT;
                kova_delay_ms(2);
                isr_cycles = DWT->CYCCNT - isr_start;
            });
        }),
        sim::RunResult::Condition);
    EXPECT_GE(masked_cycles, 3u * 160000u);
    EXPECT_LT(masked_cycles, 4u * 160000u);
    // With the tick masked the kernel's count cannot move.
    EXPECT_EQ(masked_ticks, 0u);
    EXPECT_GE(isr_cycles, 2u * 160000u);
    EXPECT_LT(isr_cycles, 3u * 160000u);
}

TEST(Thread, DelayUsWaitsOnTheCycleCounter) {
    test::Board board;
    uint32_t cycles = 0;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_cortex_init_early();
            uint32_t start = DWT->CYCCNT;
            kova_delay_us(250);
            cycles = DWT->CYCCNT - start;
        }),
        sim::RunResult::Condition);
    EXPECT_GE(cycles, 250u * KOVA_HAL_CORTEX_CYCLES_PER_US);
    EXPECT_LT(cycles, 260u * KOVA_HAL_CORTEX_CYCLES_PER_US);
}

// ---- appids ----

std::string g_seen_appid;

int32_t record_appid(void*) {
    g_seen_appid = kova_thread_get_appid(kova_thread_get_current_id());
    return 0;
}

// Creates a child running record_appid from the calling context and waits for it.
int32_t spawn_child(void*) {
    KovaThread* child = kova_thread_alloc_ex("Child", 1024, record_appid, NULL);
    kova_thread_start(child);
    kova_thread_join(child);
    kova_thread_free(child);
    return 0;
}

struct AppidCase {
    const char* parent_appid; // NULL: parent has none
    const char* expected;
};

void PrintTo(const AppidCase& c, std::ostream* os) {
    *os << "parent " << (c.parent_appid ? c.parent_appid : "(none)");
}

class ThreadAppid : public testing::TestWithParam<AppidCase> {};

TEST_P(ThreadAppid, IsInheritedFromTheCreator) {
    const AppidCase c = GetParam();
    test::Board board;
    g_seen_appid.clear();
    ASSERT_EQ(
        board.run([&] {
            KovaThread* parent = kova_thread_alloc_ex("Parent", 2048, spawn_child, NULL);
            kova_thread_set_appid(parent, c.parent_appid);
            kova_thread_start(parent);
            kova_thread_join(parent);
            kova_thread_free(parent);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(g_seen_appid, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Creators, ThreadAppid, testing::Values(AppidCase{"gui", "gui"}, AppidCase{NULL, "unknown"}));

TEST(ThreadAppid, ThreadMadeBeforeTheSchedulerIsADriver) {
    static volatile bool recorded;
    recorded = false;
    g_seen_appid.clear();
    sim::Machine machine;
    machine.boot([] {
        kova_init();
        KovaThread* thread = kova_thread_alloc_ex(
            "Early",
            1024,
            [](void*) -> int32_t {
                record_appid(NULL);
                recorded = true;
                return 0;
            },
            NULL);
        kova_thread_start(thread);
        kova_run();
    });
    ASSERT_EQ(machine.run_until([] { return recorded; }, 1000), sim::RunResult::Condition);
    EXPECT_EQ(g_seen_appid, "driver");
}

TEST(ThreadAppid, TaskWithoutRecordAndInterruptsAreSystem) {
    test::Board board;
    std::string timer_task, from_isr, null_id;
    ASSERT_EQ(
        board.run([&] {
            timer_task = kova_thread_get_appid((KovaThreadId)rtos_task_get_timer_task());
            null_id = kova_thread_get_appid(NULL);
            test::run_in_isr(
                [&] { from_isr = kova_thread_get_appid(kova_thread_get_current_id()); });
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(timer_task, "system");
    EXPECT_EQ(null_id, "system");
    EXPECT_EQ(from_isr, "system");
}

// ---- thread flags ----

TEST(ThreadFlags, ZeroTimeoutWithNothingPendingIsResourceAtOnce) {
    test::Board board;
    uint32_t result = 0, ticks = 99;
    ASSERT_EQ(
        board.run([&] {
            uint32_t start = kova_get_tick();
            result = kova_thread_flags_wait(0x1, KovaFlagWaitAny, 0);
            ticks = kova_get_tick() - start;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(result, (uint32_t)KovaFlagErrorResource);
    EXPECT_EQ(ticks, 0u);
}

TEST(ThreadFlags, WaitAllGathersFlagsFromSeveralSettersAndClearsThem) {
    test::Board board;
    uint32_t result = 0, left = 99, elapsed = 0;
    static KovaThreadId waiter;
    ASSERT_EQ(
        board.run([&] {
            waiter = kova_thread_get_current_id();
            KovaTimer* timer = kova_timer_alloc(
                [](void*) { kova_thread_flags_set(waiter, 0x2); }, KovaTimerTypeOnce, NULL);
            kova_thread_flags_set(waiter, 0x1 | 0x8);
            kova_timer_start(timer, 5);
            uint32_t start = kova_get_tick();
            result = kova_thread_flags_wait(0x3, KovaFlagWaitAll, 100);
            elapsed = kova_get_tick() - start;
            left = rtos_task_notify_clear_bits(NULL, 1, 0);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(result & 0x3u, 0x3u);
    EXPECT_EQ(elapsed, 5u);
    EXPECT_EQ(left, 0x8u); // only the awaited flags are cleared
}

TEST(ThreadFlags, WaitAllTimesOutWhenOnlyPartArrives) {
    test::Board board;
    uint32_t result = 0, elapsed = 0;
    ASSERT_EQ(
        board.run([&] {
            kova_thread_flags_set(kova_thread_get_current_id(), 0x1);
            uint32_t start = kova_get_tick();
            result = kova_thread_flags_wait(0x3, KovaFlagWaitAll, 10);
            elapsed = kova_get_tick() - start;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(result, (uint32_t)KovaFlagErrorTimeout);
    EXPECT_EQ(elapsed, 10u);
}

TEST(ThreadFlags, NoClearLeavesTheFlagsAndSetFromAnInterruptWakesTheWaiter) {
    test::Board board;
    uint32_t first = 0, second = 0, set_result = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaThreadId self = kova_thread_get_current_id();
            test::run_in_isr([&] { set_result = kova_thread_flags_set(self, 0x4); });
            first = kova_thread_flags_wait(0x4, KovaFlagWaitAny | KovaFlagNoClear, 0);
            kova_thread_flags_set(self, 0x0); // a fresh notification with the value kept
            second = kova_thread_flags_wait(0x4, KovaFlagWaitAny, 0);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(set_result, 0x4u);
    EXPECT_EQ(first, 0x4u);
    EXPECT_EQ(second, 0x4u);
}

TEST(ThreadFlags, BadArgumentsAndInterruptWaitsAreRefused) {
    test::Board board;
    uint32_t set_null = 0, set_top = 0, wait_top = 0, wait_isr = 0;
    ASSERT_EQ(
        board.run([&] {
            set_null = kova_thread_flags_set(NULL, 1);
            set_top = kova_thread_flags_set(kova_thread_get_current_id(), 0x80000000u);
            wait_top = kova_thread_flags_wait(0x80000001u, KovaFlagWaitAny, 0);
            test::run_in_isr([&] { wait_isr = kova_thread_flags_wait(1, KovaFlagWaitAny, 0); });
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(set_null, (uint32_t)KovaFlagErrorParameter);
    EXPECT_EQ(set_top, (uint32_t)KovaFlagErrorParameter);
    EXPECT_EQ(wait_top, (uint32_t)KovaFlagErrorParameter);
    EXPECT_EQ(wait_isr, (uint32_t)KovaFlagErrorISR);
}

// ---- misuse ----

int32_t sleep_forever(void*) {
    kova_delay_tick(KovaWaitForever);
    return 0;
}

KovaThread* started_sleeper() {
    KovaThread* thread = kova_thread_alloc_ex("Sleeper", 1024, sleep_forever, NULL);
    kova_thread_set_priority(thread, KovaThreadPriorityHigh);
    kova_thread_start(thread);
    return thread;
}

const test::FatalCase kFatalCases[] = {
    {"FreeNull", [] { kova_thread_free(NULL); }, "kova_check failed"},
    {"FreeRunning", [] { kova_thread_free(started_sleeper()); }, "kova_check failed"},
    {"FreeService",
     [] { kova_thread_free(kova_thread_alloc_service("Svc", 1024, return_zero, NULL)); },
     "kova_check failed"},
    {"SetNameWhileRunning",
     [] { kova_thread_set_name(started_sleeper(), "x"); },
     "kova_check failed"},
    {"PriorityAbove31",
     [] { kova_thread_set_priority(kova_thread_alloc(), (KovaThreadPriority)32); },
     "kova_check failed"},
    {"StartWithoutBody",
     [] {
         KovaThread* thread = kova_thread_alloc();
         kova_thread_set_stack_size(thread, 1024);
         kova_thread_start(thread);
     },
     "kova_check failed"},
    {"StartWithoutStack",
     [] {
         KovaThread* thread = kova_thread_alloc();
         kova_thread_set_callback(thread, return_zero);
         kova_thread_start(thread);
     },
     "kova_check failed"},
    {"StackSizeOfService",
     [] {
         kova_thread_set_stack_size(
             kova_thread_alloc_service("Svc", 1024, return_zero, NULL), 2048);
     },
     "kova_check failed"},
    {"JoinSelf", [] { kova_thread_join(kova_thread_get_current()); }, "kova_check failed"},
    {"JoinService",
     [] { kova_thread_join(kova_thread_alloc_service("Svc", 1024, return_zero, NULL)); },
     "kova_check failed"},
    {"ReturnCodeWhileRunning",
     [] { kova_thread_get_return_code(started_sleeper()); },
     "kova_check failed"},
    {"DelayFromInterrupt",
     [] { test::run_in_isr([] { kova_delay_tick(1); }); },
     "kova_check failed"},
    {"DelayMasked",
     [] {
         cortex_disable_irq();
         kova_delay_tick(1);
     },
     "kova_check failed"},
    {"YieldFromInterrupt",
     [] { test::run_in_isr([] { kova_thread_yield(); }); },
     "kova_check failed"},
    {"ServiceReturns",
     [] {
         kova_thread_start(kova_thread_alloc_service("Svc", 1024, return_zero, NULL));
         kova_delay_ms(10);
     },
     "Service threads MUST NOT return"},
    {"ResumedAfterItsEnd",
     [] {
         // A more urgent thread ends at once and waits, suspended, for the scrubber.
         KovaThread* thread = kova_thread_alloc_ex("Ended", 1024, return_zero, NULL);
         kova_thread_set_priority(thread, KovaThreadPriorityHighest);
         kova_thread_start(thread);
         rtos_task_resume((RtosTask*)thread);
     },
     "You are doing it wrong"},
};

class ThreadFatal : public testing::TestWithParam<test::FatalCase> {};

TEST_P(ThreadFatal, StopsTheSystem) {
    test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, ThreadFatal, testing::ValuesIn(kFatalCases), test::fatal_case_name);

} // namespace
