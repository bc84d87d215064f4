#pragma once
// Simulated board: the CPU model serves every intrinsic.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
uint32_t cortex_get_ipsr(void); // active exception number, 0 in thread mode
uint32_t cortex_get_primask(void);
void cortex_disable_irq(void);
void cortex_enable_irq(void);
uint32_t cortex_get_basepri(void);
void cortex_set_basepri(uint32_t value);
void cortex_dsb(void);
void cortex_dmb(void);
void cortex_isb(void);
void cortex_wfi(void);
void cortex_bkpt(void);
void cortex_nop(void);
// Loads the main stack pointer, selects it (CONTROL = 0: privileged, main stack, no floating-point
// context) and branches to another program's entry; does not return.
[[noreturn]] void cortex_start_program(uint32_t msp, uint32_t entry);
// A polled time limit has this many cycles left (0: it has run out). A loop that polls unchanged
// registers between two such calls lets the simulated CPU skip ahead to the next event, never
// past this limit.
void cortex_deadline_polled(uint64_t remaining_cycles);
#ifdef __cplusplus
}
#endif
