// f_mkfs: choosing the file system type and cluster size, then handing over to the FAT or
// exFAT formatter.

#include "mkfs.h"

#define FM_SFD 0x08         // format without partition table: not offered
#define MAX_FAT_SPC 64      // 32 KiB: larger FAT clusters are not widely readable
#define MAX_EXFAT_SPC 32768 // 16 MiB: csize is 16 bits

FRESULT mkfs_clear(const MkfsJob* j, DWORD sect, DWORD count) {
    memset(j->buf, 0, (size_t)j->buf_sectors * SS);
    while (count) {
        UINT n = count < j->buf_sectors ? count : j->buf_sectors;
        FRESULT res = fat_disk_write(j->pdrv, j->buf, j->base + sect, n);
        if (res != FR_OK)
            return res;
        sect += n;
        count -= n;
    }
    return FR_OK;
}

FRESULT mkfs_put(const MkfsJob* j, DWORD sect) {
    return fat_disk_write(j->pdrv, j->buf, j->base + sect, 1);
}

// Cluster sizes by volume size, in sectors: what readers of each type expect by default.
static DWORD default_spc(BYTE type, LBA_t size) {
    switch (type) {
    case FS_FAT12:
        return 1;
    case FS_FAT16:
        return size <= 32680     ? 2
               : size <= 262144  ? 4
               : size <= 524288  ? 8
               : size <= 1048576 ? 16
                                 : 32;
    case FS_FAT32:
        return size <= 532480     ? 1
               : size <= 16777216 ? 8
               : size <= 33554432 ? 16
               : size <= 67108864 ? 32
                                  : 64;
    default:
        return size <= 524288 ? 8 : size <= 67108864 ? 64 : 256;
    }
}

static bool pick_layout(const MkfsJob* j, BYTE type, DWORD au_spc, MkfsLayout* L) {
    if (type == FS_EXFAT) {
        DWORD spc = au_spc ? au_spc : default_spc(type, j->size);
        return spc <= MAX_EXFAT_SPC && mkfs_exfat_layout(j, spc, L);
    }
    if (au_spc)
        return au_spc <= MAX_FAT_SPC && mkfs_fat_layout(j, type, au_spc, L);
    // FAT12/16 may need larger clusters than the table gives to stay in range, FAT32 smaller.
    DWORD spc = default_spc(type, j->size);
    for (DWORD s = spc; s <= MAX_FAT_SPC; s *= 2) {
        if (mkfs_fat_layout(j, type, s, L))
            return true;
    }
    for (DWORD s = spc / 2; s >= 1; s /= 2) {
        if (mkfs_fat_layout(j, type, s, L))
            return true;
    }
    return false;
}

// Types to try, best first: the one the size suggests, then the others that could hold it.
static const BYTE* type_order(LBA_t size) {
    static const BYTE exfat_first[] = {FS_EXFAT, FS_FAT32, FS_FAT16, FS_FAT12};
    static const BYTE fat32_first[] = {FS_FAT32, FS_EXFAT, FS_FAT16, FS_FAT12};
    static const BYTE fat16_first[] = {FS_FAT16, FS_FAT12, FS_FAT32, FS_EXFAT};
    static const BYTE fat12_first[] = {FS_FAT12, FS_FAT16, FS_FAT32, FS_EXFAT};
    if (size >= 0x4000000)
        return exfat_first; // 32 GiB
    if (size >= 0x100000)
        return fat32_first; // 512 MiB
    if (size >= 8400)
        return fat16_first;
    return fat12_first;
}

static bool type_allowed(BYTE fmt, BYTE type) {
    switch (type) {
    case FS_FAT12:
    case FS_FAT16:
        return fmt & FM_FAT;
    case FS_FAT32:
        return fmt & FM_FAT32;
    default:
        return fmt & FM_EXFAT;
    }
}

static bool power_of_two(DWORD v) {
    return v && !(v & (v - 1));
}

static BYTE partition_type(const MkfsLayout* L, LBA_t size) {
    switch (L->type) {
    case FS_FAT12:
        return 0x01;
    case FS_FAT16:
        return size < 0x10000 ? 0x04 : 0x06;
    case FS_FAT32:
        return 0x0C;
    default:
        return 0x07;
    }
}

