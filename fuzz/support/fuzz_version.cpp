// The board's hardware target number under the fuzzers.
#include <hal/version/kova_hal_version.h>

uint8_t kova_hal_version_get_hw_target(void) {
    return 7;
}
