#pragma once
// Pin resources of the board.

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Clocks every GPIO port, so that any driver can
// configure its pins.
void kova_hal_resources_init_early(void);

#ifdef __cplusplus
}
#endif
