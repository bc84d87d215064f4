#pragma once
// Start-up: the reset entry, the clock and processor reset state, and the vector table.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Top of the start-up stack (the end of RAM); entry 0 of the vector table.
extern uint32_t _estack;

// The reset entry (vector 1). Device: loads the stack pointer, runs SystemInit, copies the
// initialised data, zeroes the rest, runs the static constructors and calls main. Simulated
// board: the machine has already given the firmware fresh RAM, so SystemInit and main only.
// If main ever returned, it would never leave.
void Reset_Handler(void);
// Reset context, before any data is set up. Full access to the floating-point unit; the clock tree
// back to its reset state (multi-speed internal oscillator as system clock, every PLL and the
// external oscillator off, no clock interrupts); the vector table base at the start of RAM.
void SystemInit(void);

// Indexed by exception number.
extern void (*const kova_hal_vector_table[])(void);

#ifdef __cplusplus
}
#endif
