// FAT entries, cluster chains, the exFAT allocation bitmap and cluster allocation.

#include "fat_internal.h"

LBA_t fat_clust2sect(const FATFS* fs, DWORD c) {
    if (!fat_clust_ok(fs, c))
        return 0;
    return fs->database + (LBA_t)(c - 2) * fs->csize;
}

FRESULT fat_get(FATFS* fs, DWORD c, DWORD* val) {
    if (!fat_clust_ok(fs, c))
        return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        DWORD bo = c + c / 2;
        if ((res = fat_win_move(fs, fs->fatbase + bo / SS)) != FR_OK)
            return res;
        DWORD v = fs->win[bo % SS];
        bo++;
        if ((res = fat_win_move(fs, fs->fatbase + bo / SS)) != FR_OK)
            return res;
        v |= (DWORD)fs->win[bo % SS] << 8;
        *val = (c & 1) ? v >> 4 : v & 0xFFF;
        return FR_OK;
    }
    case FS_FAT16:
        if ((res = fat_win_move(fs, fs->fatbase + c / (SS / 2))) != FR_OK)
            return res;
        *val = ld16(fs->win + c % (SS / 2) * 2);
        return FR_OK;
    case FS_FAT32:
    case FS_EXFAT:
        if ((res = fat_win_move(fs, fs->fatbase + c / (SS / 4))) != FR_OK)
            return res;
        *val = ld32(fs->win + c % (SS / 4) * 4);
        if (fs->fs_type == FS_FAT32)
            *val &= 0x0FFFFFFF;
        return FR_OK;
    default:
        return FR_INT_ERR;
    }
}

