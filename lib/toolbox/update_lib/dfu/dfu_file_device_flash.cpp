// This device's flash as the DfuSe walk sees it.
#include "dfu_file.h"

#include <hal/flash/kova_hal_flash.h>

DfuFlashArea dfu_file_device_flash(void) {
    DfuFlashArea flash = {
        .base = kova_hal_flash_get_base(),
        .end = kova_hal_flash_get_free_end_address(),
        .page_size = kova_hal_flash_get_page_size(),
    };
    return flash;
}

bool dfu_file_device_admits(uint32_t address) {
    DfuFlashArea flash = dfu_file_device_flash();
    return dfu_file_flash_admits(&flash, address);
}
