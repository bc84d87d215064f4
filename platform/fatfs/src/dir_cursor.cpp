// Walking folders entry by entry, and finding room for new entries.

#include "fat_internal.h"

static bool fixed_root(const DIR* dp) {
    return dp->obj.sclust == 0;
}

static DWORD dir_limit(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT ? EXFAT_DIR_LIMIT : FAT_DIR_LIMIT;
}

void fat_dir_root(DIR* dp, FATFS* fs) {
    memset(dp, 0, sizeof(*dp));
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.attr = AM_DIR;
    // FAT12/16 keep the root in a fixed area (cluster 0 here); the others in a cluster chain.
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
}

FRESULT fat_dir_seek(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs % DIR_ENTRY || ofs >= dir_limit(fs))
        return FR_INT_ERR;
    if (fixed_root(dp)) {
        if (fs->fs_type >= FS_FAT32 || ofs / DIR_ENTRY >= fs->n_rootdir)
            return FR_INT_ERR;
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / SS;
    } else {
        DWORD c = dp->obj.sclust;
        DWORD cb = fat_cluster_bytes(fs);
        if (!fat_clust_ok(fs, c))
            return FR_INT_ERR;
        if (fs->fs_type == FS_EXFAT && dp->obj.objsize && ofs >= dp->obj.objsize)
            return FR_INT_ERR;
        DWORD known;
        bool indexed = fat_index_cluster(dp, ofs / cb, &known);
        if (indexed)
            c = known;
        for (DWORD i = indexed ? 0 : ofs / cb; i; i--) {
            FRESULT res = fat_next(&dp->obj, c, &c);
            if (res != FR_OK)
                return res;
            if (c == CLUST_END)
                return FR_INT_ERR;
        }
        dp->clust = c;
        dp->sect = fat_clust2sect(fs, c) + ofs % cb / SS;
    }
    dp->dptr = ofs;
    return FR_OK;
}

FRESULT fat_dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + DIR_ENTRY;
    if (!dp->sect)
        return FR_NO_FILE;
    if (fixed_root(dp)) {
        if (ofs / DIR_ENTRY >= fs->n_rootdir) {
            if (stretch)
                return FR_DENIED;
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if (ofs % SS == 0)
            dp->sect++;
        dp->dptr = ofs;
        return FR_OK;
    }
    if (ofs % SS == 0) {
        if (ofs / SS % fs->csize == 0) {
            DWORD next = CLUST_END;
            // exFAT folders other than the root record their size; FAT folders end with the chain.
            bool sized_end = fs->fs_type == FS_EXFAT && dp->obj.objsize && ofs >= dp->obj.objsize;
            if (!sized_end) {
                FRESULT res = fat_next(&dp->obj, dp->clust, &next);
                if (res != FR_OK)
                    return res;
            }
            if (next == CLUST_END) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                if (ofs >= dir_limit(fs))
                    return FR_DENIED;
                FRESULT res = fat_stretch(&dp->obj, dp->clust, &next);
                if (res != FR_OK)
                    return res;
                if (!next)
                    return FR_DENIED;
                res = fat_clear_cluster(fs, next);
                if (res != FR_OK)
                    return res;
                if (fs->fs_type == FS_EXFAT && dp->obj.objsize)
                    dp->obj.objsize += fat_cluster_bytes(fs);
            } else if (ofs >= dir_limit(fs)) {
                return FR_INT_ERR; // a chain longer than any folder may be: a loop
            }
            dp->clust = next;
            dp->sect = fat_clust2sect(fs, next);
            fat_index_cluster_seen(dp, ofs / fat_cluster_bytes(fs), next);
        } else {
            dp->sect++;
        }
        // A walk that enters a sector goes on to the next ones: the rest of the cluster (what
        // an exFAT folder's size leaves of it) comes in one read of the drive, not one a sector,
        // each paying the card's access time.
        UINT left = fs->csize - ofs / SS % fs->csize;
        if (fs->fs_type == FS_EXFAT && dp->obj.objsize) {
            FSIZE_t rest = dp->obj.objsize > ofs ? dp->obj.objsize - ofs : 0;
            if (rest < (FSIZE_t)left * SS)
                left = (UINT)((rest + SS - 1) / SS);
        }
        fat_disk_read_ahead(fs->pdrv, dp->sect, left);
    }
    dp->dptr = ofs;
    return FR_OK;
}

FRESULT fat_dir_alloc(DIR* dp, UINT n, DWORD* start) {
    FATFS* fs = dp->obj.fs;
    FSIZE_t size0 = dp->obj.objsize;
    BYTE stat0 = dp->obj.stat;
    DWORD from = fat_index_free_from(dp, n);
    FRESULT res = fat_dir_seek(dp, dp->free_from > from ? dp->free_from : from);
    dp->free_from = 0;
    // An exFAT entry set is one checksum over all its entries. One that crosses a sector
    // boundary is written in two sectors, and a power cut between them leaves a set that fails
    // its checksum: no lookup finds it again, and its entries and clusters stay in use for
    // ever. So a set that fits in a sector lies in one sector, written whole or not at all.
    bool one_sector = fs->fs_type == FS_EXFAT && n <= SS / DIR_ENTRY;
    UINT run = 0;
    while (res == FR_OK) {
        res = fat_win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        BYTE b0 = fs->win[dp->dptr % SS];
        bool free = fs->fs_type == FS_EXFAT ? !(b0 & 0x80) : (b0 == 0 || b0 == 0xE5);
        if (!free) {
            run = 0;
        } else {
            if (!run)
                *start = dp->dptr;
            if (++run == n)
                break;
        }
        if (one_sector && run && dp->dptr % SS == SS - DIR_ENTRY) {
            // The run ends with the sector. End-of-folder marks it leaves behind become unused
            // entries, or they would end the folder before the set.
            for (UINT at = *start % SS; at < SS; at += DIR_ENTRY) {
                if (fs->win[at] == 0) {
                    fs->win[at] = 0x05;
                    fs->win_dirty = 1;
                }
            }
            run = 0;
        }
        res = fat_dir_next(dp, true);
    }
    if (res != FR_OK)
        return res;
    fat_index_allocated(dp, n, *start);
    // A grown exFAT sub-folder records its new size (and chain kind) in its own entry.
    if (fs->fs_type == FS_EXFAT && dp->obj.c_scl &&
        (dp->obj.objsize != size0 || dp->obj.stat != stat0)) {
        res = fat_dir_update(&dp->obj, 0, 0, 0);
    }
    return res;
}
