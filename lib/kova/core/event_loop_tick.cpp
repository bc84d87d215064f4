// The loop's tick: a fixed cadence that catches up after a stall instead of skipping.
#include "event_loop_internal.h"

#include <kova/core/check.h>
#include <kova/core/thread.h>

void kova_event_loop_tick_set(
    KovaEventLoop* loop, uint32_t interval, KovaEventLoopTickCallback callback, void* context) {
    kova_event_loop_check_owner(loop);
    kova_check(!callback || interval > 0);

    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = kova_get_tick();
}

void kova_event_loop_tick_start(KovaEventLoop* loop) {
    if (loop->tick.callback)
        loop->tick.prev_time = kova_get_tick();
}

void kova_event_loop_tick_check(KovaEventLoop* loop) {
    KovaEventLoopTick* tick = &loop->tick;
    if (!tick->callback)
        return;
    if (kova_get_tick() - tick->prev_time < tick->interval)
        return;
    // One interval per call: after a stall the wait time stays 0 until the tick is caught up.
    tick->prev_time += tick->interval;
    tick->callback(tick->callback_context);
}

uint32_t kova_event_loop_tick_wait_time(const KovaEventLoop* loop) {
    const KovaEventLoopTick* tick = &loop->tick;
    if (!tick->callback)
        return KovaWaitForever;
    return kova_event_loop_time_remaining(tick->prev_time, tick->interval, kova_get_tick());
}
