#pragma once
// The SD backend: both volumes of the card (/bkp on partition 1, /ext on partition 2) on the FAT
// layer, and the card's partition layout. Called only from the storage thread.

#include "../storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sectors of the backup partition (256 MiB); the external partition takes the rest.
#define STORAGE_EXT_BACKUP_SECTORS 0x80000u

// Makes the volume's backend data, sets its FS_Api and registers the card's disk for it. Call
// for unit 0 (/bkp, prefix "0:/") and then unit 1 (/ext, "1:/"); a third call:
// "kova_check failed".
void storage_ext_init(StorageData* storage, uint8_t lun);
// Brings the card up: 0 on success, 1 when the card driver failed.
int storage_ext_init_bsp(void);
// Mounts the volume at once; status OK on success, unchanged otherwise.
FS_Error storage_ext_mount(StorageData* storage);
// Unmounts the volume; status not ready on success.
FS_Error storage_ext_unmount(StorageData* storage);
// Writes the card's partition table (backup partition, then the rest) and an exFAT file system
// on each partition. Messages go to the error log under "StorageExt". The volumes are left as
// they are: neither unmounted nor mounted again.
FS_Error storage_ext_mk_partititons(void);

// FAT layer result to FS_Error.
FS_Error storage_ext_parse_error(int fresult);

#ifdef __cplusplus
}
#endif
