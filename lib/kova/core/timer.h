#pragma once
// Kernel timers: callbacks run on the kernel's timer service thread ("TimersSrv", priority 2,
// below every application thread), so they run only when no application thread is ready and
// must not block. Timers live until reset.

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaTimerTypeOnce = 0,
    KovaTimerTypePeriodic = 1,
} KovaTimerType;

typedef void (*KovaTimerCallback)(void* context);

typedef struct KovaTimer KovaTimer;

// Thread context, interrupts not masked; the timer is created stopped. NULL callback or an
// unknown type: "kova_check failed".
KovaTimer* kova_timer_alloc(KovaTimerCallback callback, KovaTimerType type, void* context);
// Thread context, interrupts not masked. (Re)starts the timer to expire `ticks` from now, waiting
// for room in the timer service's command queue. KovaWaitForever ticks: "kova_check failed";
// a refused command: KovaStatusErrorResource.
KovaStatus kova_timer_start(KovaTimer* timer, uint32_t ticks);
// Thread context, interrupts not masked. A refused command: "kova_check failed".
KovaStatus kova_timer_stop(KovaTimer* timer);

#ifdef __cplusplus
}
#endif
