#pragma once
// Timers of an event loop: one-shot or periodic callbacks run in the loop's thread, without a
// kernel timer or a thread of their own. Start, restart, stop and free only queue a request; the
// loop applies queued requests on its next iteration, in the order of their last change, and a
// start takes its time from that moment. At most one expired timer fires per iteration; timers
// due at the same tick fire in the order they were started. A periodic timer that could not
// fire for several periods fires once and stays on the grid of its start.
//
// Every call but the getters runs on the loop's owner thread; a NULL timer, another thread, or
// any request on a timer whose free is pending: "kova_check failed".

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaEventLoop KovaEventLoop;
typedef struct KovaEventLoopTimer KovaEventLoopTimer;

typedef enum {
    KovaEventLoopTimerTypeOnce = 0,
    KovaEventLoopTimerTypePeriodic = 1,
} KovaEventLoopTimerType;

typedef void (*KovaEventLoopTimerCallback)(void* context);

// Owner thread. An inactive timer; allocates it. A NULL callback or an unknown type:
// "kova_check failed".
KovaEventLoopTimer* kova_event_loop_timer_alloc(
    KovaEventLoop* loop,
    KovaEventLoopTimerCallback callback,
    KovaEventLoopTimerType type,
    void* context);
// Owner thread, never allocates. The timer expires `interval` ticks after the request is
// applied, replacing any run in progress. A periodic timer with interval 0: "kova_check failed".
void kova_event_loop_timer_start(KovaEventLoopTimer* timer, uint32_t interval);
// Owner thread, never allocates. Starts a new full period with the current interval.
void kova_event_loop_timer_restart(KovaEventLoopTimer* timer);
// Owner thread. The timer becomes inactive; it stays allocated and can be started again.
void kova_event_loop_timer_stop(KovaEventLoopTimer* timer);
// Owner thread. The timer never fires again; its memory is released when the loop applies the
// request. Every timer must be freed before its loop.
void kova_event_loop_timer_free(KovaEventLoopTimer* timer);

// Thread context; only reads (no owner check). Ticks until the current run expires, 0 once it
// has expired.
uint32_t kova_event_loop_timer_get_remaining_time(const KovaEventLoopTimer* timer);
// Thread context; only reads. The interval of the current run, not one that waits to be applied.
uint32_t kova_event_loop_timer_get_interval(const KovaEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
