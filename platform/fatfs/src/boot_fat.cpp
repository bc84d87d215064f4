// Recognising boot sectors and mounting FAT12/16/32 volumes from their BPB.

#include "boot_sector.h"

#define FSI_LEAD 0x41615252u
#define FSI_STRUCT 0x61417272u
#define FSI_TRAIL 0xAA550000u

static bool power_of_two(DWORD v) {
    return v && !(v & (v - 1));
}

// The fields every FAT boot sector must have sane for the sector to count as one, whatever
// else may be wrong with it.
static bool looks_like_bpb(const BYTE* b) {
    bool jump = (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9;
    WORD bps = ld16(b + BPB_BYTES_PER_SECTOR);
    return jump && bps >= 512 && bps <= 4096 && power_of_two(bps) &&
           power_of_two(b[BPB_SECTORS_PER_CLUSTER]) && ld16(b + BPB_RESERVED) != 0 &&
           (b[BPB_FATS] == 1 || b[BPB_FATS] == 2);
}

FatBootKind fat_boot_kind(const BYTE* b) {
    if (ld16(b + BOOT_SIGNATURE) != 0xAA55)
        return FatBootNone;
    if (memcmp(b + 3, "EXFAT   ", 8) == 0)
        return FatBootExfat;
    if (looks_like_bpb(b))
        return FatBootFat;
    return FatBootMbr;
}

bool fat_mbr_type_foreign(BYTE type) {
    return type == 0x05 || type == 0x0F || type == 0x85 || type == 0xEE;
}

void fat_boot_fill_fsinfo(BYTE* b, DWORD free_clst, DWORD next_free) {
    memset(b, 0, SS);
    st32(b, FSI_LEAD);
    st32(b + 484, FSI_STRUCT);
    st32(b + 488, free_clst);
    st32(b + 492, next_free);
    st32(b + 508, FSI_TRAIL);
}

static void read_fsinfo(FATFS* fs, WORD fsi_rel, DWORD rsvd) {
    fs->free_clst = FREE_UNKNOWN;
    fs->last_clst = 1;
    fs->fsi_sect = 0;
    if (fsi_rel == 0 || fsi_rel >= rsvd)
        return;
    LBA_t sect = fs->volbase + fsi_rel;
    if (fat_win_move(fs, sect) != FR_OK)
        return;
    const BYTE* b = fs->win;
    if (ld32(b) != FSI_LEAD || ld32(b + 484) != FSI_STRUCT || ld32(b + 508) != FSI_TRAIL)
        return;
    fs->fsi_sect = sect;
    DWORD nfree = ld32(b + 488);
    DWORD next = ld32(b + 492);
    if (nfree <= fs->n_fatent - 2)
        fs->free_clst = nfree;
    if (fat_clust_ok(fs, next))
        fs->last_clst = next;
}

FRESULT fat_mount_fat(FATFS* fs, LBA_t base, LBA_t size) {
    const BYTE* b = fs->win;
    if (ld16(b + BPB_BYTES_PER_SECTOR) != SS)
        return FR_NO_FILESYSTEM;
    DWORD spc = b[BPB_SECTORS_PER_CLUSTER];
    DWORD rsvd = ld16(b + BPB_RESERVED);
    DWORD nfats = b[BPB_FATS];
    DWORD nroot = ld16(b + BPB_ROOT_ENTRIES);
    DWORD fat16 = ld16(b + BPB_FAT_SIZE16);
    DWORD fatsz = fat16 ? fat16 : ld32(b + BPB_FAT_SIZE32);
    DWORD total = ld16(b + BPB_TOTAL16);
    if (!total)
        total = ld32(b + BPB_TOTAL32);
    if (!fatsz || !total || total > size || nroot % (SS / DIR_ENTRY))
        return FR_NO_FILESYSTEM;

    QWORD rootsecs = nroot * DIR_ENTRY / SS;
    QWORD data_rel = rsvd + (QWORD)nfats * fatsz + rootsecs;
    if (data_rel >= total)
        return FR_NO_FILESYSTEM;
    DWORD nclst = (DWORD)((total - data_rel) / spc);
    if (nclst == 0 || nclst > 0x0FFFFFF5)
        return FR_NO_FILESYSTEM;

    // The FAT type follows from the cluster count alone; the rest of the BPB must agree.
    BYTE type = nclst <= 4084 ? FS_FAT12 : nclst <= 65524 ? FS_FAT16 : FS_FAT32;
    QWORD need;
    if (type == FS_FAT32) {
        if (fat16 || nroot || ld16(b + BPB_FS_VERSION))
            return FR_NO_FILESYSTEM;
        need = (QWORD)(nclst + 2) * 4;
    } else {
        if (!fat16 || !nroot)
            return FR_NO_FILESYSTEM;
        need = type == FS_FAT16 ? (QWORD)(nclst + 2) * 2 : ((QWORD)(nclst + 2) * 3 + 1) / 2;
    }
    if ((QWORD)fatsz * SS < need)
        return FR_NO_FILESYSTEM;

    fs->n_fats = (BYTE)nfats;
    fs->csize = (WORD)spc;
    fs->n_fatent = nclst + 2;
    fs->fsize = fatsz;
    fs->volbase = base;
    fs->volsize = total;
    fs->fatbase = base + rsvd;
    fs->database = base + (LBA_t)data_rel;
    fs->n_rootdir = (WORD)nroot;
    fs->fat_mirror = nfats > 1;
    fs->bitbase = 0;
    if (type == FS_FAT32) {
        WORD ext = ld16(b + BPB_EXT_FLAGS);
        DWORD root = ld32(b + BPB_ROOT_CLUSTER);
        WORD fsi = ld16(b + BPB_FSINFO);
        if (!fat_clust_ok(fs, root))
            return FR_NO_FILESYSTEM;
        fs->dirbase = root;
        if (ext & 0x80) {
            // Mirroring off: only the active FAT is used.
            BYTE active = ext & 0x0F;
            if (active >= nfats)
                return FR_NO_FILESYSTEM;
            fs->fatbase += active * fatsz;
            fs->fat_mirror = 0;
        }
        fs->fs_type = type;
        read_fsinfo(fs, fsi, rsvd);
    } else {
        fs->dirbase = fs->fatbase + nfats * fatsz;
        fs->free_clst = FREE_UNKNOWN;
        fs->last_clst = 1;
        fs->fsi_sect = 0;
        fs->fs_type = type;
    }
    return FR_OK;
}
