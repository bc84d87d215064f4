// What the FAT layer needs of the board besides the disk: the two volumes of the card, and the
// time it stamps on new and changed entries (the RTC's calendar).
#include <hal/fatfs/sd_fatfs_driver.h>

#include <hal/rtc/kova_hal_rtc.h>
#include <kova/core/memmgr.h>

#include <stdlib.h>

#define SD_FATFS_DRIVE 0u

static BYTE fatfs_volumes_linked;

// Running out of heap stops the system, so the FAT layer's folder indexes (a convenience: without
// one a folder is walked) get memory only while this much stays free for everything else.
#define FATFS_HEAP_RESERVE (512u * 1024u)

static void* fatfs_index_alloc(size_t bytes) {
    size_t free_now = xPortGetFreeHeapSize();
    if (free_now < FATFS_HEAP_RESERVE || free_now - FATFS_HEAP_RESERVE < bytes)
        return NULL;
    return malloc(bytes);
}

bool fatfs_init(const FatDiskDriver* driver, char path[SD_FATFS_PREFIX_SIZE]) {
    if (fatfs_volumes_linked >= FATFS_VOLUMES)
        return false;
    // Both volumes live on the one drive: attaching again would only invalidate volume 0.
    if (fatfs_volumes_linked == 0) {
        if (fatfs_disk_register(SD_FATFS_DRIVE, driver) != FR_OK)
            return false;
        fatfs_memory_register(fatfs_index_alloc, free);
    }
    path[0] = (char)('0' + fatfs_volumes_linked);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
    fatfs_volumes_linked++;
    return true;
}

DWORD get_fattime(void) {
    KovaHalRtcDateTime now;
    kova_hal_rtc_get_datetime(&now);
    // Bits 31-25 year - 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 second / 2.
    return ((DWORD)(now.year - 1980u) << 25) | ((DWORD)now.month << 21) | ((DWORD)now.day << 16) |
           ((DWORD)now.hour << 11) | ((DWORD)now.minute << 5) | ((DWORD)now.second / 2u);
}