static FRESULT set_partition_type(MkfsJob* j, BYTE index, BYTE type) {
    FRESULT res = fat_disk_read(j->pdrv, j->buf, 0, 1);
    if (res != FR_OK)
        return res;
    j->buf[MBR_TABLE + index * MBR_ENTRY + 4] = type;
    return fat_disk_write(j->pdrv, j->buf, 0, 1);
}

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    if (!path)
        return FR_INVALID_PARAMETER;
    const TCHAR* p = path;
    int vol = fat_parse_drive(&p);
    if (vol < 0)
        return FR_INVALID_DRIVE;
    if (!work || len < SS)
        return FR_NOT_ENOUGH_CORE;
    MKFS_PARM o = {};
    if (opt)
        o = *opt;
    if (o.fmt & FM_SFD)
        return FR_INVALID_PARAMETER;
    BYTE fmt = o.fmt & FM_ANY ? (BYTE)(o.fmt & FM_ANY) : (BYTE)FM_ANY;
    if (o.n_fat > 2 || o.n_root % 16 || o.n_root > 32768)
        return FR_INVALID_PARAMETER;
    if (o.au_size && (!power_of_two(o.au_size) || o.au_size < SS))
        return FR_INVALID_PARAMETER;
    if (o.align && (!power_of_two(o.align) || o.align > 32768))
        return FR_INVALID_PARAMETER;

    BYTE pdrv = 0;
    const FatDiskDriver* d = fat_driver(pdrv);
    if (!d)
        return FR_NOT_READY;
    DSTATUS st = d->disk_initialize(pdrv);
    if (st & (STA_NOINIT | STA_NODISK))
        return FR_NOT_READY;
    if (st & STA_PROTECT)
        return FR_WRITE_PROTECTED;
    WORD ss = 0;
    if (d->disk_ioctl(pdrv, GET_SECTOR_SIZE, &ss) != RES_OK || ss != SS)
        return FR_DISK_ERR;
    DWORD block = 1;
    if (!o.align && (d->disk_ioctl(pdrv, GET_BLOCK_SIZE, &block) != RES_OK ||
                     !power_of_two(block) || block > 32768)) {
        block = 1;
    }

    FATFS* fs = fat_volume((BYTE)vol);
    if (fs)
        fs->fs_type = 0;

    MkfsJob j = {};
    j.pdrv = pdrv;
    j.buf = (BYTE*)work;
    j.buf_sectors = len / SS;
    j.align = o.align ? o.align : block;
    j.n_fat = o.n_fat ? o.n_fat : 2;
    j.n_root = o.n_root ? o.n_root : 512;
    BYTE part;
    FRESULT res = fat_locate(pdrv, (BYTE)vol, j.buf, &j.base, &j.size, &part);
    if (res == FR_NO_FILESYSTEM)
        return FR_MKFS_ABORTED; // no partition to format
    if (res != FR_OK)
        return res;
    if (j.size == 0xFFFFFFFF)
        return FR_DISK_ERR; // whole drive of unknown size

    MkfsLayout L;
    const BYTE* order = type_order(j.size);
    bool found = false;
    UINT aligns[2] = {j.align, 1}; // a large alignment may not fit a small volume
    for (UINT i = 0; i < 4 && !found; i++) {
        for (UINT a = 0; a < 2 && !found && type_allowed(fmt, order[i]); a++) {
            j.align = aligns[a];
            found = pick_layout(&j, order[i], o.au_size / SS, &L);
        }
    }
    if (!found)
        return FR_MKFS_ABORTED;
    res = L.type == FS_EXFAT ? mkfs_exfat_write(&j, &L) : mkfs_fat_write(&j, &L);
    if (res == FR_OK && part != 0xFF)
        res = set_partition_type(&j, part, partition_type(&L, j.size));
    if (res == FR_OK && d->disk_ioctl(pdrv, CTRL_SYNC, NULL) != RES_OK)
        res = FR_DISK_ERR;
    return res;
}
