#pragma once
// Event flags: a set of 24 bits that threads wait on for any or all of a mask. Interrupt handlers
// may set and clear (the change is made by the kernel's timer service thread).

#include <kova/core/base.h>
#include <kova/core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaEventFlag KovaEventFlag;

// Thread context ("kova_check failed" from an interrupt handler).
KovaEventFlag* kova_event_flag_alloc(void);
// Thread context. NULL, or a loop still subscribed to it: "kova_check failed".
void kova_event_flag_free(KovaEventFlag* flag);

// Every mask below must be under 0x1000000 ("kova_check failed" otherwise).

// Any context. ORs `flags` in. Thread: returns the bits after setting (waiters woken by it may
// already have cleared theirs). Interrupt handler: the setting is queued to the timer service
// thread; returns `flags`, or KovaFlagErrorResource when the request cannot be queued.
uint32_t kova_event_flag_set(KovaEventFlag* flag, uint32_t flags);
// Any context. Thread: clears and returns the bits before clearing. Interrupt handler: returns
// the current bits and queues the clearing as for set (KovaFlagErrorResource when refused).
uint32_t kova_event_flag_clear(KovaEventFlag* flag, uint32_t flags);
// Thread context ("kova_check failed" from an interrupt handler). Waits up to `timeout` ticks for
// any (KovaFlagWaitAny) or all (KovaFlagWaitAll) of `flags`, then returns the bits seen and,
// unless KovaFlagNoClear is given, clears the awaited ones. Not satisfied: KovaFlagErrorTimeout
// after a non-zero timeout, else KovaFlagErrorResource.
uint32_t
kova_event_flag_wait(KovaEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
