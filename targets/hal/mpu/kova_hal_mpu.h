#pragma once
// Memory protection: a no-access region over the first megabyte of the address space (catches
// NULL-pointer accesses) and a read-only guard at the bottom of the running thread's stack.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Thread context (board bring-up on "Init"). Sets up the regions and turns the MPU on; logs
// "Init OK" under "MPU".
void kova_hal_mpu_init(void);
// Kernel task switch (any context). Moves the 32-byte read-only guard to the stack that starts
// at `stack`, rounded up to a multiple of 64 bytes.
void kova_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
