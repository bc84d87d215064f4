#pragma once
// Critical sections usable from threads, interrupt handlers and before the scheduler starts.
//
// Once the scheduler runs a critical section masks interrupt levels 5..15 only: handlers at levels
// 0..4 keep running and must not use any queue or synchronisation call. Sections nest; each exit
// must get the record its enter returned.

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;       // interrupt mask to restore (interrupt-context sections)
    bool from_isr;       // entered in a handler or with all interrupts already disabled
    bool kernel_running; // the scheduler had started at entry
} __KovaCriticalInfo;

// Any context.
__KovaCriticalInfo __kova_critical_enter(void);
// Any context; undoes exactly what the matching enter did.
void __kova_critical_exit(__KovaCriticalInfo info);

// A critical section for work that keeps interrupts masked for longer than a tick (flash erase
// and programming). The tick interrupt stays pending meanwhile and delivers one tick however many
// passed, so the exit steps the kernel's tick by the others, measured on the cycle counter as a
// tickless idle measures its sleep: time-outs, log stamps and periods stay true. Not for nesting
// inside another such section (the outer one would count the inner one's ticks again).
typedef struct {
    __KovaCriticalInfo critical;
    uint32_t start_cycles; // the cycle counter as the mask went up
    uint32_t start_phase;  // cycles of the tick period then already gone
    bool tick_pending;     // a tick was already waiting then
} __KovaCriticalTimedInfo;

// Any context, like __kova_critical_enter.
__KovaCriticalTimedInfo __kova_critical_timed_enter(void);
// Any context; steps the tick (scheduler started) and undoes exactly what the enter did.
void __kova_critical_timed_exit(__KovaCriticalTimedInfo info);

#ifdef __cplusplus
}
#endif

// Brackets a block in one function: KOVA_CRITICAL_ENTER(); ... KOVA_CRITICAL_EXIT();
#define KOVA_CRITICAL_ENTER() __KovaCriticalInfo __kova_critical_info = __kova_critical_enter()
#define KOVA_CRITICAL_EXIT() __kova_critical_exit(__kova_critical_info)
// The same for the timed section: KOVA_CRITICAL_TIMED_ENTER(); ... KOVA_CRITICAL_TIMED_EXIT();
#define KOVA_CRITICAL_TIMED_ENTER()                                                                \
    __KovaCriticalTimedInfo __kova_critical_timed_info = __kova_critical_timed_enter()
#define KOVA_CRITICAL_TIMED_EXIT() __kova_critical_timed_exit(__kova_critical_timed_info)
