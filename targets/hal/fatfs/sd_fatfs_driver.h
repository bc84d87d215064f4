#pragma once
// The FAT layer's disk on the SD/MMC card. Both FAT volumes are partitions of the one card, so
// one driver serves them: it is attached to physical drive 0 and the FAT layer maps volume 0 to
// partition 1 and volume 1 to partition 2. The drive number passed to the driver is ignored.

#include <stdbool.h>

#include <ff_disk.h>

#ifdef __cplusplus
extern "C" {
#endif

// Block transfers of the driver wait this long for the card.
#define SD_FATFS_TIMEOUT_MS 10000u
// Bytes of a volume prefix: "0:/" and the NUL.
#define SD_FATFS_PREFIX_SIZE 4u

// The card as a FAT disk: read and write go to the card driver, status and ioctl report the
// card driver's state and card information. Called by the FAT layer, on its thread.
// A transfer that fails on a card that was up is tried once more after a bring-up of the card.
// Initialize brings up a card that a failed transfer left not alive; once a bring-up has failed,
// the card is not tried again (initialize reports it not initialised, quietly and at once) until
// sd_fatfs_allow_bring_up().
extern const FatDiskDriver sd_fatfs_driver;

// Thread context, with the FAT calls' rules. Lets the next initialize or failed transfer bring
// the card up once more: for a mount or a format someone asked for.
void sd_fatfs_allow_bring_up(void);

// Thread context, with the FAT calls' rules (one thread at a time). Gives `driver` the next of
// the two volumes and writes its prefix into `path`: "0:/" the first time, "1:/" the second.
// The first call attaches the driver to physical drive 0. False, with `path` untouched, once
// both volumes are taken.
bool fatfs_init(const FatDiskDriver* driver, char path[SD_FATFS_PREFIX_SIZE]);

#ifdef __cplusplus
}
#endif
