// What the FAT layer needs of the board besides the disk: the two volumes of the card, and the
// time it stamps on new and changed entries.
#include <hal/fatfs/sd_fatfs_driver.h>

#define SD_FATFS_DRIVE 0u

static BYTE fatfs_volumes_linked;

bool fatfs_init(const FatDiskDriver* driver, char path[SD_FATFS_PREFIX_SIZE]) {
    if (fatfs_volumes_linked >= FATFS_VOLUMES)
        return false;
    // Both volumes live on the one drive: attaching again would only invalidate volume 0.
    if (fatfs_volumes_linked == 0 && fatfs_disk_register(SD_FATFS_DRIVE, driver) != FR_OK)
        return false;
    path[0] = (char)('0' + fatfs_volumes_linked);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
    fatfs_volumes_linked++;
    return true;
}

// The board's clock offers no calendar yet: entries get one fixed time, 2024-01-01 00:00:00.
DWORD get_fattime(void) {
    return ((DWORD)(2024 - 1980) << 25) | ((DWORD)1 << 21) | ((DWORD)1 << 16);
}
