// Stream buffers: capacity, trigger level, timeouts and interrupt use.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include <kova/core/event_loop.h>
#include <kova/core/stream_buffer.h>
#include <kova/core/thread.h>

#include "board_interrupt.h"

namespace {

TEST(StreamBuffer, SizeIsTheCapacityAndAnOversizedSendStoresWhatFits) {
    test::Board board;
    size_t sent = 0, available = 0, received = 0, again = 99;
    std::vector<uint8_t> out(600);
    ASSERT_EQ(
        board.run([&] {
            KovaStreamBuffer* stream = kova_stream_buffer_alloc(512, 1);
            uint8_t in[600];
            for (size_t i = 0; i < sizeof(in); i++)
                in[i] = (uint8_t)i;
            sent = kova_stream_buffer_send(stream, in, sizeof(in), 0);
            available = kova_stream_buffer_bytes_available(stream);
            received = kova_stream_buffer_receive(stream, out.data(), out.size(), 0);
            again = kova_stream_buffer_receive(stream, out.data(), out.size(), 0);
            kova_stream_buffer_free(stream);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(sent, 512u);
    EXPECT_EQ(available, 512u);
    EXPECT_EQ(received, 512u);
    EXPECT_EQ(again, 0u);
    for (size_t i = 0; i < 512; i++)
        ASSERT_EQ(out[i], (uint8_t)i) << i;
}

// A receiver waiting on an empty buffer with trigger level 4 sleeps through a 2-byte send and
// wakes at the send that reaches 4.
TEST(StreamBuffer, WaitingReceiverWakesAtTheTriggerLevel) {
    test::Board board;
    static KovaStreamBuffer* stream;
    size_t received = 0;
    uint32_t ticks = 0;
    ASSERT_EQ(
        board.run([&] {
            stream = kova_stream_buffer_alloc(32, 4);
            KovaThread* writer = kova_thread_alloc_ex(
                "Writer",
                1024,
                [](void*) -> int32_t {
                    const uint8_t bytes[2] = {1, 2};
                    kova_delay_tick(2);
                    kova_stream_buffer_send(stream, bytes, 2, 0);
                    kova_delay_tick(3);
                    kova_stream_buffer_send(stream, bytes, 2, 0);
                    return 0;
                },
                NULL);
            kova_thread_start(writer);
            uint8_t out[8];
            uint32_t start = kova_get_tick();
            received = kova_stream_buffer_receive(stream, out, sizeof(out), 100);
            ticks = kova_get_tick() - start;
            kova_thread_join(writer);
            kova_thread_free(writer);
            kova_stream_buffer_free(stream);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(ticks, 5u);
}

TEST(StreamBuffer, ThreadSendWaitsForRoomUpToItsTimeout) {
    test::Board board;
    size_t sent = 99;
    uint32_t ticks = 0;
    ASSERT_EQ(
        board.run([&] {
            KovaStreamBuffer* stream = kova_stream_buffer_alloc(4, 1);
            const uint8_t bytes[4] = {1, 2, 3, 4};
            kova_stream_buffer_send(stream, bytes, 4, 0);
            uint32_t start = kova_get_tick();
            sent = kova_stream_buffer_send(stream, bytes, 1, 6);
            ticks = kova_get_tick() - start;
            kova_stream_buffer_free(stream);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(ticks, 6u);
}

TEST(StreamBuffer, InterruptHandlersSendAndReceiveIgnoringTheTimeout) {
    test::Board board;
    size_t sent = 0, received = 0, empty = 99;
    uint8_t out[4] = {};
    ASSERT_EQ(
        board.run([&] {
            KovaStreamBuffer* stream = kova_stream_buffer_alloc(3, 1);
            test::run_in_isr([&] {
                const uint8_t bytes[4] = {7, 8, 9, 10};
                sent = kova_stream_buffer_send(stream, bytes, 4, KovaWaitForever);
                received = kova_stream_buffer_receive(stream, out, 4, KovaWaitForever);
                empty = kova_stream_buffer_receive(stream, out, 4, KovaWaitForever);
            });
            kova_stream_buffer_free(stream);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[2], 9);
}

struct TriggerCase {
    size_t trigger_level;
    int sends; // one byte each, a tick apart
    int notifications;
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << "trigger " << c.trigger_level << ", " << c.sends << " sends";
}

class StreamBufferTrigger : public testing::TestWithParam<TriggerCase> {};

// An edge subscriber hears every send that leaves at least the trigger level stored.
TEST_P(StreamBufferTrigger, NotifiesTheInSubscriberOnceTheLevelIsReached) {
    static TriggerCase c;
    c = GetParam();
    static KovaStreamBuffer* stream;
    static KovaEventLoop* loop;
    int notifications = 0;
    test::Board board;
    ASSERT_EQ(
        board.run([&] {
            stream = kova_stream_buffer_alloc(16, c.trigger_level);
            loop = kova_event_loop_alloc();
            kova_event_loop_subscribe_stream_buffer(
                loop,
                stream,
                (KovaEventLoopEvent)(KovaEventLoopEventIn | KovaEventLoopEventFlagEdge),
                [](void*, void* context) { (*static_cast<int*>(context))++; },
                &notifications);
            KovaThread* writer = kova_thread_alloc_ex(
                "Writer",
                1024,
                [](void*) -> int32_t {
                    const uint8_t byte = 0x5A;
                    for (int i = 0; i < c.sends; i++) {
                        kova_delay_tick(1);
                        kova_stream_buffer_send(stream, &byte, 1, 0);
                    }
                    kova_delay_tick(1);
                    kova_event_loop_stop(loop);
                    return 0;
                },
                NULL);
            kova_thread_start(writer);
            kova_event_loop_run(loop);
            kova_thread_join(writer);
            kova_thread_free(writer);
            kova_event_loop_unsubscribe(loop, stream);
            kova_event_loop_free(loop);
            kova_stream_buffer_free(stream);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(notifications, c.notifications);
}

INSTANTIATE_TEST_SUITE_P(
    Levels,
    StreamBufferTrigger,
    testing::Values(TriggerCase{1, 3, 3}, TriggerCase{4, 4, 1}, TriggerCase{4, 3, 0}));

} // namespace
