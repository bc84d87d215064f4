// What the SD backend needs of the board: the card driver's bring-up and identification, and the
// card as the FAT layer's disk.
#include "storage_ext_i.h"

#include <hal/fatfs/sd_fatfs_driver.h>
#include <hal/sdmmc/kova_hal_sdmmc.h>

#include <string.h>

int storage_ext_init_bsp(void) {
    return kova_hal_sdmmc_init_card() ? 0 : 1;
}

bool storage_ext_bsp_register(char prefix[STORAGE_EXT_PREFIX_SIZE]) {
    return fatfs_init(&sd_fatfs_driver, prefix);
}

void storage_ext_bsp_allow_bring_up(void) {
    sd_fatfs_allow_bring_up();
}

const FatDiskDriver* storage_ext_bsp_disk(void) {
    return &sd_fatfs_driver;
}

bool storage_ext_bsp_card_info(SDInfo* info) {
    KovaHalSdInfo card;
    if (!kova_hal_sdmmc_get_card_info(&card))
        return false;
    info->manufacturer_id = card.manufacturer_id;
    memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
    memcpy(info->product_name, card.product_name, sizeof(info->product_name));
    info->product_revision_major = card.product_revision_major;
    info->product_revision_minor = card.product_revision_minor;
    info->product_serial_number = card.product_serial_number;
    info->manufacturing_month = card.manufacturing_month;
    info->manufacturing_year = card.manufacturing_year;
    return true;
}
