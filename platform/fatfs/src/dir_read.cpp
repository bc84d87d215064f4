// Reading folder entries: FAT short and long names, exFAT entry sets, name lookup and paths.

#include "fat_internal.h"

#define LFN_ENTRY_UNITS 13
#define LFN_MAX_ENTRIES 20
#define EXFAT_NAME_UNITS 15
#define EXFAT_FILE 0x85
#define EXFAT_STREAM 0xC0
#define EXFAT_NAME 0xC1

static const BYTE lfn_unit_offsets[LFN_ENTRY_UNITS] = {
    1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

WORD fat_set_checksum_step(WORD sum, const BYTE* ent, bool first) {
    for (UINT i = 0; i < DIR_ENTRY; i++) {
        if (first && (i == 2 || i == 3))
            continue; // the checksum's own place
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + ent[i]);
    }
    return sum;
}

// Copies the units of long-name entry number ord (1-based) into the scratch name. The entry
// with the end flag fixes the length; the others must be full.
static bool take_lfn_part(const BYTE* ent, UINT ord, bool last, UINT* len) {
    WORD* name = fat_names.name;
    UINT base = (ord - 1) * LFN_ENTRY_UNITS;
    for (UINT j = 0; j < LFN_ENTRY_UNITS; j++) {
        WORD u = ld16(ent + lfn_unit_offsets[j]);
        if (u == 0) {
            if (!last || j == 0)
                return false;
            *len = base + j;
            return *len <= FATFS_NAME_MAX;
        }
        if (base + j >= FATFS_NAME_MAX)
            return false;
        name[base + j] = u;
    }
    if (last)
        *len = base + LFN_ENTRY_UNITS;
    return *len <= FATFS_NAME_MAX;
}

// What a lookup learns of the entries it passes, for the create that may follow it.
typedef struct {
    bool free_seen; // an entry not in use came before
    bool ended;     // the read stopped at the folder's end-of-entries mark
    bool one_set;   // exFAT: look at the set at the position only (an index's candidate)
} FatScan;

// Every entry passed is looked at first where ent[0] is read at the top of the loop; the scan
// (when given) notes the free ones and the end mark there.
static FRESULT read_fat(DIR* dp, FatEntry* e, FatScan* scan) {
    FATFS* fs = dp->obj.fs;
    FatNames* nm = &fat_names;
    BYTE ord = 0; // number the next long-name entry must carry; 0 while no long name is open
    BYTE sum = 0, parts = 0;
    UINT lfn_len = 0;
    DWORD lfn_start = 0;
    for (;;) {
        if (!dp->sect)
            return FR_NO_FILE;
        FRESULT res = fat_win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        const BYTE* ent = fs->win + dp->dptr % SS;
        BYTE b0 = ent[0];
        BYTE attr = ent[11];
        if (b0 == 0) {
            dp->sect = 0;
            if (scan)
                scan->ended = true;
            return FR_NO_FILE;
        }
        if (b0 == 0xE5) {
            if (scan)
                scan->free_seen = true;
            ord = 0;
        } else if ((attr & 0x3F) == 0x0F) {
            BYTE n = b0 & 0x3F;
            if (b0 & 0x40) {
                ord = 0;
                if (n >= 1 && n <= LFN_MAX_ENTRIES && ent[12] == 0 &&
                    take_lfn_part(ent, n, true, &lfn_len)) {
                    ord = n;
                    parts = n;
                    sum = ent[13];
                    lfn_start = dp->dptr;
                }
            } else if (
                ord > 1 && n == ord - 1 && ent[13] == sum && ent[12] == 0 &&
                take_lfn_part(ent, n, false, &lfn_len)) {
                ord = n;
            } else {
                ord = 0;
            }
        } else if (attr & 0x08) {
            ord = 0; // volume label
        } else {
            // A short entry, with the long name before it when that one is whole and matches.
            bool lfn = ord == 1 && sum == fat_sfn_checksum(ent);
            if (lfn && !fat_name_usable(nm->name, lfn_len))
                lfn = false;
            memcpy(e->sfn, ent, 11);
            e->ntres = ent[12] & 0x18;
            e->attr = attr & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC);
            e->stat = 0;
            e->sclust = ld16(ent + 26);
            if (fs->fs_type == FS_FAT32)
                e->sclust |= (DWORD)ld16(ent + 20) << 16;
            e->size = (attr & AM_DIR) ? 0 : ld32(ent + 28);
            e->valid = e->size;
            e->mtime = (DWORD)ld16(ent + 24) << 16 | ld16(ent + 22);
            e->ofs = dp->dptr;
            e->sect = dp->sect;
            e->sect_ofs = dp->dptr % SS;
            e->first_ofs = lfn ? lfn_start : dp->dptr;
            e->torn = false;
            e->nent = lfn ? (BYTE)(parts + 1) : 1;
            bool usable = b0 != '.'; // "." and ".." (whatever long name claims them)
            if (lfn) {
                nm->name_len = lfn_len;
            } else {
                nm->name_len = fat_sfn_decode(ent, e->ntres, nm->name);
                usable = usable && fat_sfn_valid(ent) && fat_name_usable(nm->name, nm->name_len);
            }
            res = fat_dir_next(dp, false);
            if (res != FR_OK && res != FR_NO_FILE)
                return res;
            if (usable)
                return FR_OK;
            ord = 0;
            continue;
        }
        res = fat_dir_next(dp, false);
        if (res != FR_OK)
            return res;
    }
}

