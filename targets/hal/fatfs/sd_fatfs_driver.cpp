// The disk interface of the FAT layer over the card driver.
#include <hal/fatfs/sd_fatfs_driver.h>

#include <hal/sdmmc/kova_hal_sdmmc.h>

#include <stdint.h>

// Set when a bring-up failed: a card that has stopped answering costs one bring-up (135 ms of
// supply wait and a handful of error lines), not one on every request the FAT layer tries to
// mount the volume for; sd_fatfs_allow_bring_up() clears it.
static bool sd_disk_given_up;

void sd_fatfs_allow_bring_up(void) {
    sd_disk_given_up = false;
}

// Whether the card is alive, bringing it up again when a failed transfer marked it not alive.
static bool sd_disk_bring_up(void) {
    if (kova_hal_sd_alive())
        return true;
    if (sd_disk_given_up)
        return false;
    sd_disk_given_up = !kova_hal_sdmmc_init_card();
    return !sd_disk_given_up;
}

static DSTATUS sd_disk_initialize(BYTE pdrv) {
    // The storage service brings the card up before the first mount. A failed transfer that its
    // second try did not mend leaves the card not alive, and the FAT layer then mounts afresh
    // through here: one bad block must not end the service of both volumes.
    (void)pdrv;
    return sd_disk_bring_up() ? 0 : STA_NOINIT;
}

static DSTATUS sd_disk_status(BYTE pdrv) {
    (void)pdrv;
    return kova_hal_sd_alive() ? 0 : STA_NOINIT;
}

static bool sd_disk_move(bool write, BYTE* buff, LBA_t sector, UINT count) {
    return write ? kova_hal_sdmmc_write_blocks(buff, sector, count, SD_FATFS_TIMEOUT_MS)
                 : kova_hal_sdmmc_read_blocks(buff, sector, count, SD_FATFS_TIMEOUT_MS);
}

// A failed transfer marks the card not alive until its next bring-up. A passing fault (a lost or
// damaged response, a block damaged on the bus) then costs a bring-up and a second try rather
// than the request and every handle open on the card, which the FAT layer's fresh mount would
// invalidate. Writing the blocks again is harmless: the same data goes to the same place. A card
// that was not up before the transfer is left alone.
static DRESULT sd_disk_transfer(bool write, BYTE* buff, LBA_t sector, UINT count) {
    bool was_alive = kova_hal_sd_alive();
    bool done = sd_disk_move(write, buff, sector, count);
    if (!done && was_alive && sd_disk_bring_up())
        done = sd_disk_move(write, buff, sector, count);
    return done ? RES_OK : RES_ERROR;
}

static DRESULT sd_disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    (void)pdrv;
    return sd_disk_transfer(false, buff, sector, count);
}

static DRESULT sd_disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    (void)pdrv;
    // The card driver only reads the buffer of a write.
    return sd_disk_transfer(true, (BYTE*)(uintptr_t)buff, sector, count);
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
