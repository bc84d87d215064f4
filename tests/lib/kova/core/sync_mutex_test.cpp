// Mutexes: interrupt refusal, ownership, recursion, timeouts and priority inheritance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kova/core/mutex.h>
#include <kova/core/thread.h>

#include <hal/cortex/kova_hal_cortex.h>

#include "cortex.h"
#include "board_interrupt.h"

namespace {

TEST(Mutex, InterruptHandlersAreRefusedButMayAskForTheOwner) {
    test::Board board;
    KovaStatus acquire = KovaStatusOk, release = KovaStatusOk;
    KovaThreadId owner_seen_in_isr = NULL, self = NULL;
    ASSERT_EQ(
        board.run([&] {
            KovaMutex* mutex = kova_mutex_alloc(KovaMutexTypeNormal);
            kova_mutex_acquire(mutex, 0);
            self = kova_thread_get_current_id();
            test::run_in_isr([&] {
                acquire = kova_mutex_acquire(mutex, 0);
                release = kova_mutex_release(mutex);
                owner_seen_in_isr = kova_mutex_get_owner(mutex);
            });
            kova_mutex_release(mutex);
            kova_mutex_free(mutex);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(acquire, KovaStatusErrorISR);
    EXPECT_EQ(release, KovaStatusErrorISR);
    EXPECT_EQ(owner_seen_in_isr, self);
}

TEST(Mutex, MaskedThreadIsNotInterruptContext) {
    test::Board board;
    KovaStatus acquire = KovaStatusError, release = KovaStatusError;
    ASSERT_EQ(
        board.run([&] {
            KovaMutex* mutex = kova_mutex_alloc(KovaMutexTypeNormal);
            cortex_disable_irq();
            acquire = kova_mutex_acquire(mutex, 0);
            release = kova_mutex_release(mutex);
            cortex_enable_irq();
            kova_mutex_free(mutex);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(acquire, KovaStatusOk);
    EXPECT_EQ(release, KovaStatusOk);
}

TEST(Mutex, RecursiveMutexIsFreeOnlyAfterAsManyReleases) {
    test::Board board;
    KovaThreadId owner_after_one = NULL, owner_after_two = (KovaThreadId)1, self = NULL;
    KovaStatus other_while_held = KovaStatusOk, other_after = KovaStatusError;
    static KovaMutex* mutex;
    static KovaStatus other_result;
    auto try_from_other_thread = [] {
        KovaThread* other = kova_thread_alloc_ex(
            "Other",
            1024,
            [](void*) -> int32_t {
                other_result = kova_mutex_acquire(mutex, 0);
                if (other_result == KovaStatusOk)
                    kova_mutex_release(mutex);
                return 0;
            },
            NULL);
        kova_thread_start(other);
        kova_thread_join(other);
        kova_thread_free(other);
        return other_result;
    };
    ASSERT_EQ(
        board.run([&] {
            mutex = kova_mutex_alloc(KovaMutexTypeRecursive);
            self = kova_thread_get_current_id();
            kova_mutex_acquire(mutex, KovaWaitForever);
            kova_mutex_acquire(mutex, KovaWaitForever);
            kova_mutex_release(mutex);
            owner_after_one = kova_mutex_get_owner(mutex);
            other_while_held = try_from_other_thread();
            kova_mutex_release(mutex);
            owner_after_two = kova_mutex_get_owner(mutex);
            other_after = try_from_other_thread();
            kova_mutex_free(mutex);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(owner_after_one, self);
    EXPECT_EQ(other_while_held, KovaStatusErrorResource);
    EXPECT_EQ(owner_after_two, nullptr);
    EXPECT_EQ(other_after, KovaStatusOk);
}

TEST(Mutex, ReleasingWithoutHoldingIsResource) {
    test::Board board;
    KovaStatus normal_free = KovaStatusOk, recursive_free = KovaStatusOk;
    ASSERT_EQ(
        board.run([&] {
            KovaMutex* normal = kova_mutex_alloc(KovaMutexTypeNormal);
            KovaMutex* recursive = kova_mutex_alloc(KovaMutexTypeRecursive);
            normal_free = kova_mutex_release(normal);
            recursive_free = kova_mutex_release(recursive);
            kova_mutex_free(normal);
            kova_mutex_free(recursive);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(normal_free, KovaStatusErrorResource);
    EXPECT_EQ(recursive_free, KovaStatusErrorResource);
}

TEST(Mutex, AcquireOfAHeldMutexTimesOutExactly) {
    test::Board board;
    static KovaMutex* mutex;
    KovaStatus with_timeout = KovaStatusOk, without = KovaStatusOk;
    uint32_t ticks = 0;
    ASSERT_EQ(
        board.run([&] {
            mutex = kova_mutex_alloc(KovaMutexTypeNormal);
            KovaThread* holder = kova_thread_alloc_ex(
                "Holder",
                1024,
                [](void*) -> int32_t {
                    kova_mutex_acquire(mutex, 0);
                    kova_delay_tick(50);
                    kova_mutex_release(mutex);
                    return 0;
                },
                NULL);
            kova_thread_set_priority(holder, KovaThreadPriorityHigh);
            kova_thread_start(holder);
            without = kova_mutex_acquire(mutex, 0);
            uint32_t start = kova_get_tick();
            with_timeout = kova_mutex_acquire(mutex, 10);
            ticks = kova_get_tick() - start;
            kova_thread_join(holder);
            kova_thread_free(holder);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(without, KovaStatusErrorResource);
    EXPECT_EQ(with_timeout, KovaStatusErrorTimeout);
    EXPECT_EQ(ticks, 10u);
}

// A low thread holds the mutex while asleep; a high thread then waits for it while the test
// thread (in between) keeps the CPU busy. With inheritance the low thread, once awake, runs at
// the high priority ahead of the busy test thread and hands the mutex over.
TEST(Mutex, HolderInheritsTheWaitersPriority) {
    test::Board board;
    static std::vector<std::string> order;
    static KovaMutex* mutex;
    order.clear();
    ASSERT_EQ(
        board.run([&] {
            kova_hal_cortex_init_early();
            mutex = kova_mutex_alloc(KovaMutexTypeNormal);
            KovaThread* low = kova_thread_alloc_ex(
                "Low",
                1024,
                [](void*) -> int32_t {
                    kova_mutex_acquire(mutex, KovaWaitForever);
                    kova_delay_tick(2);
                    order.push_back("low releases");
                    kova_mutex_release(mutex);
                    return 0;
                },
                NULL);
            kova_thread_set_priority(low, KovaThreadPriorityLowest);
            KovaThread* high = kova_thread_alloc_ex(
                "High",
                1024,
                [](void*) -> int32_t {
                    kova_mutex_acquire(mutex, KovaWaitForever);
                    order.push_back("high acquired");
                    kova_mutex_release(mutex);
                    return 0;
                },
                NULL);
            kova_thread_set_priority(high, KovaThreadPriorityHighest);

            kova_thread_start(low);
            kova_delay_tick(1);      // low takes the mutex and sleeps
            kova_thread_start(high); // blocks on the mutex at once
            kova_delay_us(10000);    // busy, never blocks
            order.push_back("middle done");

            kova_thread_join(high);
            kova_thread_join(low);
            kova_thread_free(high);
            kova_thread_free(low);
            kova_mutex_free(mutex);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(order, (std::vector<std::string>{"low releases", "high acquired", "middle done"}));
}

} // namespace
