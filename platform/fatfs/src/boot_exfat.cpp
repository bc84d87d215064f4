// Mounting exFAT volumes: the boot region with its checksum, then the allocation bitmap and the
// up-case table named in the root folder.

#include "boot_sector.h"

#define ENTRY_BITMAP 0x81
#define ENTRY_UPCASE 0x82
#define UPCASE_MAX_BYTES 0x20000u

DWORD fat_exfat_boot_checksum(DWORD sum, const BYTE* s, bool first) {
    for (UINT i = 0; i < SS; i++) {
        // Volume flags and percent in use change in place and are left out.
        if (first &&
            (i == XBS_VOLUME_FLAGS || i == XBS_VOLUME_FLAGS + 1 || i == XBS_PERCENT_IN_USE))
            continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + s[i];
    }
    return sum;
}

static FRESULT check_boot_checksum(FATFS* fs, LBA_t base) {
    DWORD sum = 0;
    for (UINT s = 0; s < EXFAT_BOOT_REGION - 1; s++) {
        FRESULT res = fat_win_move(fs, base + s);
        if (res != FR_OK)
            return res;
        sum = fat_exfat_boot_checksum(sum, fs->win, s == 0);
    }
    FRESULT res = fat_win_move(fs, base + EXFAT_BOOT_REGION - 1);
    if (res != FR_OK)
        return res;
    for (UINT i = 0; i < SS; i += 4) {
        if (ld32(fs->win + i) != sum)
            return FR_NO_FILESYSTEM;
    }
    return FR_OK;
}

typedef struct {
    DWORD bitmap_clust;
    QWORD bitmap_len;
    DWORD upcase_clust;
    QWORD upcase_len;
    DWORD upcase_sum;
} SystemEntries;

static FRESULT find_system_entries(FATFS* fs, SystemEntries* se) {
    DIR d;
    fat_dir_root(&d, fs);
    FRESULT res = fat_dir_seek(&d, 0);
    while (res == FR_OK) {
        res = fat_win_move(fs, d.sect);
        if (res != FR_OK)
            return res;
        const BYTE* ent = fs->win + d.dptr % SS;
        if (ent[0] == 0)
            break;
        if (ent[0] == ENTRY_BITMAP && !se->bitmap_clust && !(ent[1] & 1)) {
            se->bitmap_clust = ld32(ent + 20);
            se->bitmap_len = ld64(ent + 24);
        } else if (ent[0] == ENTRY_UPCASE && !se->upcase_clust) {
            se->upcase_sum = ld32(ent + 4);
            se->upcase_clust = ld32(ent + 20);
            se->upcase_len = ld64(ent + 24);
        }
        if (se->bitmap_clust && se->upcase_clust)
            return FR_OK;
        res = fat_dir_next(&d, false);
    }
    return res == FR_OK || res == FR_NO_FILE ? FR_NO_FILESYSTEM : res;
}

// The bitmap is addressed by sector, so its clusters must follow each other.
static FRESULT check_bitmap(FATFS* fs, const SystemEntries* se) {
    DWORD nclst = fs->n_fatent - 2;
    QWORD need = (nclst + 7) / 8;
    DWORD c = se->bitmap_clust;
    if (!fat_clust_ok(fs, c) || se->bitmap_len < need)
        return FR_NO_FILESYSTEM;
    DWORD span = (DWORD)((need + fat_cluster_bytes(fs) - 1) / fat_cluster_bytes(fs));
    if (span > fs->n_fatent - c)
        return FR_NO_FILESYSTEM;
    for (DWORD i = 0; i + 1 < span; i++) {
        DWORD next;
        FRESULT res = fat_get(fs, c + i, &next);
        if (res != FR_OK)
            return res;
        if (next != c + i + 1)
            return FR_NO_FILESYSTEM;
    }
    fs->bitbase = fat_clust2sect(fs, c);
    // The bitmap must at least account for itself, or allocation would overwrite it.
    for (DWORD i = 0; i < span; i++) {
        bool used;
        FRESULT res = fat_bitmap_get(fs, c + i, &used);
        if (res != FR_OK)
            return res;
        if (!used)
            return FR_NO_FILESYSTEM;
    }
    return FR_OK;
}

