#pragma once
// What the Cortex-M33 port needs of the board, and the stack limit it gives each task.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The runtime's switch-in hook keeps a read-only guard of this many bytes at the start of the
// running task's stack, rounded up to this alignment (the memory protection unit's region).
#define RTOS_PORT_STACK_GUARD_ALIGN 64u
#define RTOS_PORT_STACK_GUARD_BYTES 32u

// Supplied by the board: the core clock SysTick counts, in Hz, once the scheduler starts.
uint32_t rtos_port_core_clock_hz(void);

// The PSPLIM of a task whose stack starts at `stack`: the first byte above the guard, so that a
// push running into the guard is a stack-limit fault (and never writes), while an access below
// the stack pointer that skips the limit still meets the guard.
uint32_t rtos_port_stack_limit(const uint32_t* stack);

#ifdef __cplusplus
}
#endif
