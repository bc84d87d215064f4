// Semaphores: binary and counting cases, timeouts and interrupt-context rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kova/core/semaphore.h>
#include <kova/core/thread.h>

#include "board_interrupt.h"

namespace {

struct BinaryCase {
    uint32_t initial;
    KovaStatus first_acquire;
};

void PrintTo(const BinaryCase& c, std::ostream* os) {
    *os << "initial " << c.initial;
}

class SemaphoreBinary : public testing::TestWithParam<BinaryCase> {};

TEST_P(SemaphoreBinary, StartsAsAskedAndHoldsOneUnit) {
    const BinaryCase c = GetParam();
    test::Board board;
    KovaStatus acquire = KovaStatusOk, release_1 = KovaStatusError, release_2 = KovaStatusOk;
    uint32_t count = 99, space = 99;
    ASSERT_EQ(
        board.run([&] {
            KovaSemaphore* semaphore = kova_semaphore_alloc(1, c.initial);
            count = kova_semaphore_get_count(semaphore);
            space = kova_semaphore_get_space(semaphore);
            acquire = kova_semaphore_acquire(semaphore, 0);
            release_1 = kova_semaphore_release(semaphore);
            release_2 = kova_semaphore_release(semaphore);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(count, c.initial);
    EXPECT_EQ(space, 1 - c.initial);
    EXPECT_EQ(acquire, c.first_acquire);
    EXPECT_EQ(release_1, KovaStatusOk);
    EXPECT_EQ(release_2, KovaStatusErrorResource); // a full binary semaphore
}

INSTANTIATE_TEST_SUITE_P(
    Initial,
    SemaphoreBinary,
    testing::Values(BinaryCase{0, KovaStatusErrorResource}, BinaryCase{1, KovaStatusOk}));

TEST(Semaphore, CountingSemaphoreStopsAtItsMaximum) {
    test::Board board;
    std::vector<KovaStatus> releases;
    uint32_t count = 0, space = 99;
    ASSERT_EQ(
        board.run([&] {
            KovaSemaphore* semaphore = kova_semaphore_alloc(3, 1);
            for (int i = 0; i < 3; i++)
                releases.push_back(kova_semaphore_release(semaphore));
            count = kova_semaphore_get_count(semaphore);
            space = kova_semaphore_get_space(semaphore);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(
        releases, (std::vector<KovaStatus>{KovaStatusOk, KovaStatusOk, KovaStatusErrorResource}));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(space, 0u);
}

TEST(Semaphore, EmptyAcquireTimesOutExactly) {
    test::Board board;
    KovaStatus status = KovaStatusOk;
    uint32_t ticks = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaSemaphore* semaphore = kova_semaphore_alloc(2, 0);
            uint32_t start = kova_get_tick();
            status = kova_semaphore_acquire(semaphore, 10);
            ticks = kova_get_tick() - start;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(status, KovaStatusErrorTimeout);
    EXPECT_EQ(ticks, 10u);
}

TEST(Semaphore, InterruptHandlersTakeWithoutWaitingAndGive) {
    test::Board board;
    KovaStatus with_timeout = KovaStatusOk, take = KovaStatusError, take_empty = KovaStatusOk;
    KovaStatus give = KovaStatusError;
    uint32_t space_in_isr = 99;
    ASSERT_EQ(
        board.run([&] {
            KovaSemaphore* semaphore = kova_semaphore_alloc(2, 1);
            test::run_in_isr([&] {
                with_timeout = kova_semaphore_acquire(semaphore, 3);
                take = kova_semaphore_acquire(semaphore, 0);
                take_empty = kova_semaphore_acquire(semaphore, 0);
                give = kova_semaphore_release(semaphore);
                space_in_isr = kova_semaphore_get_space(semaphore);
            });
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(with_timeout, KovaStatusErrorParameter);
    EXPECT_EQ(take, KovaStatusOk);
    EXPECT_EQ(take_empty, KovaStatusErrorResource);
    EXPECT_EQ(give, KovaStatusOk);
    EXPECT_EQ(space_in_isr, 1u);
}

TEST(Semaphore, ReleaseFromAnInterruptWakesTheWaiterBeforeTheInterruptedThread) {
    test::Board board;
    static std::vector<std::string> order;
    static KovaSemaphore* semaphore;
    order.clear();
    ASSERT_EQ(
        board.run([&] {
            semaphore = kova_semaphore_alloc(1, 0);
            KovaThread* waiter = kova_thread_alloc_ex(
                "Waiter",
                1024,
                [](void*) -> int32_t {
                    kova_semaphore_acquire(semaphore, KovaWaitForever);
                    order.push_back("waiter");
                    return 0;
                },
                NULL);
            kova_thread_set_priority(waiter, KovaThreadPriorityHigh);
            kova_thread_start(waiter);
            test::run_in_isr([] { kova_semaphore_release(semaphore); });
            order.push_back("test");
            kova_thread_join(waiter);
            kova_thread_free(waiter);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(order, (std::vector<std::string>{"waiter", "test"}));
}

} // namespace