static FRESULT check_upcase(FATFS* fs, const SystemEntries* se) {
    DWORD c = se->upcase_clust;
    if (!fat_clust_ok(fs, c) || se->upcase_len < 2 || se->upcase_len > UPCASE_MAX_BYTES ||
        (se->upcase_len & 1))
        return FR_NO_FILESYSTEM;
    FatObject obj = {};
    obj.fs = fs;
    obj.sclust = c;
    DWORD left = (DWORD)se->upcase_len;
    DWORD sum = 0;
    for (;;) {
        bool used;
        FRESULT res = fat_bitmap_get(fs, c, &used);
        if (res != FR_OK)
            return res;
        if (!used)
            return FR_NO_FILESYSTEM;
        LBA_t sect = fat_clust2sect(fs, c);
        for (UINT s = 0; s < fs->csize && left; s++) {
            res = fat_win_move(fs, sect + s);
            if (res != FR_OK)
                return res;
            UINT n = left < SS ? left : SS;
            for (UINT i = 0; i < n; i++)
                sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + fs->win[i];
            left -= n;
        }
        if (!left)
            break;
        res = fat_next(&obj, c, &c);
        if (res != FR_OK)
            return res;
        if (c == CLUST_END)
            return FR_NO_FILESYSTEM;
    }
    return sum == se->upcase_sum ? FR_OK : FR_NO_FILESYSTEM;
}

static FRESULT check_tables(FATFS* fs) {
    SystemEntries se = {};
    FRESULT res = find_system_entries(fs, &se);
    if (res == FR_OK)
        res = check_bitmap(fs, &se);
    if (res == FR_OK)
        res = check_upcase(fs, &se);
    if (res == FR_OK) {
        bool used;
        res = fat_bitmap_get(fs, fs->dirbase, &used);
        if (res == FR_OK && !used)
            res = FR_NO_FILESYSTEM;
    }
    // A broken chain in the tables means the volume is unusable, not a transient fault.
    return res == FR_INT_ERR ? FR_NO_FILESYSTEM : res;
}

FRESULT fat_mount_exfat(FATFS* fs, LBA_t base, LBA_t size) {
    const BYTE* b = fs->win;
    for (UINT i = 11; i < 64; i++) {
        if (b[i])
            return FR_NO_FILESYSTEM;
    }
    QWORD vollen = ld64(b + XBS_VOLUME_LENGTH);
    DWORD fatoff = ld32(b + XBS_FAT_OFFSET);
    DWORD fatlen = ld32(b + XBS_FAT_LENGTH);
    DWORD heapoff = ld32(b + XBS_HEAP_OFFSET);
    DWORD ccount = ld32(b + XBS_CLUSTER_COUNT);
    DWORD root = ld32(b + XBS_ROOT_CLUSTER);
    BYTE cshift = b[XBS_CLUSTER_SHIFT];
    // 512-byte sectors only; clusters up to 16 MiB so that csize fits its 16 bits; one FAT.
    if (b[XBS_SECTOR_SHIFT] != 9 || cshift > 15 || b[XBS_FATS] != 1)
        return FR_NO_FILESYSTEM;
    if (vollen > size || fatoff < 24 || fatlen == 0 || (QWORD)fatoff + fatlen > heapoff)
        return FR_NO_FILESYSTEM;
    if (ccount == 0 || ccount > 0xFFFFFFF5u)
        return FR_NO_FILESYSTEM;
    if ((QWORD)heapoff + ((QWORD)ccount << cshift) > vollen)
        return FR_NO_FILESYSTEM;
    if ((QWORD)fatlen * SS < ((QWORD)ccount + 2) * 4)
        return FR_NO_FILESYSTEM;
    if (root < 2 || root - 2 >= ccount)
        return FR_NO_FILESYSTEM;

    FRESULT res = check_boot_checksum(fs, base);
    if (res != FR_OK)
        return res;

    fs->n_fats = 1;
    fs->csize = (WORD)(1u << cshift);
    fs->n_fatent = ccount + 2;
    fs->fsize = fatlen;
    fs->volbase = base;
    fs->volsize = (LBA_t)vollen;
    fs->fatbase = base + fatoff;
    fs->database = base + heapoff;
    fs->dirbase = root;
    fs->n_rootdir = 0;
    fs->fat_mirror = 0;
    fs->fsi_sect = 0;
    fs->free_clst = FREE_UNKNOWN;
    fs->last_clst = 1;
    fs->fs_type = FS_EXFAT; // the table checks walk the volume already
    return check_tables(fs);
}
