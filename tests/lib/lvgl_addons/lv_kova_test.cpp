// The toolkit's OS layer on the core runtime: thread synchronisation against signals from
// interrupt handlers and from threads, arriving before and after the wait; mutexes; threads.
#include <lvgl.h>

#include <kova/core/thread.h>

#include "board_interrupt.h"
#include "fatal_case.h"

namespace {

lv_thread_sync_t g_sync;
volatile uint32_t g_wakes;
volatile bool g_stop;

int32_t waiter(void*) {
    while (!g_stop) {
        lv_thread_sync_wait(&g_sync);
        g_wakes = g_wakes + 1;
    }
    return 0;
}

TEST(LvKova, ASignalFromAnInterruptWakesTheWaiterEveryTime) {
    test::Board board;
    uint32_t wakes = 0;
    ASSERT_EQ(
        board.run([&] {
            lv_thread_sync_init(&g_sync);
            g_wakes = 0;
            g_stop = false;
            KovaThread* t = kova_thread_alloc_ex("Waiter", 2048, waiter, nullptr);
            kova_thread_set_priority(t, KovaThreadPriorityHigh);
            kova_thread_start(t);
            for (int i = 0; i < 500; i++) {
                test::run_in_isr([] { lv_thread_sync_signal(&g_sync); });
                kova_delay_ms(1);
            }
            g_stop = true;
            lv_thread_sync_signal(&g_sync);
            kova_thread_join(t);
            kova_thread_free(t);
            wakes = g_wakes;
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(wakes, 501u);
}

TEST(LvKova, ASignalBeforeTheWaitIsKeptAndSeveralCountAsOne) {
    test::Board board;
    bool first = false;
    uint32_t wakes_after_three = 0;
    ASSERT_EQ(
        board.run([&] {
            lv_thread_sync_init(&g_sync);
            // Pending: the wait returns at once on the calling thread.
            lv_thread_sync_signal(&g_sync);
            first = lv_thread_sync_wait(&g_sync) == LV_RESULT_OK;
            // Three signals from an interrupt while nobody waits leave one pending wake.
            g_wakes = 0;
            g_stop = false;
            test::run_in_isr([] {
                lv_thread_sync_signal(&g_sync);
                lv_thread_sync_signal(&g_sync);
                lv_thread_sync_signal(&g_sync);
            });
            KovaThread* t = kova_thread_alloc_ex("Waiter", 2048, waiter, nullptr);
            kova_thread_set_priority(t, KovaThreadPriorityHigh);
            kova_thread_start(t); // runs at once: one wake, then it waits again
            wakes_after_three = g_wakes;
            g_stop = true;
            lv_thread_sync_signal(&g_sync);
            kova_thread_join(t);
            kova_thread_free(t);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_TRUE(first);
    EXPECT_EQ(wakes_after_three, 1u);
}

TEST(LvKova, ASignalFromAnInterruptInsideTheWaitersCriticalWindowIsNotLost) {
    // The waiter runs at a lower priority than the signalling thread, so every signal lands
    // either before it recorded itself (pending) or after (flag): the count must match.
    test::Board board;
    uint32_t wakes = 0;
    ASSERT_EQ(
        board.run([&] {
            lv_thread_sync_init(&g_sync);
            g_wakes = 0;
            g_stop = false;
            KovaThread* t = kova_thread_alloc_ex("Waiter", 2048, waiter, nullptr);
            kova_thread_set_priority(t, KovaThreadPriorityLow);
            kova_thread_start(t);
            for (int i = 0; i < 300; i++) {
                uint32_t before = g_wakes;
                if (i % 2)
                    test::run_in_isr([] { lv_thread_sync_signal(&g_sync); });
                else
                    lv_thread_sync_signal(&g_sync);
                while (g_wakes == before)
                    kova_delay_tick(1);
            }
            g_stop = true;
            lv_thread_sync_signal(&g_sync);
            kova_thread_join(t);
            kova_thread_free(t);
            wakes = g_wakes;
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(wakes, 301u);
}

TEST(LvKova, MutexesAreNormalAndOnlyTheHolderMayRelease) {
    test::Board board;
    lv_result_t other = LV_RESULT_OK, own = LV_RESULT_INVALID;
    static lv_mutex_t mutex;
    static lv_result_t* other_p;
    other_p = &other;
    ASSERT_EQ(
        board.run([&] {
            lv_mutex_init(&mutex);
            lv_mutex_lock(&mutex);
            KovaThread* t = kova_thread_alloc_ex(
                "Other",
                2048,
                [](void*) -> int32_t {
                    *other_p = lv_mutex_unlock(&mutex);
                    return 0;
                },
                nullptr);
            kova_thread_start(t);
            kova_thread_join(t);
            kova_thread_free(t);
            own = lv_mutex_unlock(&mutex);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(other, LV_RESULT_INVALID);
    EXPECT_EQ(own, LV_RESULT_OK);
}

// A thread more urgent than its Normal creator runs before lv_thread_init returns; an equal or
// less urgent one does not. So the toolkit's priorities land on Lowest..Highest in order.
TEST(LvKova, ToolkitPrioritiesMapOntoTheCorePriorities) {
    test::Board board;
    static bool ran[5];
    static lv_thread_t threads[5];
    bool seen[5] = {};
    ASSERT_EQ(
        board.run([&] {
            for (int p = 0; p < 5; p++) {
                lv_thread_init(
                    &threads[p],
                    "Prio",
                    (lv_thread_prio_t)p,
                    [](void* flag) { *static_cast<bool*>(flag) = true; },
                    1024,
                    &ran[p]);
                seen[p] = ran[p];
            }
            kova_delay_ms(5);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_FALSE(seen[LV_THREAD_PRIO_LOWEST]);
    EXPECT_FALSE(seen[LV_THREAD_PRIO_LOW]);
    EXPECT_FALSE(seen[LV_THREAD_PRIO_MID]);
    EXPECT_TRUE(seen[LV_THREAD_PRIO_HIGH]);
    EXPECT_TRUE(seen[LV_THREAD_PRIO_HIGHEST]);
    for (bool r : ran)
        EXPECT_TRUE(r);
}

TEST(LvKova, MisuseStopsTheSystemWithItsOwnMessage) {
    static lv_thread_t thread;
    test::expect_crash(
        [] {
            lv_thread_init(
                &thread, "T", LV_THREAD_PRIO_MID, [](void*) {}, 1024, nullptr);
            lv_thread_delete(&thread);
        },
        "KovaOsal: Cannot delete threads");
    static lv_mutex_t mutex;
    test::expect_crash(
        [] {
            lv_mutex_init(&mutex);
            lv_mutex_lock(&mutex);
            lv_mutex_lock(&mutex);
        },
        "KovaOsal: Mutex locked twice by one thread");
    test::expect_crash([] { lv_thread_sync_wait(nullptr); }, "kova_assert failed");
    test::expect_crash(
        [] {
            lv_thread_init(
                nullptr, "T", LV_THREAD_PRIO_MID, [](void*) {}, 1024, nullptr);
        },
        "kova_assert failed");
}

} // namespace
