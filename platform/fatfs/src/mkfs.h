#pragma once

// What the FAT and exFAT formatters share: the volume being formatted and its work area.

#include "boot_sector.h"

typedef struct {
    BYTE pdrv;
    LBA_t base; // first sector of the volume on the drive
    LBA_t size; // sectors of the volume
    BYTE* buf;  // work area
    UINT buf_sectors;
    UINT align; // data alignment in sectors (power of 2)
    BYTE n_fat;
    UINT n_root;
} MkfsJob;

// A layout one formatter found for the volume: its type and cluster size.
typedef struct {
    BYTE type; // FS_*
    DWORD spc; // sectors per cluster
    DWORD nclst;
    DWORD rsvd; // FAT: reserved sectors; exFAT: FAT offset
    DWORD fatsz;
    DWORD data;  // first data sector, relative to the volume
    DWORD nroot; // FAT12/16 root entries
} MkfsLayout;

static inline LBA_t mkfs_align_up(LBA_t v, UINT align) {
    return (v + align - 1) / align * align;
}

// Writes zeros over count sectors from sect (volume-relative).
FRESULT mkfs_clear(const MkfsJob* j, DWORD sect, DWORD count);
// Writes the first sector of the work area at sect (volume-relative).
FRESULT mkfs_put(const MkfsJob* j, DWORD sect);

// Fills L for a FAT12/16/32 volume of spc sectors per cluster; false when that does not fit.
bool mkfs_fat_layout(const MkfsJob* j, BYTE type, DWORD spc, MkfsLayout* L);
FRESULT mkfs_fat_write(const MkfsJob* j, const MkfsLayout* L);
bool mkfs_exfat_layout(const MkfsJob* j, DWORD spc, MkfsLayout* L);
FRESULT mkfs_exfat_write(const MkfsJob* j, const MkfsLayout* L);
