#pragma once
// The OS layer of the board: the kernel's tick.

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Logs "Init OK" under "KovaHalOs".
void kova_hal_os_init(void);
// The SysTick exception: hands the tick to the kernel once the scheduler has started.
void SysTick_Handler(void);

#ifdef __cplusplus
}
#endif
