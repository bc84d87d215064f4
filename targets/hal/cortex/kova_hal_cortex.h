#pragma once
// Processor core set-up: the cycle counter (microsecond delays, hardware timeouts), flash
// prefetch and the instruction cache.

#ifdef __cplusplus
extern "C" {
#endif

// The core clock in cycles per microsecond (160 MHz).
#define KOVA_HAL_CORTEX_CYCLES_PER_US 160u

// Before the scheduler starts, first of the early bring-up. Starts the cycle counter and turns on
// the flash prefetch and the instruction cache in direct-mapped mode.
void kova_hal_cortex_init_early(void);

#ifdef __cplusplus
}
#endif
