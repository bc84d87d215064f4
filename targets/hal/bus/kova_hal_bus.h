#pragma once
// Bus clocks of the peripherals every board needs from the start.

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Enables the system configuration controller's
// clock (the interrupt set-up programs it).
void kova_hal_bus_init_early(void);

#ifdef __cplusplus
}
#endif
