// Kernel glue: context queries and the hooks the kernel expects from the runtime.
#include <kova/core/kernel.h>

#include <kova/core/check.h>
#include <kova/core/memmgr.h>

#include <hal/mpu/kova_hal_mpu.h>

#include <rtos.h>

#include "cortex.h"

#define KOVA_KERNEL_IDLE_STACK_WORDS 128u
#define KOVA_KERNEL_TIMER_STACK_WORDS 256u

bool kova_kernel_is_irq(void) {
    return cortex_get_ipsr() != 0;
}

bool kova_kernel_is_started(void) {
    return rtos_scheduler_get_state() != RtosSchedulerStateNotStarted;
}

bool kova_kernel_is_irq_or_masked(void) {
    if (kova_kernel_is_irq())
        return true;
    return cortex_get_primask() != 0 && kova_kernel_is_started();
}

bool kova_kernel_is_running(void) {
    return rtos_scheduler_get_state() == RtosSchedulerStateRunning;
}

static void kova_kernel_task_memory(
    RtosStaticTask** tcb, uint32_t** stack, uint32_t* stack_words, uint32_t words) {
    *tcb = (RtosStaticTask*)memmgr_alloc_from_pool(sizeof(RtosStaticTask));
    *stack = (uint32_t*)memmgr_alloc_from_pool(words * sizeof(uint32_t));
    *stack_words = words;
}

extern "C" void
rtos_hook_get_idle_task_memory(RtosStaticTask** tcb, uint32_t** stack, uint32_t* stack_words) {
    kova_kernel_task_memory(tcb, stack, stack_words, KOVA_KERNEL_IDLE_STACK_WORDS);
}

extern "C" void
rtos_hook_get_timer_task_memory(RtosStaticTask** tcb, uint32_t** stack, uint32_t* stack_words) {
    kova_kernel_task_memory(tcb, stack, stack_words, KOVA_KERNEL_TIMER_STACK_WORDS);
}

extern "C" void rtos_hook_assert(const char* file, int line) {
    kova_crash("FreeRTOS Assert");
}

extern "C" void rtos_hook_task_switched_in(uint32_t* stack) {
    kova_hal_mpu_set_stack_protection(stack);
}

// Sleeping through idle ticks would need the tick to be stopped and caught up; the system does
// not do that, so idle time is spent in the idle task's wait for interrupt.
extern "C" void rtos_hook_tickless_idle(RtosTick ticks) {}
