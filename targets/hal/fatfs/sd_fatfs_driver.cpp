// The disk interface of the FAT layer over the card driver.
#include <hal/fatfs/sd_fatfs_driver.h>

#include <hal/sdmmc/kova_hal_sdmmc.h>

static DSTATUS sd_disk_initialize(BYTE pdrv) {
    // The storage service brings the card up before the first mount. A failed transfer marks the
    // card not alive, and the FAT layer then mounts afresh through here: bring the card up again,
    // or every later request on either volume would fail although only one block was bad.
    (void)pdrv;
    if (!kova_hal_sd_alive())
        kova_hal_sdmmc_init_card();
    return kova_hal_sd_alive() ? 0 : STA_NOINIT;
}

static DSTATUS sd_disk_status(BYTE pdrv) {
    (void)pdrv;
    return kova_hal_sd_alive() ? 0 : STA_NOINIT;
}

static DRESULT sd_disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    (void)pdrv;
    return kova_hal_sdmmc_read_blocks(buff, sector, count, SD_FATFS_TIMEOUT_MS) ? RES_OK
                                                                                : RES_ERROR;
}

static DRESULT sd_disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    (void)pdrv;
    return kova_hal_sdmmc_write_blocks(buff, sector, count, SD_FATFS_TIMEOUT_MS) ? RES_OK
                                                                                 : RES_ERROR;
}

static DRESULT sd_disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    (void)pdrv;
    if (!kova_hal_sd_alive())
        return RES_NOTRDY;
    KovaHalSdInfo info;
    kova_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK; // every write has reached the card when it returns
    case GET_SECTOR_COUNT:
        *(LBA_t*)buff = info.logical_block_count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = (WORD)info.logical_block_size;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const FatDiskDriver sd_fatfs_driver = {
    sd_disk_initialize,
    sd_disk_status,
    sd_disk_read,
    sd_disk_write,
    sd_disk_ioctl,
};
