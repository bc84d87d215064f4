// Misuse of the queue and synchronisation objects stops the system with its message.
#include <gtest/gtest.h>

#include <string>

#include <kova/core/event_flag.h>
#include <kova/core/message_queue.h>
#include <kova/core/mutex.h>
#include <kova/core/semaphore.h>
#include <kova/core/stream_buffer.h>
#include <kova/core/timer.h>

#include "cortex.h"
#include "board_interrupt.h"
#include "fatal_case.h"

namespace {

void nothing(void*) {}

const test::FatalCase kCases[] = {
    {"QueueNull", [] { kova_message_queue_get_count(NULL); }, "kova_check failed"},
    {"QueueZeroCount", [] { kova_message_queue_alloc(0, 4); }, "kova_check failed"},
    {"QueueZeroSize", [] { kova_message_queue_alloc(4, 0); }, "kova_check failed"},
    {"QueueAllocMasked",
     [] {
         cortex_disable_irq();
         kova_message_queue_alloc(1, 4);
     },
     "kova_check failed"},
    {"MutexBadType", [] { kova_mutex_alloc((KovaMutexType)2); }, "Fatal Error"},
    {"MutexNull", [] { kova_mutex_acquire(NULL, 0); }, "kova_check failed"},
    {"MutexAllocInInterrupt",
     [] { test::run_in_isr([] { kova_mutex_alloc(KovaMutexTypeNormal); }); },
     "kova_check failed"},
    {"SemaphoreZeroMax", [] { kova_semaphore_alloc(0, 0); }, "kova_check failed"},
    {"SemaphoreInitialAboveMax", [] { kova_semaphore_alloc(2, 3); }, "kova_check failed"},
    {"SemaphoreNull", [] { kova_semaphore_release(NULL); }, "kova_check failed"},
    {"EventFlagBitAbove23",
     [] { kova_event_flag_set(kova_event_flag_alloc(), 0x1000000); },
     "kova_check failed"},
    {"EventFlagWaitInInterrupt",
     [] {
         KovaEventFlag* flag = kova_event_flag_alloc();
         test::run_in_isr([flag] { kova_event_flag_wait(flag, 1, KovaFlagWaitAny, 0); });
     },
     "kova_check failed"},
    {"EventFlagNull", [] { kova_event_flag_clear(NULL, 1); }, "kova_check failed"},
    {"StreamBufferZeroSize", [] { kova_stream_buffer_alloc(0, 1); }, "kova_check failed"},
    {"StreamBufferNull", [] { kova_stream_buffer_bytes_available(NULL); }, "kova_check failed"},
    {"TimerStartForever",
     [] { kova_timer_start(kova_timer_alloc(nothing, KovaTimerTypeOnce, NULL), KovaWaitForever); },
     "kova_check failed"},
    {"TimerWithoutCallback",
     [] { kova_timer_alloc(NULL, KovaTimerTypeOnce, NULL); },
     "kova_check failed"},
    {"TimerStartInInterrupt",
     [] {
         KovaTimer* timer = kova_timer_alloc(nothing, KovaTimerTypeOnce, NULL);
         test::run_in_isr([timer] { kova_timer_start(timer, 1); });
     },
     "kova_check failed"},
};

class SyncFatal : public testing::TestWithParam<test::FatalCase> {};

TEST_P(SyncFatal, StopsTheSystem) {
    test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Misuse, SyncFatal, testing::ValuesIn(kCases), test::fatal_case_name);

} // namespace
