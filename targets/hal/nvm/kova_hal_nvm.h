#pragma once
// The persistent record shared with the device's main firmware: 24 bytes at the start of the
// battery-backed SRAM, surviving resets (layout in kova_hal_nvm_data.h). It holds flags and the
// boot mode. It is read at every boot and rewritten only when its header is invalid (or when a
// tool or the main firmware sets a flag or the boot mode).

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalNvmFlagDebug = 0, // Debug log level, debug kept alive in Stop and Standby
    KovaHalNvmFlagDetailedFilename = 1,
    KovaHalNvmFlagStorageFormatInternal = 2,
    KovaHalNvmFlagCount = 3,
} KovaHalNvmFlag;

typedef enum {
    KovaHalNvmBootModeNormal = 0,
    KovaHalNvmBootModeUpdate = 1,
} KovaHalNvmBootMode;

// Early board bring-up (main, before the scheduler). Opens the backup domain for writing,
// reinitialises a record whose header is wrong, then applies the Debug flag: set, it keeps the
// debug interface alive in Stop and Standby and sets the log level to Debug; clear, it turns
// that off and sets the log level to Default (Info).
void kova_hal_nvm_init_early(void);
// Board bring-up on "Init". Logs "Init OK".
void kova_hal_nvm_init(void);
// Any context, after kova_hal_nvm_init_early. Zeroes the whole record, then writes the header:
// no flags, boot mode Normal.
void kova_hal_nvm_reset(void);
// Any context. Flags 32 and above read false.
bool kova_hal_nvm_is_flag_set(uint32_t flag);
// Any context.
KovaHalNvmBootMode kova_hal_nvm_get_boot_mode(void);

// For the main firmware's use and for tools and tests that prepare a record; this image itself
// never changes its flags or boot mode. Any context, after kova_hal_nvm_init_early.
// Flags 32 and above: "kova_check failed".
void kova_hal_nvm_set_flag(uint32_t flag);
void kova_hal_nvm_clear_flag(uint32_t flag);
void kova_hal_nvm_set_boot_mode(KovaHalNvmBootMode mode);

#ifdef __cplusplus
}
#endif
