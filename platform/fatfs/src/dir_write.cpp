// Writing folder entries: new FAT short/long name entries and exFAT entry sets, removal, and
// updates of an object's size, first cluster, attributes and time.

#include "fat_internal.h"

#define LFN_ENTRY_UNITS 13
#define EXFAT_NAME_UNITS 15
#define SFN_TAIL_TRIES 100

static const BYTE lfn_unit_offsets[LFN_ENTRY_UNITS] = {
    1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

static BYTE* entry_at(DIR* dp, FRESULT* res) {
    *res = fat_win_move(dp->obj.fs, dp->sect);
    return *res == FR_OK ? dp->obj.fs->win + dp->dptr % SS : NULL;
}

static FRESULT sfn_in_use(DIR* dp, const BYTE* sfn, bool* used) {
    *used = false;
    FRESULT res = fat_dir_seek(dp, 0);
    while (res == FR_OK) {
        const BYTE* ent = entry_at(dp, &res);
        if (!ent)
            return res;
        if (ent[0] == 0)
            return FR_OK;
        if (ent[0] != 0xE5 && (ent[11] & 0x3F) != 0x0F && memcmp(ent, sfn, 11) == 0) {
            *used = true;
            return FR_OK;
        }
        res = fat_dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

static BYTE stream_flags(const FatObject* obj) {
    // Allocation is always possible; contiguous objects say so and keep no FAT chain.
    return (BYTE)(0x01 | (obj->sclust && obj->stat == OBJ_CONTIGUOUS ? 0x02 : 0));
}

static FRESULT register_fat(DIR* dp, FatEntry* e) {
    FatNames* nm = &fat_names;
    BYTE basis[11], sfn[11], ntres;
    bool exact, need_lfn;
    fat_sfn_basis(basis, &ntres, &exact, &need_lfn);
    memcpy(sfn, basis, 11);
    FRESULT res;
    if (!exact) {
        for (UINT n = 1;; n++) {
            if (n > SFN_TAIL_TRIES)
                return FR_DENIED;
            fat_sfn_tail(sfn, basis, n);
            bool used;
            if ((res = sfn_in_use(dp, sfn, &used)) != FR_OK)
                return res;
            if (!used)
                break;
        }
    }
    UINT nlfn = need_lfn ? (nm->key_len + LFN_ENTRY_UNITS - 1) / LFN_ENTRY_UNITS : 0;
    DWORD start;
    if ((res = fat_dir_alloc(dp, nlfn + 1, &start)) != FR_OK)
        return res;
    if ((res = fat_dir_seek(dp, start)) != FR_OK)
        return res;
    BYTE sum = fat_sfn_checksum(sfn);
    BYTE* ent;
    for (UINT i = nlfn; i >= 1; i--) {
        if (!(ent = entry_at(dp, &res)))
            return res;
        memset(ent, 0, DIR_ENTRY);
        ent[0] = (BYTE)(i | (i == nlfn ? 0x40 : 0));
        ent[11] = 0x0F;
        ent[13] = sum;
        for (UINT j = 0; j < LFN_ENTRY_UNITS; j++) {
            UINT at = (i - 1) * LFN_ENTRY_UNITS + j;
            WORD u = at < nm->key_len ? nm->key[at] : at == nm->key_len ? 0 : 0xFFFF;
            st16(ent + lfn_unit_offsets[j], u);
        }
        dp->obj.fs->win_dirty = 1;
        if ((res = fat_dir_next(dp, false)) != FR_OK)
            return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    if (!(ent = entry_at(dp, &res)))
        return res;
    DWORD now = get_fattime();
    memset(ent, 0, DIR_ENTRY);
    memcpy(ent, sfn, 11);
    ent[11] = e->attr;
    ent[12] = ntres;
    st16(ent + 14, (WORD)now);
    st16(ent + 16, (WORD)(now >> 16));
    st16(ent + 18, (WORD)(now >> 16));
    st16(ent + 20, dp->obj.fs->fs_type == FS_FAT32 ? (WORD)(e->sclust >> 16) : 0);
    st16(ent + 22, (WORD)now);
    st16(ent + 24, (WORD)(now >> 16));
    st16(ent + 26, (WORD)e->sclust);
    st32(ent + 28, (DWORD)e->size);
    dp->obj.fs->win_dirty = 1;
    memcpy(e->sfn, sfn, 11);
    e->ntres = ntres;
    e->mtime = now;
    e->ofs = dp->dptr;
    e->sect = dp->sect;
    e->sect_ofs = dp->dptr % SS;
    e->first_ofs = start;
    e->nent = (BYTE)(nlfn + 1);
    return FR_OK;
}

// Entry i of the new set of n entries for fat_names.key.
static void new_exfat_entry(BYTE* ent, UINT i, UINT n, const FatEntry* e, DWORD now) {
    FatNames* nm = &fat_names;
    memset(ent, 0, DIR_ENTRY);
    if (i == 0) {
        ent[0] = 0x85;
        ent[1] = (BYTE)(n - 1);
        st16(ent + 4, e->attr);
        st32(ent + 8, now);
        st32(ent + 12, now);
        st32(ent + 16, now);
    } else if (i == 1) {
        FatObject obj = {};
        obj.sclust = e->sclust;
        obj.stat = e->stat;
        ent[0] = 0xC0;
        ent[1] = stream_flags(&obj);
        ent[3] = (BYTE)nm->key_len;
        st16(ent + 4, nm->key_hash);
        st64(ent + 8, e->size);
        st32(ent + 20, e->sclust);
        st64(ent + 24, e->size);
    } else {
        ent[0] = 0xC1;
        for (UINT j = 0; j < EXFAT_NAME_UNITS; j++) {
            UINT at = (i - 2) * EXFAT_NAME_UNITS + j;
            st16(ent + 2 + 2 * j, at < nm->key_len ? nm->key[at] : 0);
        }
    }
}

// The checksum goes in with the rest of the set: a set in one sector (see fat_dir_alloc) then
// reaches the card in one write, whatever moves the window between its entries.
static FRESULT register_exfat(DIR* dp, FatEntry* e) {
    FatNames* nm = &fat_names;
    FATFS* fs = dp->obj.fs;
    UINT n = 2 + (nm->key_len + EXFAT_NAME_UNITS - 1) / EXFAT_NAME_UNITS;
    DWORD start;
    FRESULT res = fat_dir_alloc(dp, n, &start);
    if (res == FR_OK)
        res = fat_dir_seek(dp, start);
    if (res != FR_OK)
        return res;
    DWORD now = get_fattime();
    BYTE tmp[DIR_ENTRY];
    WORD sum = 0;
    for (UINT i = 0; i < n; i++) {
        new_exfat_entry(tmp, i, n, e, now);
        sum = fat_set_checksum_step(sum, tmp, i == 0);
    }
    for (UINT i = 0; i < n; i++) {
        BYTE* ent = entry_at(dp, &res);
        if (!ent)
            return res;
        new_exfat_entry(ent, i, n, e, now);
        if (i == 0)
            st16(ent + 2, sum);
        fs->win_dirty = 1;
        if (i + 1 < n && (res = fat_dir_next(dp, false)) != FR_OK)
            return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    e->mtime = now;
    e->ofs = e->first_ofs = start;
    e->nent = (BYTE)n;
    fat_index_added(dp, start);
    return FR_OK;
}

FRESULT fat_dir_register(DIR* dp, FatEntry* e) {
    FRESULT res = dp->obj.fs->fs_type == FS_EXFAT ? register_exfat(dp, e) : register_fat(dp, e);
    if (res != FR_OK)
        fat_index_forget(dp->obj.fs->pdrv); // the folder may hold part of the set
    return res;
}

FRESULT fat_dir_remove(DIR* dp, const FatEntry* e) {
    FATFS* fs = dp->obj.fs;
    fat_index_removing(dp, e->first_ofs);
    FRESULT res = fat_dir_seek(dp, e->first_ofs);
    for (UINT k = 0; res == FR_OK && k < e->nent; k++) {
        BYTE* ent = entry_at(dp, &res);
        if (!ent)
            return res;
        ent[0] = fs->fs_type == FS_EXFAT ? (BYTE)(ent[0] & 0x7F) : 0xE5;
        fs->win_dirty = 1;
        if (k + 1 < e->nent)
            res = fat_dir_next(dp, false);
    }
    if (res != FR_OK)
        fat_index_forget(fs->pdrv);
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

static FRESULT update_fat(FatObject* obj, LBA_t sect, UINT ofs, DWORD mtime) {
    FATFS* fs = obj->fs;
    FRESULT res = fat_win_move(fs, sect);
    if (res != FR_OK)
        return res;
    BYTE* ent = fs->win + ofs;
    ent[11] = obj->attr;
    st16(ent + 20, fs->fs_type == FS_FAT32 ? (WORD)(obj->sclust >> 16) : 0);
    st16(ent + 26, (WORD)obj->sclust);
    st32(ent + 28, (obj->attr & AM_DIR) ? 0 : (DWORD)obj->objsize);
    if (mtime) {
        st16(ent + 18, (WORD)(mtime >> 16));
        st16(ent + 22, (WORD)mtime);
        st16(ent + 24, (WORD)(mtime >> 16));
    }
    fs->win_dirty = 1;
    return FR_OK;
}

// The file and stream entries of obj's set as they become.
static void update_exfat_entry(BYTE* ent, UINT i, const FatObject* obj, DWORD mtime) {
    if (i == 0) {
        st16(ent + 4, obj->attr);
        if (mtime) {
            st32(ent + 12, mtime);
            st32(ent + 16, mtime);
            ent[21] = 0;
        }
    } else if (i == 1) {
        ent[1] = stream_flags(obj);
        st64(ent + 8, obj->objsize);
        st32(ent + 20, obj->sclust);
        st64(ent + 24, obj->objsize);
    }
}

// Rewrites the file and stream entries of obj's set with the set checksum over all of it. The
// checksum is summed first, so that the new entries and their checksum go in together: a set in
// one sector reaches the card in one write.
static FRESULT update_exfat(FatObject* obj, DWORD mtime) {
    FATFS* fs = obj->fs;
    DIR d;
    memset(&d, 0, sizeof(d));
    d.obj.fs = fs;
    d.obj.sclust = obj->c_scl;
    d.obj.stat = obj->c_stat;
    d.obj.objsize = obj->c_size;
    FRESULT res = fat_dir_seek(&d, obj->c_ofs);
    if (res != FR_OK)
        return res;
    BYTE* ent = entry_at(&d, &res);
    if (!ent)
        return res;
    UINT sc = ent[1];
    if (ent[0] != 0x85 || sc < 2)
        return FR_INT_ERR;
    BYTE tmp[DIR_ENTRY];
    WORD sum = 0;
    for (UINT i = 0; i <= sc; i++) {
        if (i && (res = fat_dir_next(&d, false)) != FR_OK)
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        if (!(ent = entry_at(&d, &res)))
            return res;
        if (i == 1 && ent[0] != 0xC0)
            return FR_INT_ERR;
        memcpy(tmp, ent, DIR_ENTRY);
        update_exfat_entry(tmp, i, obj, mtime);
        sum = fat_set_checksum_step(sum, tmp, i == 0);
    }
    if ((res = fat_dir_seek(&d, obj->c_ofs)) != FR_OK)
        return res;
    for (UINT i = 0; i <= 1; i++) {
        if (i && (res = fat_dir_next(&d, false)) != FR_OK)
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        if (!(ent = entry_at(&d, &res)))
            return res;
        update_exfat_entry(ent, i, obj, mtime);
        if (i == 0)
            st16(ent + 2, sum);
        fs->win_dirty = 1;
    }
    return FR_OK;
}

FRESULT fat_dir_update(FatObject* obj, LBA_t sect, UINT ofs, DWORD mtime) {
    return obj->fs->fs_type == FS_EXFAT ? update_exfat(obj, mtime)
                                        : update_fat(obj, sect, ofs, mtime);
}