// Reads one exFAT entry set. Sets that are cut short, fail their checksum or carry
// unknown critical entries are passed over; a lookup takes a torn one (see FatEntry::torn). Every
// entry passed is looked at at the top of the loop first, except the in-use secondaries of a set;
// the scan (given by a lookup for fat_names.key) notes the free ones and the end mark there.
static FRESULT read_exfat(DIR* dp, FatEntry* e, FatScan* scan) {
    FATFS* fs = dp->obj.fs;
    FatNames* nm = &fat_names;
    const bool one = scan && scan->one_set;
    for (bool first_set = true;; first_set = false) {
        if (one && !first_set)
            return FR_NO_FILE;
        if (!dp->sect)
            return FR_NO_FILE;
        FRESULT res = fat_win_move(fs, dp->sect);
        if (res != FR_OK)
            return res;
        const BYTE* ent = fs->win + dp->dptr % SS;
        if (ent[0] == 0) {
            dp->sect = 0;
            if (scan)
                scan->ended = true;
            return FR_NO_FILE;
        }
        if (scan && !(ent[0] & 0x80))
            scan->free_seen = true;
        if (ent[0] != EXFAT_FILE) {
            if (one)
                return FR_NO_FILE;
            res = fat_dir_next(dp, false);
            if (res != FR_OK)
                return res;
            continue;
        }
        UINT sc = ent[1];
        WORD stored = ld16(ent + 2);
        // A lookup (scan given) passes over sets that cannot carry the name it looks for without
        // summing them or keeping their names; it walks their entries all the same. Whether a set
        // is wanted shows in its stream entry, so the file entry waits for it.
        bool wanted = true;
        BYTE first[DIR_ENTRY];
        WORD sum = 0;
        if (scan)
            memcpy(first, ent, DIR_ENTRY);
        else
            sum = fat_set_checksum_step(0, ent, true);
        e->attr = (BYTE)(ld16(ent + 4) & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC));
        e->mtime = ld32(ent + 12);
        e->first_ofs = e->ofs = dp->dptr;
        e->nent = (BYTE)(sc + 1);
        bool ok = sc >= 2;
        UINT nl = 0, names = 0, i;
        BYTE flags = 0;
        for (i = 1; i <= sc; i++) {
            res = fat_dir_next(dp, false);
            if (res != FR_OK)
                return res; // cut by the folder's end: nothing follows
            if ((res = fat_win_move(fs, dp->sect)) != FR_OK)
                return res;
            ent = fs->win + dp->dptr % SS;
            BYTE t = ent[0];
            if ((t & 0xC0) != 0xC0) {
                ok = false; // not a secondary in use: the set ends early; read on from here
                break;
            }
            if (i == 1 && scan) {
                // Names compare without trailing dots and spaces: a shorter one is never equal.
                // One of the key's length is equal only if it carries the key's hash, which
                // spares comparing (and summing) the names of a folder's other sets.
                wanted = ent[3] > nm->key_len ||
                         (ent[3] == nm->key_len && ld16(ent + 4) == nm->key_hash);
                if (wanted)
                    sum = fat_set_checksum_step(0, first, true);
            }
            if (wanted)
                sum = fat_set_checksum_step(sum, ent, false);
            if (i == 1) {
                flags = ent[1];
                nl = ent[3];
                names = (nl + EXFAT_NAME_UNITS - 1) / EXFAT_NAME_UNITS;
                e->valid = ld64(ent + 8);
                e->sclust = ld32(ent + 20);
                e->size = ld64(ent + 24);
                if (t != EXFAT_STREAM || nl == 0 || names > sc - 1)
                    ok = false;
            } else if (i <= 1 + names) {
                if (t != EXFAT_NAME) {
                    ok = false;
                } else {
                    UINT at = (i - 2) * EXFAT_NAME_UNITS;
                    for (UINT j = 0; wanted && j < EXFAT_NAME_UNITS && at + j < nl; j++) {
                        WORD u = ld16(ent + 2 + 2 * j);
                        nm->name[at + j] = u;
                        if (scan)
                            wanted = at + j < nm->key_len ? fat_upcase(u) == nm->key_up[at + j]
                                                          : u == '.' || u == ' ';
                    }
                }
            } else if (t < 0xE0) {
                ok = false; // a critical secondary this layer does not know
            }
        }
        if (i > sc) {
            res = fat_dir_next(dp, false);
            if (res != FR_OK && res != FR_NO_FILE)
                return res;
        }
        if (!ok || !wanted)
            continue;
        // This layer writes a set in one sector whole: there a failing checksum is damage.
        e->torn = sum != stored;
        if (e->torn && (!scan || e->first_ofs / SS == (e->first_ofs + sc * DIR_ENTRY) / SS))
            continue;
        nm->name_len = nl;
        if (!fat_name_usable(nm->name, nl) || e->valid > e->size)
            continue;
        if (e->sclust && !fat_clust_ok(fs, e->sclust))
            continue;
        e->stat = (flags & 0x02) ? OBJ_CONTIGUOUS : 0;
        if (e->attr & AM_DIR)
            e->valid = e->size;
        return FR_OK;
    }
}

