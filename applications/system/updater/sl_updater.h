#pragma once
// Installs a SiWx917 image (the radio's NWP image or the application's MCU image) through the
// chip's serial bootloader on USART2: menu dialogue, line-speed change, Kermit upload, and the
// wait for the bootloader's install result.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SlUpdater SlUpdater;

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

// Called on the thread that runs sl_updater_run.
typedef void (*SlUpdaterProgressCallback)(
    SlUpdaterProgressPhase phase, uint8_t percent, void* context);

// Thread context. Opens the record "storage" for the object's lifetime (waits until it exists).
SlUpdater* sl_updater_alloc(void);
// Thread context, the thread that allocated it; not during a run.
void sl_updater_free(SlUpdater* updater);
// Thread context; callback may be NULL (no reports).
void sl_updater_set_progress_callback(
    SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);
// Thread context. One bootloader run: true when the chip reported a successful installation.
// baud_throttle_ratio indexes the line-speed table (0: 921600 baud). Blocks for the whole run.
// A NULL updater or path, a run while one holds the UART, or a ratio above 6 stop the system.
bool sl_updater_run(
    SlUpdater* updater,
    const char* firmware_path,
    bool use_stack_image,
    uint8_t install_timeout_s,
    uint8_t baud_throttle_ratio);

#ifdef __cplusplus
}
#endif
