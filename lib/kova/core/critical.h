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

#ifdef __cplusplus
}
#endif

// Brackets a block in one function: KOVA_CRITICAL_ENTER(); ... KOVA_CRITICAL_EXIT();
#define KOVA_CRITICAL_ENTER() __KovaCriticalInfo __kova_critical_info = __kova_critical_enter()
#define KOVA_CRITICAL_EXIT() __kova_critical_exit(__kova_critical_info)
