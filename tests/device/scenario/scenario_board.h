#pragma once
// What the kernel scenario needs of the board it runs on: the emulated Cortex-M33 (an505/) or the
// simulated board (the host test). Everything here is called from the scenario's threads.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The crash ending loads r0..r11 with these values before it fails a check.
#define SCENARIO_REGISTER_PATTERN(n) (0xC0DE0000u + (uint32_t)(n))

// A periodic interrupt every period_ms calls isr(context) in interrupt context until stopped.
void scenario_board_timer_start(uint32_t period_ms, void (*isr)(void* context), void* context);
void scenario_board_timer_stop(void);

// Two interrupt lines the scenario raises itself: one at level 4, above the mask of the kernel's
// critical sections, and one at level 10, below it.
typedef enum {
    ScenarioIrqUrgent = 0, // level 4: its handler must not call the kernel
    ScenarioIrqKernel = 1, // level 10
} ScenarioIrq;
void scenario_board_irq_attach(ScenarioIrq irq, void (*isr)(void* context), void* context);
void scenario_board_irq_detach(ScenarioIrq irq);
// Pends the line; returns once the processor has had the chance to take it.
void scenario_board_irq_raise(ScenarioIrq irq);

// Fills every floating-point register (s0-s31 and FPSCR's rounding mode) from seed, keeps them
// live until *release becomes non-zero, and returns how many of them changed meanwhile.
uint32_t scenario_board_fpu_hold(volatile uint32_t* release, uint32_t seed);
// Overwrites every floating-point register from seed and calls during(context) with those values
// still in s16-s31 (as the calling convention allows), so that a switch inside during() leaves
// them live in this thread's context.
void scenario_board_fpu_scramble(uint32_t seed, void (*during)(void* context), void* context);

// Fails a kova_check with r0..r11 holding SCENARIO_REGISTER_PATTERN(n).
__attribute__((noreturn)) void scenario_board_crash_with_registers(void);

#ifdef __cplusplus
}
#endif
