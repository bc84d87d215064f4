// Misuse of event loops, their timers and tick stops the system with the expected message. Each
// case marks the log right before the faulty call, so a crash in the set-up cannot pass.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <kova/core/event_loop.h>
#include <kova/core/event_loop_tick.h>
#include <kova/core/event_loop_timer.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>

#include "board_interrupt.h"
#include "fatal_case.h"

namespace {

void nothing(void*, void*) {}

void nothing_timer(void*) {}

// Runs `body` on a thread of its own and waits for it.
void on_other_thread(void (*body)()) {
    KovaThread* thread = kova_thread_alloc_ex(
        "Other",
        2048,
        [](void* context) -> int32_t {
            reinterpret_cast<void (*)()>(context)();
            return 0;
        },
        reinterpret_cast<void*>(body));
    kova_thread_start(thread);
    kova_thread_join(thread);
}

KovaEventLoop* g_loop;
KovaMessageQueue* g_queue;
KovaEventLoopTimer* g_timer;

// A loop on the test thread with a queue subscribed for In.
void loop_with_queue() {
    g_loop = kova_event_loop_alloc();
    g_queue = kova_message_queue_alloc(1, 4);
    kova_event_loop_subscribe_message_queue(g_loop, g_queue, KovaEventLoopEventIn, nothing, NULL);
}

KovaEventLoopEvent event(uint32_t value) {
    return (KovaEventLoopEvent)value;
}

const test::FatalCase kCases[] = {
    {"SubscribeTwice",
     [] {
         loop_with_queue();
         test::misuse_follows();
         kova_event_loop_subscribe_message_queue(
             g_loop, g_queue, KovaEventLoopEventOut, nothing, NULL);
     },
     "kova_check failed"},
    {"SubscribeFromAnotherThread",
     [] {
         g_loop = kova_event_loop_alloc();
         g_queue = kova_message_queue_alloc(1, 4);
         on_other_thread([] {
             test::misuse_follows();
             kova_event_loop_subscribe_message_queue(
                 g_loop, g_queue, KovaEventLoopEventIn, nothing, NULL);
         });
     },
     "kova_check failed"},
    {"SubscribeNullLoop",
     [] {
         g_queue = kova_message_queue_alloc(1, 4);
         test::misuse_follows();
         kova_event_loop_subscribe_message_queue(
             NULL, g_queue, KovaEventLoopEventIn, nothing, NULL);
     },
     "kova_check failed"},
    {"SubscribeNullObject",
     [] {
         g_loop = kova_event_loop_alloc();
         test::misuse_follows();
         kova_event_loop_subscribe_message_queue(g_loop, NULL, KovaEventLoopEventIn, nothing, NULL);
     },
     "kova_check failed"},
    {"SubscribeNullCallback",
     [] {
         g_loop = kova_event_loop_alloc();
         g_queue = kova_message_queue_alloc(1, 4);
         test::misuse_follows();
         kova_event_loop_subscribe_message_queue(g_loop, g_queue, KovaEventLoopEventIn, NULL, NULL);
     },
     "kova_check failed"},
    {"SubscribeNullContract",
     [] {
         g_loop = kova_event_loop_alloc();
         g_queue = kova_message_queue_alloc(1, 4);
         test::misuse_follows();
         kova_event_loop_object_subscribe(
             g_loop, g_queue, NULL, KovaEventLoopEventIn, nothing, NULL);
     },
     "kova_assert failed"},
    {"SubscribeWithoutDirection",
     [] {
         g_loop = kova_event_loop_alloc();
         g_queue = kova_message_queue_alloc(1, 4);
         test::misuse_follows();
         kova_event_loop_subscribe_message_queue(
             g_loop, g_queue, KovaEventLoopEventFlagEdge, nothing, NULL);
     },
     "Fatal Error"},
    {"SubscribeBothDirections",
     [] {
         g_loop = kova_event_loop_alloc();
         g_queue = kova_message_queue_alloc(1, 4);
         test::misuse_follows();
         kova_event_loop_subscribe_message_queue(
             g_loop, g_queue, KovaEventLoopEventMask, nothing, NULL);
     },
     "Fatal Error"},
    {"InLinkTakenByAnotherLoop",
     [] {
         loop_with_queue();
         on_other_thread([] {
             KovaEventLoop* other = kova_event_loop_alloc();
             test::misuse_follows();
             kova_event_loop_subscribe_message_queue(
                 other, g_queue, KovaEventLoopEventIn, nothing, NULL);
         });
     },
     "kova_check failed"},
    {"UnsubscribeNotSubscribed",
     [] {
         g_loop = kova_event_loop_alloc();
         g_queue = kova_message_queue_alloc(1, 4);
         test::misuse_follows();
         kova_event_loop_unsubscribe(g_loop, g_queue);
     },
     "kova_check failed"},
    {"UnsubscribeTwice",
     [] {
         loop_with_queue();
         kova_event_loop_unsubscribe(g_loop, g_queue);
         test::misuse_follows();
         kova_event_loop_unsubscribe(g_loop, g_queue);
     },
     "kova_check failed"},
    {"UnsubscribeFromAnotherLoop",
     [] {
         loop_with_queue();
         on_other_thread([] {
             KovaEventLoop* other = kova_event_loop_alloc();
             test::misuse_follows();
             kova_event_loop_unsubscribe(other, g_queue);
         });
     },
     "kova_check failed"},
    {"UnsubscribeFromAnotherThread",
     [] {
         loop_with_queue();
         on_other_thread([] {
             test::misuse_follows();
             kova_event_loop_unsubscribe(g_loop, g_queue);
         });
     },
     "kova_check failed"},
    {"FreeWhileRunning",
     [] {
         g_loop = kova_event_loop_alloc();
         g_timer = kova_event_loop_timer_alloc(
             g_loop,
             [](void*) {
                 test::misuse_follows();
                 kova_event_loop_free(g_loop);
             },
             KovaEventLoopTimerTypeOnce,
             NULL);
         kova_event_loop_timer_start(g_timer, 1);
         kova_event_loop_run(g_loop);
     },
     "kova_check failed"},
    {"FreeWithActiveTimer",
     [] {
         g_loop = kova_event_loop_alloc();
         kova_event_loop_timer_start(
             kova_event_loop_timer_alloc(g_loop, nothing_timer, KovaEventLoopTimerTypeOnce, NULL),
             10);
         test::misuse_follows();
         kova_event_loop_free(g_loop);
     },
     "kova_check failed"},
    {"FreeWithSubscribedObject",
     [] {
         loop_with_queue();
         test::misuse_follows();
         kova_event_loop_free(g_loop);
     },
     "kova_check failed"},
    {"FreeFromAnotherThread",
     [] {
         g_loop = kova_event_loop_alloc();
         on_other_thread([] {
             test::misuse_follows();
             kova_event_loop_free(g_loop);
         });
     },
     "kova_check failed"},
    {"RunFromAnotherThread",
     [] {
         g_loop = kova_event_loop_alloc();
         on_other_thread([] {
             test::misuse_follows();
             kova_event_loop_run(g_loop);
         });
     },
     "kova_check failed"},
    {"RunFromItsOwnCallback",
     [] {
         g_loop = kova_event_loop_alloc();
         g_timer = kova_event_loop_timer_alloc(
             g_loop,
             [](void*) {
                 test::misuse_follows();
                 kova_event_loop_run(g_loop);
             },
             KovaEventLoopTimerTypeOnce,
             NULL);
         kova_event_loop_timer_start(g_timer, 1);
         kova_event_loop_run(g_loop);
     },
     "kova_check failed"},
    {"NullCustomCallback",
     [] {
         g_loop = kova_event_loop_alloc();
         test::misuse_follows();
         kova_event_loop_set_custom_event_callback(g_loop, NULL, NULL);
     },
     "kova_check failed"},
    {"CustomEventOnNullLoop",
     [] {
         test::misuse_follows();
         kova_event_loop_set_custom_event(NULL, 1);
     },
     "kova_check failed"},
    {"StopNullLoop",
     [] {
         test::misuse_follows();
         test::run_in_isr([] { kova_event_loop_stop(NULL); });
     },
     "kova_check failed"},
    {"PendNullCallback",
     [] {
         g_loop = kova_event_loop_alloc();
         test::misuse_follows();
         kova_event_loop_pend_callback(g_loop, NULL, NULL);
     },
     "kova_check failed"},
    {"TimerNullCallback",
     [] {
         g_loop = kova_event_loop_alloc();
         test::misuse_follows();
         kova_event_loop_timer_alloc(g_loop, NULL, KovaEventLoopTimerTypeOnce, NULL);
     },
     "kova_check failed"},
    {"TimerUnknownType",
     [] {
         g_loop = kova_event_loop_alloc();
         test::misuse_follows();
         kova_event_loop_timer_alloc(g_loop, nothing_timer, (KovaEventLoopTimerType)2, NULL);
     },
     "kova_check failed"},
    {"TimerAllocFromAnotherThread",
     [] {
         g_loop = kova_event_loop_alloc();
         on_other_thread([] {
             test::misuse_follows();
             kova_event_loop_timer_alloc(g_loop, nothing_timer, KovaEventLoopTimerTypeOnce, NULL);
         });
     },
     "kova_check failed"},
    {"TimerStartFromAnotherThread",
     [] {
         g_loop = kova_event_loop_alloc();
         g_timer =
             kova_event_loop_timer_alloc(g_loop, nothing_timer, KovaEventLoopTimerTypeOnce, NULL);
         on_other_thread([] {
             test::misuse_follows();
             kova_event_loop_timer_start(g_timer, 5);
         });
     },
     "kova_check failed"},
    {"TimerStartAfterFree",
     [] {
         g_loop = kova_event_loop_alloc();
         g_timer =
             kova_event_loop_timer_alloc(g_loop, nothing_timer, KovaEventLoopTimerTypeOnce, NULL);
         kova_event_loop_timer_free(g_timer);
         test::misuse_follows();
         kova_event_loop_timer_start(g_timer, 5);
     },
     "kova_check failed"},
    {"TimerRestartAfterFree",
     [] {
         g_loop = kova_event_loop_alloc();
         g_timer =
             kova_event_loop_timer_alloc(g_loop, nothing_timer, KovaEventLoopTimerTypeOnce, NULL);
         kova_event_loop_timer_start(g_timer, 5);
         kova_event_loop_timer_free(g_timer);
         test::misuse_follows();
         kova_event_loop_timer_restart(g_timer);
     },
     "kova_check failed"},
    {"TimerFreedTwice",
     [] {
         g_loop = kova_event_loop_alloc();
         g_timer =
             kova_event_loop_timer_alloc(g_loop, nothing_timer, KovaEventLoopTimerTypeOnce, NULL);
         kova_event_loop_timer_free(g_timer);
         test::misuse_follows();
         kova_event_loop_timer_free(g_timer);
     },
     "kova_check failed"},
    {"TimerStartNull",
     [] {
         test::misuse_follows();
         kova_event_loop_timer_start(NULL, 5);
     },
     "kova_check failed"},
    {"TimerRemainingNull",
     [] {
         test::misuse_follows();
         kova_event_loop_timer_get_remaining_time(NULL);
     },
     "kova_check failed"},
    {"PeriodicTimerOfZeroTicks",
     [] {
         g_loop = kova_event_loop_alloc();
         g_timer = kova_event_loop_timer_alloc(
             g_loop, nothing_timer, KovaEventLoopTimerTypePeriodic, NULL);
         test::misuse_follows();
         kova_event_loop_timer_start(g_timer, 0);
     },
     "kova_check failed"},
    {"TickOfZeroTicks",
     [] {
         g_loop = kova_event_loop_alloc();
         test::misuse_follows();
         kova_event_loop_tick_set(g_loop, 0, nothing_timer, NULL);
     },
     "kova_check failed"},
    {"TickFromAnotherThread",
     [] {
         g_loop = kova_event_loop_alloc();
         on_other_thread([] {
             test::misuse_follows();
             kova_event_loop_tick_set(g_loop, 10, nothing_timer, NULL);
         });
     },
     "kova_check failed"},
    {"LinkNotifyNull",
     [] {
         test::misuse_follows();
         test::run_in_isr([] { kova_event_loop_link_notify(NULL, KovaEventLoopEventIn); });
     },
     "kova_assert failed"},
    {"LinkNotifyWithoutDirection",
     [] {
         static KovaEventLoopLink link = {};
         test::misuse_follows();
         kova_event_loop_link_notify(&link, event(KovaEventLoopEventIn | KovaEventLoopEventOut));
     },
     "Fatal Error"},
    {"LevelOfAnUnknownDirection",
     [] {
         g_queue = kova_message_queue_alloc(1, 4);
         test::misuse_follows();
         kova_message_queue_event_loop_contract.get_level(g_queue, event(0));
     },
     "Fatal Error"},
    {"LinkOfNullObject",
     [] {
         test::misuse_follows();
         kova_semaphore_event_loop_contract.get_link(NULL);
     },
     "kova_assert failed"},
};

class EventLoopFatal : public testing::TestWithParam<test::FatalCase> {};

TEST_P(EventLoopFatal, StopsWithItsMessage) {
    test::expect_crash(GetParam(), test::Marked::Yes);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopFatal, testing::ValuesIn(kCases), test::fatal_case_name);

} // namespace
