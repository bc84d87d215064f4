#pragma once
// A run of the kernel and the runtime that logs what it sees, the same on every board: threads at
// several priorities, a queue, delays, a mutex lending its holder a waiter's priority, a timer
// interrupt releasing a semaphore, a critical section that masks only the kernel's interrupt
// levels, floating-point registers across switches, then an ending that stops the system.

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KernelScenarioEndCrash = 0,    // a failed check with known registers
    KernelScenarioEndOverflow = 1, // a thread runs off the end of its stack
} KernelScenarioEnd;

// Runs on a thread of Normal priority with 8 KiB of stack; never returns.
__attribute__((noreturn)) void kernel_scenario_run(KernelScenarioEnd end);

#ifdef __cplusplus
}
#endif
