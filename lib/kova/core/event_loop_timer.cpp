// Event-loop timers: requests queued by the owner thread and applied by the loop, the list of
// active timers ordered by expiry, and firing.
#include "event_loop_internal.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>
#include <kova/core/thread.h>

#include <stdlib.h>

typedef enum {
    KovaEventLoopTimerRequestNone = 0,
    KovaEventLoopTimerRequestStart = 1,
    KovaEventLoopTimerRequestStop = 2,
    KovaEventLoopTimerRequestFree = 3,
} KovaEventLoopTimerRequest;

struct KovaEventLoopTimer {
    KovaEventLoop* owner;
    KovaEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;                  // of the current run
    uint32_t start_time;                // tick at which the current period began
    uint32_t next_interval;             // of the latest start, applied with its request
    KovaEventLoopListNode timer_link;   // in the active list while `active`
    KovaEventLoopListNode request_link; // in the request queue while `request` is not None
    KovaEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

static KovaEventLoopTimer* kova_event_loop_timer_of(KovaEventLoopListNode* node) {
    return KOVA_EVENT_LOOP_LIST_ENTRY(node, KovaEventLoopTimer, timer_link);
}

static uint32_t kova_event_loop_timer_remaining(const KovaEventLoopTimer* timer, uint32_t now) {
    return kova_event_loop_time_remaining(timer->start_time, timer->interval, now);
}

KovaEventLoopTimer* kova_event_loop_timer_alloc(
    KovaEventLoop* loop,
    KovaEventLoopTimerCallback callback,
    KovaEventLoopTimerType type,
    void* context) {
    kova_event_loop_check_owner(loop);
    kova_check(callback);
    kova_check(type == KovaEventLoopTimerTypeOnce || type == KovaEventLoopTimerTypePeriodic);

    KovaEventLoopTimer* timer = (KovaEventLoopTimer*)malloc(sizeof(KovaEventLoopTimer));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == KovaEventLoopTimerTypePeriodic;
    return timer;
}

// The newest request replaces an older one and goes to the back of the queue.
static void
kova_event_loop_timer_request(KovaEventLoopTimer* timer, KovaEventLoopTimerRequest request) {
    KovaEventLoop* loop = timer->owner;
    if (timer->request != KovaEventLoopTimerRequestNone) {
        kova_check(timer->request != KovaEventLoopTimerRequestFree);
        kova_event_loop_list_remove(&timer->request_link);
    }
    timer->request = request;
    kova_event_loop_list_push_back(&loop->timer_queue, &timer->request_link);
    kova_event_loop_notify(loop, KovaEventLoopFlagTimer);
}

static void kova_event_loop_timer_check_owner(const KovaEventLoopTimer* timer) {
    kova_check(timer);
    kova_event_loop_check_owner(timer->owner);
}

static void kova_event_loop_timer_request_start(KovaEventLoopTimer* timer, uint32_t interval) {
    // A periodic timer of 0 ticks would be due at every iteration and starve the loop's wait.
    kova_check(interval > 0 || !timer->periodic);
    timer->next_interval = interval;
    kova_event_loop_timer_request(timer, KovaEventLoopTimerRequestStart);
}

void kova_event_loop_timer_start(KovaEventLoopTimer* timer, uint32_t interval) {
    kova_event_loop_timer_check_owner(timer);
    kova_event_loop_timer_request_start(timer, interval);
}

void kova_event_loop_timer_restart(KovaEventLoopTimer* timer) {
    kova_event_loop_timer_check_owner(timer);
    kova_event_loop_timer_request_start(timer, timer->interval);
}

void kova_event_loop_timer_stop(KovaEventLoopTimer* timer) {
    kova_event_loop_timer_check_owner(timer);
    kova_event_loop_timer_request(timer, KovaEventLoopTimerRequestStop);
}

void kova_event_loop_timer_free(KovaEventLoopTimer* timer) {
    kova_event_loop_timer_check_owner(timer);
    kova_event_loop_timer_request(timer, KovaEventLoopTimerRequestFree);
}

uint32_t kova_event_loop_timer_get_remaining_time(const KovaEventLoopTimer* timer) {
    kova_check(timer);
    return kova_event_loop_timer_remaining(timer, kova_get_tick());
}

uint32_t kova_event_loop_timer_get_interval(const KovaEventLoopTimer* timer) {
    kova_check(timer);
    return timer->interval;
}

// After the last timer that expires no later, so equal expiries keep their start order.
static void kova_event_loop_timer_insert(KovaEventLoop* loop, KovaEventLoopTimer* timer) {
    KOVA_CRITICAL_ENTER();
    uint32_t now = kova_get_tick();
    uint32_t remaining = kova_event_loop_timer_remaining(timer, now);
    KovaEventLoopListNode* position = loop->timer_list.prev;
    while (position != &loop->timer_list &&
           kova_event_loop_timer_remaining(kova_event_loop_timer_of(position), now) > remaining) {
        position = position->prev;
    }
    kova_event_loop_list_insert_after(position, &timer->timer_link);
    KOVA_CRITICAL_EXIT();
}

void kova_event_loop_timer_apply_requests(KovaEventLoop* loop) {
    KovaEventLoopListNode* node;
    while ((node = kova_event_loop_list_front(&loop->timer_queue)) != NULL) {
        kova_event_loop_list_remove(node);
        KovaEventLoopTimer* timer =
            KOVA_EVENT_LOOP_LIST_ENTRY(node, KovaEventLoopTimer, request_link);
        if (timer->active)
            kova_event_loop_list_remove(&timer->timer_link);

        switch (timer->request) {
        case KovaEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = kova_get_tick();
            timer->request = KovaEventLoopTimerRequestNone;
            kova_event_loop_timer_insert(loop, timer);
            break;
        case KovaEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = KovaEventLoopTimerRequestNone;
            break;
        case KovaEventLoopTimerRequestFree:
            free(timer);
            break;
        default:
            kova_crash(NULL);
        }
    }
}

bool kova_event_loop_timer_fire_one(KovaEventLoop* loop) {
    KovaEventLoopListNode* node = kova_event_loop_list_front(&loop->timer_list);
    if (!node)
        return false;
    KovaEventLoopTimer* timer = kova_event_loop_timer_of(node);
    uint32_t now = kova_get_tick();
    uint32_t elapsed = now - timer->start_time;
    if (elapsed < timer->interval)
        return false;
    if (timer->request == KovaEventLoopTimerRequestFree)
        return false;

    kova_event_loop_list_remove(&timer->timer_link);
    if (timer->periodic) {
        // Missed periods are skipped, not made up: the next expiry stays on the start's grid.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        kova_event_loop_timer_insert(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

uint32_t kova_event_loop_timer_wait_time(KovaEventLoop* loop) {
    KovaEventLoopListNode* node = kova_event_loop_list_front(&loop->timer_list);
    if (!node)
        return KovaWaitForever;
    return kova_event_loop_timer_remaining(kova_event_loop_timer_of(node), kova_get_tick());
}
