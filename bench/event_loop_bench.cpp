// Figures for event loops on the simulated board (printed, never judged): the wall cost of one
// served item and of one fired timer, and how fast virtual time runs for a loop that serves 100
// periodic timers.
#include <chrono>
#include <cstdio>

#include <kova/core/event_loop.h>
#include <kova/core/event_loop_timer.h>
#include <kova/core/message_queue.h>
#include <kova/core/thread.h>

#include "board_figure.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Figure;
using bench::measure;

constexpr uint32_t kServes = 200000;
uint32_t g_count;

// A queue that is never empty: every call takes the message and puts it back, so the item is
// served again behind itself on every wake (take, call, level query, queue again).
void serve_loop() {
    KovaEventLoop* loop = kova_event_loop_alloc();
    KovaMessageQueue* queue = kova_message_queue_alloc(1, sizeof(uint32_t));
    uint32_t value = 0;
    kova_message_queue_put(queue, &value, 0);
    g_count = 0;
    kova_event_loop_subscribe_message_queue(
        loop,
        queue,
        KovaEventLoopEventIn,
        [](void* object, void* context) {
            KovaMessageQueue* q = static_cast<KovaMessageQueue*>(object);
            uint32_t v;
            kova_message_queue_get(q, &v, 0);
            kova_message_queue_put(q, &v, 0);
            if (++g_count == kServes)
                kova_event_loop_stop(static_cast<KovaEventLoop*>(context));
        },
        loop);
    kova_event_loop_run(loop);
    kova_event_loop_unsubscribe(loop, queue);
    kova_event_loop_free(loop);
}

KovaMessageQueue* g_queue;

int32_t producer(void*) {
    for (uint32_t i = 0; i < kServes; i++)
        kova_message_queue_put(g_queue, &i, KovaWaitForever);
    return 0;
}

// A less urgent producer thread: every put wakes the loop thread, which takes the message and
// blocks again (two task switches per message).
void producer_loop() {
    KovaEventLoop* loop = kova_event_loop_alloc();
    g_queue = kova_message_queue_alloc(1, sizeof(uint32_t));
    g_count = 0;
    kova_event_loop_subscribe_message_queue(
        loop,
        g_queue,
        KovaEventLoopEventIn,
        [](void* object, void* context) {
            uint32_t v;
            kova_message_queue_get(static_cast<KovaMessageQueue*>(object), &v, 0);
            if (++g_count == kServes)
                kova_event_loop_stop(static_cast<KovaEventLoop*>(context));
        },
        loop);
    KovaThread* thread = kova_thread_alloc_ex("Producer", 2048, producer, NULL);
    kova_thread_set_priority(thread, KovaThreadPriorityLow);
    kova_thread_start(thread);
    kova_event_loop_run(loop);
    kova_thread_join(thread);
    kova_thread_free(thread);
    kova_event_loop_unsubscribe(loop, g_queue);
    kova_event_loop_free(loop);
}

constexpr uint32_t kFires = 200000;

struct Refire {
    KovaEventLoop* loop;
    KovaEventLoopTimer* timer;
};

// A one-shot timer of 0 ticks started again from its own callback: one request applied and one
// timer fired per iteration, no virtual time passing.
void timer_loop() {
    static Refire refire;
    refire.loop = kova_event_loop_alloc();
    g_count = 0;
    refire.timer = kova_event_loop_timer_alloc(
        refire.loop,
        [](void*) {
            if (++g_count == kFires) {
                kova_event_loop_stop(refire.loop);
            } else {
                kova_event_loop_timer_start(refire.timer, 0);
            }
        },
        KovaEventLoopTimerTypeOnce,
        NULL);
    kova_event_loop_timer_start(refire.timer, 0);
    kova_event_loop_run(refire.loop);
    kova_event_loop_timer_free(refire.timer);
    kova_event_loop_free(refire.loop);
}

constexpr uint32_t kPeriodicTimers = 100;
constexpr uint32_t kVirtualSeconds = 600;
uint64_t g_fired;
uint32_t g_base_interval;

// 100 periodic timers of g_base_interval to g_base_interval + 99 ticks for 600 virtual seconds.
void hundred_timers() {
    KovaEventLoop* loop = kova_event_loop_alloc();
    KovaEventLoopTimer* timers[kPeriodicTimers];
    g_fired = 0;
    for (uint32_t i = 0; i < kPeriodicTimers; i++) {
        timers[i] = kova_event_loop_timer_alloc(
            loop, [](void*) { g_fired++; }, KovaEventLoopTimerTypePeriodic, NULL);
        kova_event_loop_timer_start(timers[i], g_base_interval + i);
    }
    KovaEventLoopTimer* stop = kova_event_loop_timer_alloc(
        loop,
        [](void* context) { kova_event_loop_stop(static_cast<KovaEventLoop*>(context)); },
        KovaEventLoopTimerTypeOnce,
        loop);
    kova_event_loop_timer_start(stop, kVirtualSeconds * 1000);
    kova_event_loop_run(loop);
    for (KovaEventLoopTimer* timer : timers)
        kova_event_loop_timer_free(timer);
    kova_event_loop_timer_free(stop);
    kova_event_loop_free(loop);
}

void print_per_item(const char* what, const Figure& figure, uint32_t count) {
    std::printf(
        "%s: %.2f us wall, %.2f us virtual\n",
        what,
        figure.wall_s / count * 1e6,
        figure.virtual_s / count * 1e6);
}

} // namespace

int main() {
    print_per_item(
        "served item (queue kept ready, get + put in the callback)", measure(serve_loop), kServes);
    print_per_item(
        "served item put by another thread (put, wake, serve, get, two task switches)",
        measure(producer_loop),
        kServes);
    print_per_item(
        "fired timer (start request applied, fired, started again)", measure(timer_loop), kFires);

    for (uint32_t base : {10u, 1000u}) {
        g_base_interval = base;
        Figure figure = measure(hundred_timers);
        std::printf(
            "loop with %u periodic timers of %u..%u ticks: %.0f virtual s per wall s (%.0f virtual "
            "s in %.3f wall s, %llu timers fired, %.2f us wall per fire)\n",
            kPeriodicTimers,
            base,
            base + kPeriodicTimers - 1,
            figure.virtual_s / figure.wall_s,
            figure.virtual_s,
            figure.wall_s,
            (unsigned long long)g_fired,
            figure.wall_s / g_fired * 1e6);
    }
    return 0;
}