FRESULT fat_put(FATFS* fs, DWORD c, DWORD val) {
    if (!fat_clust_ok(fs, c))
        return FR_INT_ERR;
    FRESULT res;
    BYTE* p;
    switch (fs->fs_type) {
    case FS_FAT12: {
        DWORD bo = c + c / 2;
        if ((res = fat_win_move(fs, fs->fatbase + bo / SS)) != FR_OK)
            return res;
        p = fs->win + bo % SS;
        *p = (c & 1) ? (BYTE)((*p & 0x0F) | ((val & 0x0F) << 4)) : (BYTE)val;
        fs->win_dirty = 1;
        bo++;
        if ((res = fat_win_move(fs, fs->fatbase + bo / SS)) != FR_OK)
            return res;
        p = fs->win + bo % SS;
        *p = (c & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
        fs->win_dirty = 1;
        return FR_OK;
    }
    case FS_FAT16:
        if ((res = fat_win_move(fs, fs->fatbase + c / (SS / 2))) != FR_OK)
            return res;
        st16(fs->win + c % (SS / 2) * 2, (WORD)val);
        fs->win_dirty = 1;
        return FR_OK;
    case FS_FAT32:
    case FS_EXFAT:
        if ((res = fat_win_move(fs, fs->fatbase + c / (SS / 4))) != FR_OK)
            return res;
        p = fs->win + c % (SS / 4) * 4;
        // FAT32 keeps the top four bits of an entry as they were.
        if (fs->fs_type == FS_FAT32)
            val = (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000);
        st32(p, val);
        fs->win_dirty = 1;
        return FR_OK;
    default:
        return FR_INT_ERR;
    }
}

static DWORD end_mark(const FATFS* fs) {
    switch (fs->fs_type) {
    case FS_FAT12:
        return 0xFFF;
    case FS_FAT16:
        return 0xFFFF;
    case FS_FAT32:
        return 0x0FFFFFFF;
    default:
        return 0xFFFFFFFF;
    }
}

static bool is_end(const FATFS* fs, DWORD v) {
    switch (fs->fs_type) {
    case FS_FAT12:
        return v >= 0xFF8;
    case FS_FAT16:
        return v >= 0xFFF8;
    case FS_FAT32:
        return v >= 0x0FFFFFF8;
    default:
        return v >= 0xFFFFFFF8;
    }
}

FRESULT fat_next(const FatObject* obj, DWORD c, DWORD* next) {
    FATFS* fs = obj->fs;
    if (obj->stat == OBJ_CONTIGUOUS) {
        QWORD cb = fat_cluster_bytes(fs);
        QWORD nclst = (obj->objsize + cb - 1) / cb;
        if (c < obj->sclust)
            return FR_INT_ERR;
        if ((QWORD)(c - obj->sclust) + 1 >= nclst) {
            *next = CLUST_END;
            return FR_OK;
        }
        *next = c + 1;
        return fat_clust_ok(fs, c + 1) ? FR_OK : FR_INT_ERR;
    }
    DWORD v;
    FRESULT res = fat_get(fs, c, &v);
    if (res != FR_OK)
        return res;
    if (is_end(fs, v)) {
        *next = CLUST_END;
        return FR_OK;
    }
    if (!fat_clust_ok(fs, v))
        return FR_INT_ERR;
    *next = v;
    return FR_OK;
}

FRESULT fat_bitmap_get(FATFS* fs, DWORD c, bool* used) {
    if (!fat_clust_ok(fs, c))
        return FR_INT_ERR;
    DWORD bit = c - 2;
    FRESULT res = fat_bitmap_move(fs, fs->bitbase + bit / 8 / SS);
    if (res != FR_OK)
        return res;
    *used = (fs->bmp[bit / 8 % SS] >> (bit % 8)) & 1;
    return FR_OK;
}

static FRESULT bitmap_set(FATFS* fs, DWORD c, bool used) {
    if (!fat_clust_ok(fs, c))
        return FR_INT_ERR;
    DWORD bit = c - 2;
    // A cluster is given back only once no sector on the card still names it: the folder or
    // table sector changed before (an entry removed, a chain cut) goes out first.
    FRESULT res = used ? FR_OK : fat_win_flush(fs);
    if (res == FR_OK)
        res = fat_bitmap_move(fs, fs->bitbase + bit / 8 / SS);
    if (res != FR_OK)
        return res;
    BYTE* p = &fs->bmp[bit / 8 % SS];
    BYTE mask = (BYTE)(1u << (bit % 8));
    *p = used ? (BYTE)(*p | mask) : (BYTE)(*p & ~mask);
    fs->bmp_dirty = 1;
    return FR_OK;
}

static FRESULT cluster_free(FATFS* fs, DWORD c, bool* free) {
    if (fs->fs_type == FS_EXFAT) {
        bool used;
        FRESULT res = fat_bitmap_get(fs, c, &used);
        *free = !used;
        return res;
    }
    DWORD v;
    FRESULT res = fat_get(fs, c, &v);
    *free = v == 0;
    return res;
}

// Next free cluster at or after start, wrapping round once; 0 when there is none.
static FRESULT find_free(FATFS* fs, DWORD start, DWORD* found) {
    DWORD nclst = fs->n_fatent - 2;
    DWORD c = fat_clust_ok(fs, start) ? start : 2;
    *found = 0;
    if (fs->free_clst == 0)
        return FR_OK;
    for (DWORD i = 0; i < nclst; i++) {
        if (fs->fs_type == FS_EXFAT && (c - 2) % 8 == 0 && nclst - i >= 8) {
            // Whole bitmap bytes that are full are skipped in one step.
            DWORD bit = c - 2;
            FRESULT res = fat_bitmap_move(fs, fs->bitbase + bit / 8 / SS);
            if (res != FR_OK)
                return res;
            if (fs->bmp[bit / 8 % SS] == 0xFF) {
                i += 7;
                c += 8;
                if (c >= fs->n_fatent)
                    c = 2;
                continue;
            }
        }
        bool free;
        FRESULT res = cluster_free(fs, c, &free);
        if (res != FR_OK)
            return res;
        if (free) {
            *found = c;
            return FR_OK;
        }
        if (++c >= fs->n_fatent)
            c = 2;
    }
    return FR_OK;
}

// Gives a contiguous exFAT object a FAT chain over its clusters sclust..last.
static FRESULT make_chain(FatObject* obj, DWORD last) {
    FATFS* fs = obj->fs;
    for (DWORD c = obj->sclust; c < last; c++) {
        FRESULT res = fat_put(fs, c, c + 1);
        if (res != FR_OK)
            return res;
    }
    obj->stat = 0;
    return FR_OK;
}

FRESULT fat_stretch(FatObject* obj, DWORD last, DWORD* newc) {
    FATFS* fs = obj->fs;
    DWORD c = 0;
    bool free = false;
    FRESULT res;
    *newc = 0;
    if (last && fat_clust_ok(fs, last + 1)) {
        if ((res = cluster_free(fs, last + 1, &free)) != FR_OK)
            return res;
        if (free)
            c = last + 1;
    }
    if (!c) {
        if ((res = find_free(fs, fs->last_clst + 1, &c)) != FR_OK)
            return res;
        if (!c)
            return FR_OK;
    }
    if (fs->fs_type == FS_EXFAT) {
        if ((res = bitmap_set(fs, c, true)) != FR_OK)
            return res;
        if (!last) {
            obj->stat = OBJ_CONTIGUOUS;
        } else if (obj->stat == OBJ_CONTIGUOUS && c != last + 1) {
            if (last < obj->sclust || last - obj->sclust >= fs->n_fatent)
                return FR_INT_ERR;
            if ((res = make_chain(obj, last)) != FR_OK)
                return res;
        }
        if (obj->stat != OBJ_CONTIGUOUS) {
            if ((res = fat_put(fs, c, end_mark(fs))) != FR_OK)
                return res;
            if (last && (res = fat_put(fs, last, c)) != FR_OK)
                return res;
        }
    } else {
        if ((res = fat_put(fs, c, end_mark(fs))) != FR_OK)
            return res;
        if (last && (res = fat_put(fs, last, c)) != FR_OK)
            return res;
    }
    if (fs->free_clst != FREE_UNKNOWN && fs->free_clst)
        fs->free_clst--;
    fs->last_clst = c;
    fs->fsi_dirty = 1;
    *newc = c;
    return FR_OK;
}

static void count_freed(FATFS* fs) {
    if (fs->free_clst != FREE_UNKNOWN && fs->free_clst < fs->n_fatent - 2)
        fs->free_clst++;
    fs->fsi_dirty = 1;
}

FRESULT fat_free_chain(FatObject* obj, DWORD first, DWORD prev) {
    FATFS* fs = obj->fs;
    FRESULT res;
    if (obj->stat == OBJ_CONTIGUOUS) {
        QWORD cb = fat_cluster_bytes(fs);
        QWORD end = obj->sclust + (obj->objsize + cb - 1) / cb;
        if (first < obj->sclust || end > fs->n_fatent)
            return FR_INT_ERR;
        for (DWORD c = first; c < end; c++) {
            if ((res = bitmap_set(fs, c, false)) != FR_OK)
                return res;
            count_freed(fs);
        }
        return FR_OK;
    }
    if (prev && (res = fat_put(fs, prev, end_mark(fs))) != FR_OK)
        return res;
    DWORD c = first;
    for (DWORD n = 0; n < fs->n_fatent; n++) {
        DWORD v;
        if ((res = fat_get(fs, c, &v)) != FR_OK)
            return res;
        if (v == 0)
            return FR_INT_ERR; // already free: a loop came round, or a broken chain
        if ((res = fat_put(fs, c, 0)) != FR_OK)
            return res;
        if (fs->fs_type == FS_EXFAT && (res = bitmap_set(fs, c, false)) != FR_OK)
            return res;
        count_freed(fs);
        if (is_end(fs, v))
            return FR_OK;
        if (!fat_clust_ok(fs, v))
            return FR_INT_ERR;
        c = v;
    }
    return FR_INT_ERR;
}

FRESULT fat_count_free(FATFS* fs, DWORD* nfree) {
    DWORD n = 0;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        DWORD nclst = fs->n_fatent - 2;
        for (DWORD byte = 0; byte * 8 < nclst; byte++) {
            if ((res = fat_bitmap_move(fs, fs->bitbase + byte / SS)) != FR_OK)
                return res;
            BYTE v = fs->bmp[byte % SS];
            for (UINT b = 0; b < 8 && byte * 8 + b < nclst; b++) {
                if (!(v & (1u << b)))
                    n++;
            }
        }
    } else {
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v;
            if ((res = fat_get(fs, c, &v)) != FR_OK)
                return res;
            if (v == 0)
                n++;
        }
    }
    *nfree = n;
    return FR_OK;
}
