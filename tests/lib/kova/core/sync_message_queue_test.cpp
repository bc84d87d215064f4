// Message queues: copying, waiting with exact ticks, interrupt-context rules and wake-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kova/core/message_queue.h>
#include <kova/core/thread.h>

#include "cortex.h"
#include "board_interrupt.h"

namespace {

struct Message {
    uint32_t id;
    char text[12];
};

TEST(MessageQueue, CopiesMessagesInAndOutInOrder) {
    test::Board board;
    std::vector<Message> got;
    uint32_t count = 0, space = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaMessageQueue* queue = kova_message_queue_alloc(4, sizeof(Message));
            Message m = {1, "one"};
            kova_message_queue_put(queue, &m, 0);
            m = {2, "two"}; // the queue holds its own copy
            kova_message_queue_put(queue, &m, 0);
            count = kova_message_queue_get_count(queue);
            space = kova_message_queue_get_space(queue);
            for (int i = 0; i < 2; i++) {
                Message out = {};
                kova_message_queue_get(queue, &out, 0);
                got.push_back(out);
            }
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(space, 2u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 1u);
    EXPECT_STREQ(got[0].text, "one");
    EXPECT_EQ(got[1].id, 2u);
    EXPECT_STREQ(got[1].text, "two");
}

struct WaitCase {
    bool full; // put into a full queue, else get from an empty one
    uint32_t timeout;
    KovaStatus status;
    uint32_t ticks;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << (c.full ? "put full" : "get empty") << " timeout " << c.timeout;
}

class MessageQueueWait : public testing::TestWithParam<WaitCase> {};

TEST_P(MessageQueueWait, FailsAfterExactlyTheTimeout) {
    const WaitCase c = GetParam();
    test::Board board;
    KovaStatus status = KovaStatusOk;
    uint32_t ticks = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaMessageQueue* queue = kova_message_queue_alloc(1, sizeof(uint32_t));
            uint32_t value = 5;
            if (c.full)
                kova_message_queue_put(queue, &value, 0);
            uint32_t start = kova_get_tick();
            status = c.full ? kova_message_queue_put(queue, &value, c.timeout)
                            : kova_message_queue_get(queue, &value, c.timeout);
            ticks = kova_get_tick() - start;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ticks, c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    EmptyAndFull,
    MessageQueueWait,
    testing::Values(
        WaitCase{false, 0, KovaStatusErrorResource, 0},
        WaitCase{false, 10, KovaStatusErrorTimeout, 10},
        WaitCase{true, 0, KovaStatusErrorResource, 0},
        WaitCase{true, 7, KovaStatusErrorTimeout, 7}));

TEST(MessageQueue, BlockedGetWakesOnThePutTick) {
    test::Board board;
    uint32_t woke_after = 0, value = 0;
    static KovaMessageQueue* queue;
    ASSERT_EQ(
        board.run([&] {
            queue = kova_message_queue_alloc(2, sizeof(uint32_t));
            KovaThread* producer = kova_thread_alloc_ex(
                "Producer",
                1024,
                [](void*) -> int32_t {
                    kova_delay_tick(3);
                    uint32_t v = 42;
                    kova_message_queue_put(queue, &v, KovaWaitForever);
                    return 0;
                },
                NULL);
            kova_thread_start(producer);
            uint32_t start = kova_get_tick();
            kova_message_queue_get(queue, &value, KovaWaitForever);
            woke_after = kova_get_tick() - start;
            kova_thread_join(producer);
            kova_thread_free(producer);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(woke_after, 3u);
}

TEST(MessageQueue, InterruptContextNeverWaits) {
    test::Board board;
    KovaStatus put_with_timeout = KovaStatusOk, put_null = KovaStatusOk, put = KovaStatusError;
    KovaStatus get = KovaStatusError, get_empty = KovaStatusOk, get_with_timeout = KovaStatusOk;
    uint32_t count_after_refused_put = 99, value = 0, space_in_isr = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaMessageQueue* queue = kova_message_queue_alloc(2, sizeof(uint32_t));
            test::run_in_isr([&] {
                uint32_t v = 9;
                put_with_timeout = kova_message_queue_put(queue, &v, 5);
                count_after_refused_put = kova_message_queue_get_count(queue);
                put_null = kova_message_queue_put(queue, NULL, 0);
                put = kova_message_queue_put(queue, &v, 0);
                space_in_isr = kova_message_queue_get_space(queue);
                get_with_timeout = kova_message_queue_get(queue, &value, 1);
                get = kova_message_queue_get(queue, &value, 0);
                get_empty = kova_message_queue_get(queue, &value, 0);
            });
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(put_with_timeout, KovaStatusErrorParameter);
    EXPECT_EQ(count_after_refused_put, 0u);
    EXPECT_EQ(put_null, KovaStatusErrorParameter);
    EXPECT_EQ(put, KovaStatusOk);
    EXPECT_EQ(space_in_isr, 1u);
    EXPECT_EQ(get_with_timeout, KovaStatusErrorParameter);
    EXPECT_EQ(get, KovaStatusOk);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(get_empty, KovaStatusErrorResource);
}

TEST(MessageQueue, MaskedThreadFollowsTheInterruptRules) {
    test::Board board;
    KovaStatus put_with_timeout = KovaStatusOk, put = KovaStatusError;
    ASSERT_EQ(
        board.run([&] {
            KovaMessageQueue* queue = kova_message_queue_alloc(1, sizeof(uint32_t));
            uint32_t v = 1;
            cortex_disable_irq();
            put_with_timeout = kova_message_queue_put(queue, &v, 5);
            put = kova_message_queue_put(queue, &v, 0);
            cortex_enable_irq();
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(put_with_timeout, KovaStatusErrorParameter);
    EXPECT_EQ(put, KovaStatusOk);
}

TEST(MessageQueue, PutFromAnInterruptSwitchesToTheWokenThreadOnExit) {
    test::Board board;
    static std::vector<std::string> order;
    static KovaMessageQueue* queue;
    order.clear();
    ASSERT_EQ(
        board.run([&] {
            queue = kova_message_queue_alloc(1, sizeof(uint32_t));
            KovaThread* high = kova_thread_alloc_ex(
                "High",
                1024,
                [](void*) -> int32_t {
                    uint32_t v;
                    kova_message_queue_get(queue, &v, KovaWaitForever);
                    order.push_back("high got");
                    return 0;
                },
                NULL);
            kova_thread_set_priority(high, KovaThreadPriorityHighest);
            kova_thread_start(high); // runs at once and blocks
            test::run_in_isr([] {
                uint32_t v = 1;
                kova_message_queue_put(queue, &v, 0);
                order.push_back("isr done");
            });
            order.push_back("test resumed");
            kova_thread_join(high);
            kova_thread_free(high);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(order, (std::vector<std::string>{"isr done", "high got", "test resumed"}));
}

} // namespace
