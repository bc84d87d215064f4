// Folders and entries: opendir, readdir, closedir, stat, unlink, mkdir, and free space.

#include "fat_internal.h"

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp)
        return FR_INVALID_PARAMETER;
    dp->obj.fs = NULL;
    FATFS* fs;
    FRESULT res = fat_find_volume(&path, &fs, false);
    if (res != FR_OK)
        return res;
    DIR parent;
    FatEntry e;
    bool root;
    res = fat_follow_path(&parent, fs, path, &e, &root);
    if (res == FR_NO_FILE)
        return FR_NO_PATH;
    if (res != FR_OK)
        return res;
    if (root) {
        *dp = parent;
        return FR_OK;
    }
    if (!(e.attr & AM_DIR))
        return FR_NO_PATH;
    res = fat_dir_enter(dp, &parent, &e);
    if (res != FR_OK)
        dp->obj.fs = NULL;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    if (!dp)
        return FR_INVALID_PARAMETER;
    FRESULT res = fat_validate(&dp->obj);
    if (res == FR_OK || res == FR_NOT_READY)
        dp->obj.fs = NULL;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    if (!dp)
        return FR_INVALID_PARAMETER;
    FRESULT res = fat_validate(&dp->obj);
    if (res != FR_OK)
        return res;
    if (!fno)
        return fat_dir_seek(dp, 0);
    FatEntry e;
    res = fat_dir_read(dp, &e);
    if (res == FR_NO_FILE) {
        memset(fno, 0, sizeof(*fno));
        return FR_OK;
    }
    if (res != FR_OK)
        return res;
    fat_fill_info(dp->obj.fs, &e, fno);
    return FR_OK;
}

// The entry a path names, on its mounted volume; a volume's root has no entry of its own.
static FRESULT find_named_entry(const TCHAR* path, bool write, FATFS** fs, DIR* dj, FatEntry* e) {
    FRESULT res = fat_find_volume(&path, fs, write);
    if (res != FR_OK)
        return res;
    bool root;
    res = fat_follow_path(dj, *fs, path, e, &root);
    if (res != FR_OK)
        return res;
    return root ? FR_INVALID_NAME : FR_OK;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    DIR dj;
    FatEntry e;
    FRESULT res = find_named_entry(path, false, &fs, &dj, &e);
    if (res != FR_OK)
        return res;
    if (fno)
        fat_fill_info(fs, &e, fno);
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    DIR dj;
    FatEntry e;
    FRESULT res = find_named_entry(path, true, &fs, &dj, &e);
    if (res != FR_OK)
        return res;
    if (e.attr & AM_RDO)
        return FR_DENIED;
    if (e.attr & AM_DIR) {
        DIR sub;
        bool empty;
        res = fat_dir_enter(&sub, &dj, &e);
        if (res == FR_OK)
            res = fat_dir_empty(&sub, &empty);
        if (res != FR_OK)
            return res;
        if (!empty)
            return FR_DENIED;
    }
    FatObject obj;
    fat_obj_from_entry(&obj, &dj, &e);
    res = fat_dir_remove(&dj, &e);
    if (res == FR_OK && obj.sclust)
        res = fat_free_chain(&obj, obj.sclust, 0);
    if (res == FR_OK)
        res = fat_vol_sync(fs);
    return res;
}

// The "." and ".." entries that open every FAT sub-folder.
static FRESULT write_dot_entries(FATFS* fs, DWORD clust, DWORD parent, DWORD now) {
    FRESULT res = fat_win_move(fs, fat_clust2sect(fs, clust));
    if (res != FR_OK)
        return res;
    for (UINT i = 0; i < 2; i++) {
        BYTE* ent = fs->win + i * DIR_ENTRY;
        DWORD c = i ? parent : clust;
        memset(ent, ' ', 11);
        memset(ent + 11, 0, DIR_ENTRY - 11);
        ent[0] = '.';
        if (i)
            ent[1] = '.';
        ent[11] = AM_DIR;
        st16(ent + 14, (WORD)now);
        st16(ent + 16, (WORD)(now >> 16));
        st16(ent + 18, (WORD)(now >> 16));
        st16(ent + 20, fs->fs_type == FS_FAT32 ? (WORD)(c >> 16) : 0);
        st16(ent + 22, (WORD)now);
        st16(ent + 24, (WORD)(now >> 16));
        st16(ent + 26, (WORD)c);
    }
    fs->win_dirty = 1;
    return FR_OK;
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = fat_find_volume(&path, &fs, true);
    if (res != FR_OK)
        return res;
    DIR dj;
    FatEntry e;
    bool root;
    res = fat_follow_path(&dj, fs, path, &e, &root);
    if (res == FR_OK && !root && e.torn && (e.attr & AM_DIR)) {
        // A folder's content checks itself, entry set by entry set: its own set only needs
        // its checksum again.
        FatObject obj;
        fat_obj_from_entry(&obj, &dj, &e);
        res = fat_dir_update(&obj, 0, 0, 0);
        if (res == FR_OK)
            res = fat_vol_sync(fs);
        if (res != FR_OK)
            return res;
    }
    if (res == FR_OK)
        return root ? FR_INVALID_NAME : FR_EXIST;
    if (res != FR_NO_FILE)
        return res;

    FatObject obj = {};
    obj.fs = fs;
    DWORD c;
    if ((res = fat_stretch(&obj, 0, &c)) != FR_OK)
        return res;
    if (!c)
        return FR_DENIED;
    obj.sclust = c;
    obj.objsize = fs->fs_type == FS_EXFAT ? fat_cluster_bytes(fs) : 0;
    res = fat_clear_cluster(fs, c);
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {
        // ".." names the root as cluster 0, on FAT32 too.
        DWORD parent =
            dj.obj.sclust == (fs->fs_type == FS_FAT32 ? fs->dirbase : 0) ? 0 : dj.obj.sclust;
        res = write_dot_entries(fs, c, parent, get_fattime());
    }
    if (res == FR_OK) {
        memset(&e, 0, sizeof(e));
        e.attr = AM_DIR;
        e.sclust = c;
        e.size = obj.objsize;
        e.stat = obj.stat;
        res = fat_dir_register(&dj, &e);
    }
    if (res != FR_OK) {
        fat_free_chain(&obj, c, 0);
        return res;
    }
    return fat_vol_sync(fs);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    if (!nclst || !fatfs)
        return FR_INVALID_PARAMETER;
    FATFS* fs;
    FRESULT res = fat_find_volume(&path, &fs, false);
    if (res != FR_OK)
        return res;
    if (fs->free_clst == FREE_UNKNOWN || fs->free_clst > fs->n_fatent - 2) {
        DWORD n;
        if ((res = fat_count_free(fs, &n)) != FR_OK)
            return res;
        fs->free_clst = n;
        fs->fsi_dirty = 1;
    }
    *nclst = fs->free_clst;
    *fatfs = fs;
    return FR_OK;
}
