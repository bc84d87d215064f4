// The loop itself: binding to its thread, the run cycle, stop, the signal hook and freeing.
#include "event_loop_internal.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>
#include <kova/core/kernel.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>

#include <rtos.h>
#include <stdlib.h>

#define TAG "KovaEventLoop"

void kova_event_loop_check_owner(const KovaEventLoop* loop) {
    kova_check(loop);
    kova_check(loop->thread_id == kova_thread_get_current_id());
}

void kova_event_loop_notify(KovaEventLoop* loop, uint32_t flags) {
    RtosTask* task = (RtosTask*)loop->thread_id;
    if (kova_kernel_is_irq_or_masked()) {
        bool yield = false;
        rtos_task_notify_from_isr(
            task, KOVA_EVENT_LOOP_NOTIFY_SLOT, flags, RtosNotifyActionSetBits, NULL, &yield);
        rtos_yield_from_isr(yield);
    } else {
        rtos_task_notify(task, KOVA_EVENT_LOOP_NOTIFY_SLOT, flags, RtosNotifyActionSetBits, NULL);
    }
}

KovaEventLoop* kova_event_loop_alloc(void) {
    KovaEventLoop* loop = (KovaEventLoop*)malloc(sizeof(KovaEventLoop));
    loop->thread_id = kova_thread_get_current_id();
    loop->state = KovaEventLoopStateStopped;
    kova_event_loop_list_init(&loop->waiting_list);
    kova_event_loop_list_init(&loop->timer_list);
    kova_event_loop_list_init(&loop->timer_queue);

    // Bits left by an earlier loop of this thread must not wake this one.
    rtos_task_notify_clear_state(NULL, KOVA_EVENT_LOOP_NOTIFY_SLOT);
    rtos_task_notify_clear_bits(NULL, KOVA_EVENT_LOOP_NOTIFY_SLOT, 0xFFFFFFFFu);
    return loop;
}

void kova_event_loop_free(KovaEventLoop* loop) {
    kova_event_loop_check_owner(loop);
    kova_check(loop->state == KovaEventLoopStateStopped);

    kova_event_loop_timer_apply_requests(loop);
    kova_check(kova_event_loop_list_is_empty(&loop->timer_list));
    kova_check(kova_event_loop_list_is_empty(&loop->waiting_list));
    // A subscribed object would keep a link to an item that no longer has a loop.
    kova_check(loop->tree == NULL);
    kova_event_loop_pending_discard(loop);

    uint32_t flags = 0;
    if (rtos_task_notify_wait(KOVA_EVENT_LOOP_NOTIFY_SLOT, 0, KovaEventLoopFlagAll, &flags, 0) &&
        (flags & KovaEventLoopFlagAll)) {
        kova_log_print_format(
            KovaLogLevelDebug,
            TAG,
            "Some events were not processed: 0x%lx",
            (unsigned long)(flags & KovaEventLoopFlagAll));
    }
    free(loop);
}

// A stop drops the other bits of its wake; work they announced is still queued, so the next run
// announces it again instead of leaving it stranded.
static void kova_event_loop_rearm(KovaEventLoop* loop) {
    uint32_t flags = 0;
    KOVA_CRITICAL_ENTER();
    if (!kova_event_loop_list_is_empty(&loop->waiting_list))
        flags |= KovaEventLoopFlagEvent;
    if (kova_event_loop_custom_is_due(loop))
        flags |= KovaEventLoopFlagCustom;
    KOVA_CRITICAL_EXIT();
    if (!kova_event_loop_list_is_empty(&loop->timer_queue))
        flags |= KovaEventLoopFlagTimer;
    if (loop->pending_queue.head)
        flags |= KovaEventLoopFlagPending;
    if (flags)
        kova_event_loop_notify(loop, flags);
}

static uint32_t kova_event_loop_wait_time(KovaEventLoop* loop) {
    uint32_t timer = kova_event_loop_timer_wait_time(loop);
    uint32_t tick = kova_event_loop_tick_wait_time(loop);
    return timer < tick ? timer : tick;
}

// Handles one wake's bits; false when the loop must stop.
static bool kova_event_loop_process_flags(KovaEventLoop* loop, uint32_t flags) {
    if (flags & KovaEventLoopFlagStop)
        return false;
    if (flags & KovaEventLoopFlagEvent)
        kova_event_loop_serve_waiting(loop);
    if (flags & KovaEventLoopFlagTimer)
        kova_event_loop_timer_apply_requests(loop);
    if (flags & KovaEventLoopFlagPending)
        kova_event_loop_pending_run(loop);
    if (flags & KovaEventLoopFlagCustom)
        kova_event_loop_custom_deliver(loop);
    return true;
}

void kova_event_loop_run(KovaEventLoop* loop) {
    kova_event_loop_check_owner(loop);
    // A run from inside one of the loop's own callbacks would serve items under its feet.
    kova_check(loop->state == KovaEventLoopStateStopped);

    KovaThread* thread = kova_thread_get_current();
    if (thread && !kova_thread_get_signal_callback(thread)) {
        kova_thread_set_signal_callback(thread, kova_event_loop_signal_callback, loop);
    }

    kova_event_loop_tick_start(loop);
    loop->state = KovaEventLoopStateRunning;
    kova_event_loop_rearm(loop);

    for (;;) {
        uint32_t flags = 0;
        if (rtos_task_notify_wait(
                KOVA_EVENT_LOOP_NOTIFY_SLOT,
                0,
                KovaEventLoopFlagAll,
                &flags,
                kova_event_loop_wait_time(loop))) {
            if (!kova_event_loop_process_flags(loop, flags))
                break;
        }
        if (!kova_event_loop_timer_fire_one(loop))
            kova_event_loop_tick_check(loop);
    }

    loop->state = KovaEventLoopStateStopped;
    if (thread && kova_thread_get_signal_callback(thread) == kova_event_loop_signal_callback) {
        kova_thread_set_signal_callback(thread, NULL, NULL);
    }
}

void kova_event_loop_stop(KovaEventLoop* loop) {
    kova_check(loop);
    kova_event_loop_notify(loop, KovaEventLoopFlagStop);
}

bool kova_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    if (signal != KovaSignalExit)
        return false;
    kova_event_loop_stop((KovaEventLoop*)context);
    return true;
}