static FRESULT read_entry(DIR* dp, FatEntry* e, FatScan* scan) {
    return dp->obj.fs->fs_type == FS_EXFAT ? read_exfat(dp, e, scan) : read_fat(dp, e, scan);
}

FRESULT fat_dir_read(DIR* dp, FatEntry* e) {
    return read_entry(dp, e, NULL);
}

// A lookup in an indexed folder: only the sets whose names hash as the key's are read.
static FRESULT find_indexed(DIR* dp, FatEntry* e, const FatDirIndex* x) {
    DWORD h = fat_name_index_hash(fat_names.key_up, fat_names.key_len);
    DWORD cursor = FAT_INDEX_END;
    for (DWORD at; (at = fat_index_next(x, h, &cursor)) != FAT_INDEX_END;) {
        FRESULT res = fat_dir_seek(dp, at);
        FatScan scan = {false, false, true};
        if (res == FR_OK)
            res = read_entry(dp, e, &scan);
        if (res == FR_OK && fat_name_equal_key(fat_names.name, fat_names.name_len))
            return FR_OK;
        if (res != FR_OK && res != FR_NO_FILE)
            return res;
    }
    return FR_NO_FILE;
}

FRESULT fat_dir_find(DIR* dp, FatEntry* e) {
    FatScan scan = {false, false, false};
    dp->free_from = 0;
    if (const FatDirIndex* x = fat_index_of(dp))
        return find_indexed(dp, e, x);
    FRESULT res = fat_dir_seek(dp, 0);
    while (res == FR_OK) {
        res = read_entry(dp, e, &scan);
        // Nothing free before the end mark: a new set can only go there (or after it).
        if (res == FR_NO_FILE && scan.ended && !scan.free_seen)
            dp->free_from = dp->dptr;
        if (res != FR_OK && res != FR_NO_FILE)
            break;
        if (res == FR_NO_FILE || fat_name_equal_key(fat_names.name, fat_names.name_len)) {
            fat_index_walked(dp, dp->dptr);
            if (res == FR_OK)
                return FR_OK;
            break;
        }
        if (dp->obj.fs->fs_type != FS_EXFAT) {
            WORD sfn[12];
            UINT n = fat_sfn_decode(e->sfn, 0, sfn);
            if (fat_sfn_valid(e->sfn) && fat_name_equal_key(sfn, n))
                return FR_OK;
        }
    }
    return res;
}

