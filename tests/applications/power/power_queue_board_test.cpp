// Posts into the power thread's own queues: the power thread never waits on itself (a message it
// finds no room for is dropped and counted), while any other thread still waits for room.
#include <gtest/gtest.h>

#include <kova/core/thread.h>

#include "firmware_harness.h"
#include "services/power/power_service/power_i.h"
#include "services/power/power_service/power_usb_pd_i.h"

namespace {

struct Counts {
    uint32_t queued = 0;
    uint32_t dropped = 0;
    bool other_waited = false; // another thread's post waited for room and then went in
    uint32_t queued_after = 0;
};

Counts g_power, g_pd;
Power g_service;
volatile bool g_other_done = false;

int32_t other_thread(void*) {
    power_on_usb_pd_update(&g_service, 9000, 3000);
    g_other_done = true;
    return 0;
}

TEST(PowerQueue, PowerThreadDropsWhatDoesNotFitAndOtherThreadsWait) {
    test::Board board;
    g_power = {};
    g_pd = {};
    ASSERT_EQ(
        board.run([] {
            g_service = {};
            g_service.message_queue = kova_message_queue_alloc(4, sizeof(PowerMessage));
            g_service.thread = kova_thread_get_current_id();
            for (uint32_t i = 0; i < 6; i++)
                power_on_usb_pd_update(&g_service, 5000, i);
            g_power.queued = kova_message_queue_get_count(g_service.message_queue);
            g_power.dropped = g_service.dropped;

            g_other_done = false;
            KovaThread* other = kova_thread_alloc_ex("Other", 2048, other_thread, nullptr);
            kova_thread_start(other);
            kova_delay_ms(20);
            bool waited = !g_other_done;
            PowerMessage msg;
            kova_message_queue_get(g_service.message_queue, &msg, 0);
            kova_thread_join(other);
            kova_thread_free(other);
            g_power.other_waited = waited && g_other_done;
            g_power.queued_after = kova_message_queue_get_count(g_service.message_queue);

            KovaMessageQueue* queue = nullptr;
            PowerUsbPd* pd = power_usb_pd_alloc(&queue);
            for (uint32_t i = 0; i < 20; i++)
                power_usb_pd_request_power(pd, 5000, 0);
            g_pd.queued = kova_message_queue_get_count(queue);
            g_pd.dropped = pd->dropped;
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(g_power.queued, 4u);
    EXPECT_EQ(g_power.dropped, 2u);
    EXPECT_TRUE(g_power.other_waited);
    EXPECT_EQ(g_power.queued_after, 4u);
    EXPECT_EQ(g_pd.queued, 16u);
    EXPECT_EQ(g_pd.dropped, 4u);
    EXPECT_NE(board.log().find("Queue full: message dropped (2 so far)"), std::string::npos)
        << board.log();
}

} // namespace
