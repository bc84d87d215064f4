// The firmware version as board support reports it.
#include <hal/version/kova_hal_version.h>

// The board's own hardware target number: a build setting of the board, given by the build.
static constexpr uint8_t kova_hal_version_board_target = KOVA_HAL_VERSION_BOARD_TARGET;

const Version* kova_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t kova_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}

bool kova_hal_version_do_i_belong_here(void) {
    return kova_hal_version_get_hw_target() == kova_hal_version_board_target;
}
