// Formatting FAT12, FAT16 and FAT32 volumes.

#include "mkfs.h"

#define FAT32_RESERVED 32
#define FAT32_FSINFO 1
#define FAT32_BACKUP 6
#define MEDIA_FIXED 0xF8

static bool count_in_range(BYTE type, DWORD nclst) {
    switch (type) {
    case FS_FAT12:
        return nclst >= 1 && nclst <= 4084;
    case FS_FAT16:
        return nclst >= 4085 && nclst <= 65524;
    default:
        return nclst >= 65525 && nclst <= 0x0FFFFFF5;
    }
}

static QWORD fat_bytes(BYTE type, QWORD entries) {
    return type == FS_FAT12 ? (entries * 3 + 1) / 2 : entries * (type == FS_FAT16 ? 2 : 4);
}

bool mkfs_fat_layout(const MkfsJob* j, BYTE type, DWORD spc, MkfsLayout* L) {
    DWORD nfats = j->n_fat;
    DWORD nroot = type == FS_FAT32 ? 0 : j->n_root;
    DWORD rootsecs = nroot * DIR_ENTRY / SS;
    DWORD rsvd = type == FS_FAT32 ? FAT32_RESERVED : 1;
    QWORD size = j->size;
    DWORD fatsz = 1;
    // The FAT size depends on the cluster count, which depends on the FAT size: a few rounds
    // from below settle it.
    for (UINT round = 0; round < 8; round++) {
        QWORD data = rsvd + (QWORD)nfats * fatsz + rootsecs;
        if (data >= size)
            return false;
        QWORD nclst = (size - data) / spc;
        QWORD need = (fat_bytes(type, nclst + 2) + SS - 1) / SS;
        if (need <= fatsz)
            break;
        fatsz = (DWORD)need;
    }
    // Clusters start on an alignment boundary of the drive; the reserved area takes the slack.
    QWORD data_abs = (QWORD)j->base + rsvd + (QWORD)nfats * fatsz + rootsecs;
    rsvd += (DWORD)(mkfs_align_up((LBA_t)data_abs, j->align) - data_abs);
    QWORD data = rsvd + (QWORD)nfats * fatsz + rootsecs;
    if (rsvd > 0xFFFF || data >= size)
        return false;
    DWORD nclst = (DWORD)((size - data) / spc);
    if (!count_in_range(type, nclst))
        return false;
    if (fat_bytes(type, (QWORD)nclst + 2) > (QWORD)fatsz * SS)
        return false;
    if (type != FS_FAT32 && fatsz > 0xFFFF)
        return false;
    L->type = type;
    L->spc = spc;
    L->nclst = nclst;
    L->rsvd = rsvd;
    L->fatsz = fatsz;
    L->data = (DWORD)data;
    L->nroot = nroot;
    return true;
}

static void build_boot_sector(const MkfsJob* j, const MkfsLayout* L, BYTE* b) {
    bool fat32 = L->type == FS_FAT32;
    memset(b, 0, SS);
    b[0] = 0xEB;
    b[1] = fat32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    memcpy(b + 3, "MSWIN4.1", 8);
    st16(b + BPB_BYTES_PER_SECTOR, SS);
    b[BPB_SECTORS_PER_CLUSTER] = (BYTE)L->spc;
    st16(b + BPB_RESERVED, (WORD)L->rsvd);
    b[BPB_FATS] = j->n_fat;
    st16(b + BPB_ROOT_ENTRIES, (WORD)L->nroot);
    if (!fat32 && j->size < 0x10000) {
        st16(b + BPB_TOTAL16, (WORD)j->size);
    } else {
        st32(b + BPB_TOTAL32, j->size);
    }
    b[BPB_MEDIA] = MEDIA_FIXED;
    st16(b + BPB_SECTORS_PER_TRACK, 63);
    st16(b + BPB_HEADS, 255);
    st32(b + BPB_HIDDEN, j->base);
    UINT ext;
    if (fat32) {
        st32(b + BPB_FAT_SIZE32, L->fatsz);
        st32(b + BPB_ROOT_CLUSTER, 2);
        st16(b + BPB_FSINFO, FAT32_FSINFO);
        st16(b + BPB_BACKUP_BOOT, FAT32_BACKUP);
        ext = BS32_DRIVE;
    } else {
        st16(b + BPB_FAT_SIZE16, (WORD)L->fatsz);
        ext = BS16_DRIVE;
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29; // extended boot signature: volume id, label and type follow
    st32(b + ext + 3, get_fattime());
    memcpy(b + ext + 7, "NO NAME    ", 11);
    memcpy(
        b + ext + 18,
        L->type == FS_FAT12   ? "FAT12   "
        : L->type == FS_FAT16 ? "FAT16   "
                              : "FAT32   ",
        8);
    // Boot code: report "no system" to the firmware (int 18h) and stop.
    UINT code = ext + 26;
    b[code] = 0xCD;
    b[code + 1] = 0x18;
    b[code + 2] = 0xEB;
    b[code + 3] = 0xFE;
    st16(b + BOOT_SIGNATURE, 0xAA55);
}

FRESULT mkfs_fat_write(const MkfsJob* j, const MkfsLayout* L) {
    bool fat32 = L->type == FS_FAT32;
    DWORD fat_start = L->rsvd;
    // Reserved area, FATs and the root folder (the FAT12/16 area, or FAT32's first cluster).
    FRESULT res = mkfs_clear(j, 0, L->data + (fat32 ? L->spc : 0));
    if (res != FR_OK)
        return res;

    build_boot_sector(j, L, j->buf);
    if ((res = mkfs_put(j, 0)) != FR_OK)
        return res;
    if (fat32) {
        if ((res = mkfs_put(j, FAT32_BACKUP)) != FR_OK)
            return res;
        fat_boot_fill_fsinfo(j->buf, L->nclst - 1, 2);
        if ((res = mkfs_put(j, FAT32_FSINFO)) != FR_OK)
            return res;
        if ((res = mkfs_put(j, FAT32_BACKUP + FAT32_FSINFO)) != FR_OK)
            return res;
    }

    // The first FAT entries: the media byte, the end mark, and FAT32's root cluster.
    memset(j->buf, 0, SS);
    BYTE* b = j->buf;
    switch (L->type) {
    case FS_FAT12:
        st32(b, 0x00FFFF00 | MEDIA_FIXED);
        break;
    case FS_FAT16:
        st32(b, 0xFFFFFF00 | MEDIA_FIXED);
        break;
    default:
        st32(b, 0x0FFFFF00 | MEDIA_FIXED);
        st32(b + 4, 0x0FFFFFFF);
        st32(b + 8, 0x0FFFFFFF);
        break;
    }
    for (UINT i = 0; i < j->n_fat; i++) {
        if ((res = mkfs_put(j, fat_start + i * L->fatsz)) != FR_OK)
            return res;
    }
    return FR_OK;
}
