#pragma once
// The board's power controls: resetting the microcontroller and the SiWx917 coprocessor.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Any context (the clock-security handlers use it too). Requests the microcontroller's system
// reset and does not return; backup SRAM keeps its contents.
[[noreturn]] void kova_hal_power_reset(void);
// Thread context. Resets the SiWx917, into its serial bootloader when to_dfu is true, else into
// its installed firmware. Blocks (kova_delay_ms) until the chip has left reset: 20 ms, plus
// 150 ms for the bootloader.
void kova_hal_power_reset_917(bool to_dfu);
// Any context. True unless something holds the system awake (a debugger attached).
bool kova_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