void fat_obj_from_entry(FatObject* obj, const DIR* dp, const FatEntry* e) {
    FATFS* fs = dp->obj.fs;
    memset(obj, 0, sizeof(*obj));
    obj->fs = fs;
    obj->id = fs->id;
    obj->attr = e->attr;
    obj->stat = e->stat;
    obj->sclust = e->sclust;
    obj->objsize = e->size;
    obj->c_scl = dp->obj.sclust;
    obj->c_stat = dp->obj.stat;
    obj->c_size = dp->obj.objsize;
    obj->c_ofs = e->first_ofs;
}

FRESULT fat_dir_enter(DIR* dp, const DIR* parent, const FatEntry* e) {
    FATFS* fs = parent->obj.fs;
    if (!fat_clust_ok(fs, e->sclust) || e->sclust == parent->obj.sclust)
        return FR_INT_ERR;
    if (fs->fs_type == FS_EXFAT && e->size == 0)
        return FR_INT_ERR;
    memset(dp, 0, sizeof(*dp));
    fat_obj_from_entry(&dp->obj, parent, e);
    return fat_dir_seek(dp, 0);
}

FRESULT fat_follow_path(DIR* dp, FATFS* fs, const TCHAR* path, FatEntry* e, bool* root) {
    fat_dir_root(dp, fs);
    while (*path == '/' || *path == '\\')
        path++;
    *root = *path == 0;
    if (*root)
        return fat_dir_seek(dp, 0);
    for (;;) {
        FRESULT res = fat_name_parse(&path);
        if (res != FR_OK)
            return res;
        bool last = *path == 0;
        res = fat_dir_find(dp, e);
        if (res == FR_NO_FILE)
            return last ? FR_NO_FILE : FR_NO_PATH;
        if (res != FR_OK || last)
            return res;
        if (!(e->attr & AM_DIR))
            return FR_NO_PATH;
        DIR parent = *dp;
        res = fat_dir_enter(dp, &parent, e);
        if (res != FR_OK)
            return res;
    }
}

FRESULT fat_dir_empty(DIR* dp, bool* empty) {
    FATFS* fs = dp->obj.fs;
    *empty = false;
    FRESULT res = fat_dir_seek(dp, 0);
    while (res == FR_OK) {
        if ((res = fat_win_move(fs, dp->sect)) != FR_OK)
            return res;
        const BYTE* ent = fs->win + dp->dptr % SS;
        if (ent[0] == 0)
            break;
        if (fs->fs_type == FS_EXFAT) {
            // Only an in-use primary entry (a file's first) is content. In-use secondary entries
            // whose primary is gone are what a deletion cut off between two sectors leaves: they
            // belong to no file, and must not keep the folder from being removed.
            if ((ent[0] & 0x80) && !(ent[0] & 0x40))
                return FR_OK;
        } else if (ent[0] != 0xE5) {
            bool dot = memcmp(ent, ".          ", 11) == 0 || memcmp(ent, "..         ", 11) == 0;
            if (!dot)
                return FR_OK;
        }
        res = fat_dir_next(dp, false);
    }
    if (res != FR_OK && res != FR_NO_FILE)
        return res;
    *empty = true;
    return FR_OK;
}

void fat_fill_info(const FATFS* fs, const FatEntry* e, FILINFO* fno) {
    fno->fsize = (e->attr & AM_DIR) ? 0 : e->size;
    fno->fdate = (WORD)(e->mtime >> 16);
    fno->ftime = (WORD)e->mtime;
    fno->fattrib = e->attr;
    if (!fat_utf16_to_utf8(fat_names.name, fat_names.name_len, fno->fname, sizeof(fno->fname))) {
        fno->fname[0] = 0;
    }
    fno->altname[0] = 0;
    if (fs->fs_type != FS_EXFAT) {
        WORD sfn[12];
        UINT n = fat_sfn_decode(e->sfn, 0, sfn);
        if (!fat_utf16_to_utf8(sfn, n, fno->altname, sizeof(fno->altname)))
            fno->altname[0] = 0;
    }
}
