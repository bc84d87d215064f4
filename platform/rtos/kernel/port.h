#pragma once
// What the portable kernel needs of a port (the simulated CPU, or the Cortex-M33).

#include <stdbool.h>
#include <stdint.h>

struct RtosTcb;

// Nestable masking of interrupt levels RTOS_SYSCALL_INTERRUPT_LEVEL..15 from a task. Leaving the
// outermost level takes what became pending meanwhile, including a requested task switch.
void rtos_port_critical_enter(void);
void rtos_port_critical_exit(void);
uint32_t rtos_port_critical_nesting(void);
uint32_t rtos_port_mask_from_isr(void);
void rtos_port_unmask_from_isr(uint32_t previous);
bool rtos_port_in_isr(void);
// Requests a task switch; it happens as soon as interrupts of the lowest level may run (at once
// from a task outside a critical section, else when the critical section or handler ends).
void rtos_port_yield(void);
// Prepares the context of a new task so that the first switch to it calls entry(tcb).
void rtos_port_task_init(RtosTcb* tcb, void (*entry)(RtosTcb*));
// Frees the context of a task that will never run again (not the running one).
void rtos_port_task_destroy(RtosTcb* tcb);
// Starts the tick and the first task (rtos_kernel.current). Returns only on failure.
void rtos_port_start_scheduler(void);
// The idle task's wait for the next interrupt.
void rtos_port_idle_wait(void);
