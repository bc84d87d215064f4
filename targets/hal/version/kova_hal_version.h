#pragma once
// The board's view of the firmware version record. Any context.

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

// The image's record (version_get()).
const Version* kova_hal_version_get_firmware_version(void);
// The hardware target the image was built for (the record's target).
uint8_t kova_hal_version_get_hw_target(void);
// True exactly when the image was built for this board: the record's target equals the board's
// own target number.
bool kova_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
