#pragma once

// On-disk layout of the MBR, FAT boot sectors, FSInfo and exFAT boot regions.

#include "fat_internal.h"

#define MBR_TABLE 446 // first partition entry
#define MBR_ENTRY 16
#define MBR_ENTRIES 4
#define BOOT_SIGNATURE 510 // 0x55 0xAA

// FAT boot sector (BPB) offsets.
#define BPB_BYTES_PER_SECTOR 11
#define BPB_SECTORS_PER_CLUSTER 13
#define BPB_RESERVED 14
#define BPB_FATS 16
#define BPB_ROOT_ENTRIES 17
#define BPB_TOTAL16 19
#define BPB_MEDIA 21
#define BPB_FAT_SIZE16 22
#define BPB_SECTORS_PER_TRACK 24
#define BPB_HEADS 26
#define BPB_HIDDEN 28
#define BPB_TOTAL32 32
#define BPB_FAT_SIZE32 36 // FAT32 only from here
#define BPB_EXT_FLAGS 40
#define BPB_FS_VERSION 42
#define BPB_ROOT_CLUSTER 44
#define BPB_FSINFO 48
#define BPB_BACKUP_BOOT 50
#define BS16_DRIVE 36 // FAT12/16 extended boot record
#define BS16_VOLUME_ID 39
#define BS16_LABEL 43
#define BS16_FS_TYPE 54
#define BS32_DRIVE 64 // FAT32 extended boot record
#define BS32_VOLUME_ID 67
#define BS32_LABEL 71
#define BS32_FS_TYPE 82

// exFAT boot sector offsets.
#define XBS_PARTITION_OFFSET 64
#define XBS_VOLUME_LENGTH 72
#define XBS_FAT_OFFSET 80
#define XBS_FAT_LENGTH 84
#define XBS_HEAP_OFFSET 88
#define XBS_CLUSTER_COUNT 92
#define XBS_ROOT_CLUSTER 96
#define XBS_SERIAL 100
#define XBS_REVISION 104
#define XBS_VOLUME_FLAGS 106
#define XBS_SECTOR_SHIFT 108
#define XBS_CLUSTER_SHIFT 109
#define XBS_FATS 110
#define XBS_DRIVE 111
#define XBS_PERCENT_IN_USE 112
#define XBS_BOOT_CODE 120
#define EXFAT_BOOT_REGION 12 // sectors: boot, 8 extended, OEM, reserved, checksum

typedef enum {
    FatBootNone,
    FatBootMbr,
    FatBootFat,
    FatBootExfat,
} FatBootKind;

FatBootKind fat_boot_kind(const BYTE* sector);
// Partition types that hold no volume of their own (extended, GPT protective).
bool fat_mbr_type_foreign(BYTE type);

// Mount the volume whose boot sector is in fs->win; base/size locate it on the drive.
FRESULT fat_mount_fat(FATFS* fs, LBA_t base, LBA_t size);
FRESULT fat_mount_exfat(FATFS* fs, LBA_t base, LBA_t size);

void fat_boot_fill_fsinfo(BYTE* sector, DWORD free_clst, DWORD next_free);
DWORD fat_exfat_boot_checksum(DWORD sum, const BYTE* sector, bool first);
