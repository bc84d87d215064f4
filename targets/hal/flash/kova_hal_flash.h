#pragma once
// Internal flash of the microcontroller.

#ifdef __cplusplus
extern "C" {
#endif

// Thread context (board bring-up on "Init"). Its place in the order is kept for the internal
// flash driver; it has nothing to prepare yet.
void kova_hal_flash_init(void);

#ifdef __cplusplus
}
#endif
