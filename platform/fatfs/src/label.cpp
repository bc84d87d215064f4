// Volume labels and serial numbers.

#include "boot_sector.h"

#define LABEL_UNITS 11
#define LABEL_BYTES (LABEL_UNITS * 3 + 1)
#define EXFAT_LABEL 0x83
#define FAT_LABEL_ATTR 0x08

static const BYTE no_name[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

// Positions dp on the label entry of the root folder; *found false when there is none.
static FRESULT find_label(DIR* dp, FATFS* fs, bool* found) {
    *found = false;
    fat_dir_root(dp, fs);
    FRESULT res = fat_dir_seek(dp, 0);
    while (res == FR_OK) {
        if ((res = fat_win_move(fs, dp->sect)) != FR_OK)
            return res;
        const BYTE* ent = fs->win + dp->dptr % SS;
        if (ent[0] == 0)
            return FR_OK;
        if (fs->fs_type == FS_EXFAT) {
            *found = ent[0] == EXFAT_LABEL;
        } else {
            *found = ent[0] != 0xE5 && (ent[11] & 0x3F) != 0x0F &&
                     (ent[11] & (AM_DIR | FAT_LABEL_ATTR)) == FAT_LABEL_ATTR;
        }
        if (*found)
            return FR_OK;
        res = fat_dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = fat_find_volume(&path, &fs, false);
    if (res != FR_OK)
        return res;
    if (label) {
        DIR d;
        bool found;
        if ((res = find_label(&d, fs, &found)) != FR_OK)
            return res;
        WORD units[LABEL_UNITS];
        UINT n = 0;
        if (found) {
            const BYTE* ent = fs->win + d.dptr % SS;
            if (fs->fs_type == FS_EXFAT) {
                n = ent[1] <= LABEL_UNITS ? ent[1] : 0;
                for (UINT i = 0; i < n; i++)
                    units[i] = ld16(ent + 2 + 2 * i);
            } else {
                for (n = 0; n < LABEL_UNITS; n++)
                    units[n] = fat_oem_to_unicode(ent[n]);
                while (n && units[n - 1] == ' ')
                    n--;
            }
        }
        if (!fat_utf16_to_utf8(units, n, label, LABEL_BYTES))
            label[0] = 0;
    }
    if (vsn) {
        if ((res = fat_win_move(fs, fs->volbase)) != FR_OK)
            return res;
        UINT at = fs->fs_type == FS_EXFAT   ? XBS_SERIAL
                  : fs->fs_type == FS_FAT32 ? BS32_VOLUME_ID
                                            : BS16_VOLUME_ID;
        *vsn = ld32(fs->win + at);
    }
    return FR_OK;
}

// The boot sector repeats the FAT label (and FAT32 keeps a backup boot sector).
static FRESULT set_boot_label(FATFS* fs, const BYTE* name) {
    FRESULT res = fat_win_move(fs, fs->volbase);
    if (res != FR_OK)
        return res;
    UINT at = fs->fs_type == FS_FAT32 ? BS32_LABEL : BS16_LABEL;
    WORD backup = fs->fs_type == FS_FAT32 ? ld16(fs->win + BPB_BACKUP_BOOT) : 0;
    memcpy(fs->win + at, name, 11);
    fs->win_dirty = 1;
    if (backup && backup < fs->fatbase - fs->volbase) {
        if ((res = fat_win_move(fs, fs->volbase + backup)) != FR_OK)
            return res;
        if (fat_boot_kind(fs->win) == FatBootFat) {
            memcpy(fs->win + at, name, 11);
            fs->win_dirty = 1;
        }
    }
    return FR_OK;
}

static FRESULT set_fat_label(FATFS* fs, const WORD* units, UINT n) {
    BYTE name[11];
    memset(name, ' ', 11);
    for (UINT i = 0; i < n; i++) {
        WORD c = units[i];
        if (c >= 'a' && c <= 'z')
            c = (WORD)(c - 0x20);
        if (c >= 0x80 || fat_sfn_byte_forbidden((BYTE)c))
            return FR_INVALID_NAME;
        name[i] = (BYTE)c;
    }
    DIR d;
    bool found;
    FRESULT res = find_label(&d, fs, &found);
    if (res != FR_OK)
        return res;
    if (!found && n) {
        DWORD at;
        if ((res = fat_dir_alloc(&d, 1, &at)) != FR_OK)
            return res;
        if ((res = fat_dir_seek(&d, at)) != FR_OK)
            return res;
    }
    if (found || n) {
        if ((res = fat_win_move(fs, d.sect)) != FR_OK)
            return res;
        BYTE* ent = fs->win + d.dptr % SS;
        if (n) {
            DWORD now = get_fattime();
            memset(ent, 0, DIR_ENTRY);
            memcpy(ent, name, 11);
            ent[11] = FAT_LABEL_ATTR;
            st16(ent + 22, (WORD)now);
            st16(ent + 24, (WORD)(now >> 16));
        } else {
            ent[0] = 0xE5;
        }
        fs->win_dirty = 1;
    }
    return set_boot_label(fs, n ? name : no_name);
}

static FRESULT set_exfat_label(FATFS* fs, const WORD* units, UINT n) {
    if (n && !fat_name_usable(units, n))
        return FR_INVALID_NAME;
    DIR d;
    bool found;
    FRESULT res = find_label(&d, fs, &found);
    if (res != FR_OK)
        return res;
    if (!found) {
        if (!n)
            return FR_OK;
        DWORD at;
        if ((res = fat_dir_alloc(&d, 1, &at)) != FR_OK)
            return res;
        if ((res = fat_dir_seek(&d, at)) != FR_OK)
            return res;
    }
    if ((res = fat_win_move(fs, d.sect)) != FR_OK)
        return res;
    BYTE* ent = fs->win + d.dptr % SS;
    memset(ent, 0, DIR_ENTRY);
    ent[0] = EXFAT_LABEL;
    ent[1] = (BYTE)n;
    for (UINT i = 0; i < n; i++)
        st16(ent + 2 + 2 * i, units[i]);
    fs->win_dirty = 1;
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = fat_find_volume(&label, &fs, true);
    if (res != FR_OK)
        return res;
    if (*label == '/')
        label++;
    WORD units[LABEL_UNITS];
    int n = fat_utf8_to_utf16(&label, units, LABEL_UNITS, false);
    if (n < 0 || *label)
        return FR_INVALID_NAME;
    while (n && units[n - 1] == ' ')
        n--;
    if (n && units[0] == ' ')
        return FR_INVALID_NAME;
    res = fs->fs_type == FS_EXFAT ? set_exfat_label(fs, units, (UINT)n)
                                  : set_fat_label(fs, units, (UINT)n);
    if (res == FR_OK)
        res = fat_vol_sync(fs);
    return res;
}
