#pragma once
// The tick of an event loop: one callback at a fixed interval, run in the loop's thread between
// event callbacks, in iterations in which no timer fired. After a stall it catches up: it is
// called once per iteration until it is back within one interval of now. A run starts a new
// period, so the first tick of a run comes one full interval after it began.

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaEventLoop KovaEventLoop;

typedef void (*KovaEventLoopTickCallback)(void* context);

// Owner thread. Sets or replaces the tick and starts its period now. A NULL callback removes it;
// a callback with interval 0, a NULL loop or another thread: "kova_check failed".
void kova_event_loop_tick_set(
    KovaEventLoop* loop, uint32_t interval, KovaEventLoopTickCallback callback, void* context);

#ifdef __cplusplus
}
#endif
