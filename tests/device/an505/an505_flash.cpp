// The internal flash's geometry, which the DfuSe walk asks for. The device's own reads the part's
// factory flash-size word, at an address this machine does not decode (a BusFault); the AN505 has
// no such flash, so its geometry is that of the device's 4096 KB part, as the simulated board's
// flash has it by default.
#include <hal/flash/kova_hal_flash.h>

#include "flash.h"

uint32_t kova_hal_flash_get_page_size(void) {
    return FLASH_PAGE_SIZE;
}

uint32_t kova_hal_flash_get_base(void) {
    return FLASH_MAIN_BASE;
}

uint32_t kova_hal_flash_get_free_end_address(void) {
    return FLASH_MAIN_BASE + FLASH_MAIN_SIZE_MAX;
}
