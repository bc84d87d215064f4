// Files: open, read, write, seek, truncate, sync, close.
//
// Whole sectors move straight between the caller's buffer and the disk, as many per request as
// the clusters lie next to each other; only partial sectors pass through the file's own buffer.

#include "fat_internal.h"

#define CREATE_BITS (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)
#define APPEND_BIT 0x20

static const BYTE zeros[SS] = {0};

static FRESULT fail(FIL* fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

// The object is given, still belongs to its mounted volume, and no earlier transfer failed on it.
static FRESULT file_usable(FIL* fp) {
    if (!fp)
        return FR_INVALID_PARAMETER;
    FRESULT res = fat_validate(&fp->obj);
    if (res != FR_OK)
        return res;
    return fp->err ? (FRESULT)fp->err : FR_OK;
}

static FRESULT file_flush(FIL* fp) {
    if (!(fp->flag & FIL_DIRTY))
        return FR_OK;
    FRESULT res = fat_disk_write(fp->obj.fs->pdrv, fp->buf, fp->sect, 1);
    if (res == FR_OK)
        fp->flag &= (BYTE)~FIL_DIRTY;
    return res;
}

// Puts sector sect into the file buffer; read false means its old content does not matter.
static FRESULT file_load(FIL* fp, LBA_t sect, bool read) {
    if (fp->sect == sect)
        return FR_OK;
    FRESULT res = file_flush(fp);
    if (res != FR_OK)
        return res;
    fp->sect = 0;
    if (read) {
        res = fat_disk_read(fp->obj.fs->pdrv, fp->buf, sect, 1);
        if (res != FR_OK)
            return res;
    } else {
        memset(fp->buf, 0, SS);
    }
    fp->sect = sect;
    return FR_OK;
}

// A looped chain would give the same clusters over again; Brent's cycle check over the walk
// catches it: the last marked cluster coming round again is a loop.
static void walk_start(FIL* fp, DWORD c) {
    fp->loop_mark = c;
    fp->loop_span = 1;
    fp->loop_steps = 0;
}

static FRESULT walk_step(FIL* fp, DWORD next) {
    if (next == fp->loop_mark)
        return FR_INT_ERR;
    if (++fp->loop_steps == fp->loop_span) {
        fp->loop_mark = next;
        fp->loop_span *= 2;
        fp->loop_steps = 0;
    }
    return FR_OK;
}

static UINT min_u(UINT a, UINT b) {
    return a < b ? a : b;
}

// Sectors from sect that one request may cover: the rest of the current cluster, then whole
// clusters while the chain goes on to the next cluster number. grow allocates past the end.
static FRESULT run_length(FIL* fp, UINT want, UINT csect, bool grow, UINT* count) {
    FatObject* obj = &fp->obj;
    UINT n = min_u(want, obj->fs->csize - csect);
    while (n < want) {
        DWORD next;
        FRESULT res = fat_next(obj, fp->clust, &next);
        if (res != FR_OK)
            return res;
        if (next == CLUST_END && grow) {
            res = fat_stretch(obj, fp->clust, &next);
            if (res != FR_OK)
                return res;
        }
        if (next != fp->clust + 1)
            break;
        if ((res = walk_step(fp, next)) != FR_OK)
            return res;
        fp->clust = next;
        n += min_u(want - n, obj->fs->csize);
    }
    *count = n;
    return FR_OK;
}

// Moves fp->clust onto the cluster that starts at fptr. grow allocates it when the file has
// none there; *c is 0 when the volume is full.
static FRESULT enter_cluster(FIL* fp, bool grow, DWORD* c) {
    FatObject* obj = &fp->obj;
    FRESULT res = FR_OK;
    if (fp->fptr == 0) {
        *c = obj->sclust;
        if (!*c && grow) {
            res = fat_stretch(obj, 0, c);
            obj->sclust = *c;
        }
        walk_start(fp, *c);
    } else {
        res = fat_next(obj, fp->clust, c);
        if (res == FR_OK && *c == CLUST_END) {
            if (!grow)
                return FR_INT_ERR; // the chain is shorter than the size says
            res = fat_stretch(obj, fp->clust, c);
        } else if (res == FR_OK) {
            res = walk_step(fp, *c);
        }
    }
    if (res != FR_OK)
        return res;
    if (*c && !fat_clust_ok(obj->fs, *c))
        return FR_INT_ERR;
    if (*c)
        fp->clust = *c;
    return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if (!fp || !br || (!buff && btr))
        return FR_INVALID_PARAMETER;
    *br = 0;
    FRESULT res = file_usable(fp);
    if (res != FR_OK)
        return res;
    if (!(fp->flag & FA_READ))
        return FR_DENIED;
    FATFS* fs = fp->obj.fs;
    if (fp->fptr >= fp->obj.objsize)
        return FR_OK;
    if (fp->obj.objsize - fp->fptr < btr)
        btr = (UINT)(fp->obj.objsize - fp->fptr);
    BYTE* out = (BYTE*)buff;
    while (btr) {
        if (fp->fptr >= fp->vsize) {
            // Allocated but never written (exFAT valid length): reads as zeros.
            memset(out, 0, btr);
            fp->fptr += btr;
            *br += btr;
            fp->clust = 0;
            break;
        }
        UINT lim = fp->vsize - fp->fptr < btr ? (UINT)(fp->vsize - fp->fptr) : btr;
        UINT csect = (UINT)(fp->fptr / SS % fs->csize);
        if (fp->fptr % SS == 0) {
            if (csect == 0) {
                DWORD c;
                if ((res = enter_cluster(fp, false, &c)) != FR_OK)
                    return fail(fp, res);
                if (!c)
                    return fail(fp, FR_INT_ERR);
            }
            LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
            if (lim >= SS) {
                UINT n;
                if ((res = run_length(fp, lim / SS, csect, false, &n)) != FR_OK)
                    return fail(fp, res);
                if ((fp->flag & FIL_DIRTY) && fp->sect >= sect && fp->sect - sect < n) {
                    if ((res = file_flush(fp)) != FR_OK)
                        return fail(fp, res);
                }
                if ((res = fat_disk_read(fs->pdrv, out, sect, n)) != FR_OK)
                    return fail(fp, res);
                UINT bytes = n * SS;
                out += bytes;
                fp->fptr += bytes;
                btr -= bytes;
                *br += bytes;
                continue;
            }
        }
        LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
        if ((res = file_load(fp, sect, true)) != FR_OK)
            return fail(fp, res);
        UINT off = (UINT)(fp->fptr % SS);
        UINT n = min_u(SS - off, lim);
        memcpy(out, fp->buf + off, n);
        out += n;
        fp->fptr += n;
        btr -= n;
        *br += n;
    }
    return FR_OK;
}

static void grew(FIL* fp) {
    fp->flag |= FIL_MODIFIED;
    if (fp->fptr > fp->obj.objsize)
        fp->obj.objsize = fp->fptr;
    fp->vsize = fp->obj.objsize;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if (!fp || !bw || (!buff && btw))
        return FR_INVALID_PARAMETER;
    *bw = 0;
    FRESULT res = file_usable(fp);
    if (res != FR_OK)
        return res;
    if (!(fp->flag & FA_WRITE))
        return FR_DENIED;
    FATFS* fs = fp->obj.fs;
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFFu) {
        btw = (UINT)(0xFFFFFFFFu - fp->fptr); // FAT sizes are 32 bits
    }
    const BYTE* in = (const BYTE*)buff;
    while (btw) {
        UINT csect = (UINT)(fp->fptr / SS % fs->csize);
        if (fp->fptr % SS == 0) {
            if (csect == 0) {
                DWORD c;
                if ((res = enter_cluster(fp, true, &c)) != FR_OK)
                    return fail(fp, res);
                if (!c)
                    break; // volume full
            }
            LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
            if (btw >= SS) {
                UINT n;
                if ((res = run_length(fp, btw / SS, csect, true, &n)) != FR_OK)
                    return fail(fp, res);
                if (fp->sect >= sect && fp->sect - sect < n) {
                    fp->flag &= (BYTE)~FIL_DIRTY; // about to be overwritten on disk
                    fp->sect = 0;
                }
                if ((res = fat_disk_write(fs->pdrv, in, sect, n)) != FR_OK)
                    return fail(fp, res);
                UINT bytes = n * SS;
                in += bytes;
                fp->fptr += bytes;
                btw -= bytes;
                *bw += bytes;
                grew(fp);
                continue;
            }
        }
        LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
        // A sector that starts at or past the end holds nothing worth reading first.
        bool keep = fp->fptr - fp->fptr % SS < fp->obj.objsize;
        if ((res = file_load(fp, sect, keep)) != FR_OK)
            return fail(fp, res);
        UINT off = (UINT)(fp->fptr % SS);
        UINT n = min_u(SS - off, btw);
        memcpy(fp->buf + off, in, n);
        fp->flag |= FIL_DIRTY;
        in += n;
        fp->fptr += n;
        btw -= n;
        *bw += n;
        grew(fp);
    }
    return FR_OK;
}

// Positions fp at ofs (not past the end), finding the cluster of the byte before it.
static FRESULT seek_within(FIL* fp, FSIZE_t ofs) {
    FatObject* obj = &fp->obj;
    if (ofs == 0) {
        fp->fptr = 0;
        fp->clust = 0;
        return FR_OK;
    }
    QWORD cb = fat_cluster_bytes(obj->fs);
    QWORD target = (ofs - 1) / cb;
    QWORD idx = 0;
    DWORD c = obj->sclust;
    if (fp->fptr > 0 && fp->clust && (fp->fptr - 1) / cb <= target) {
        c = fp->clust;
        idx = (fp->fptr - 1) / cb;
    } else if (!fat_clust_ok(obj->fs, c)) {
        return FR_INT_ERR;
    } else {
        walk_start(fp, c);
    }
    for (; idx < target; idx++) {
        FRESULT res = fat_next(obj, c, &c);
        if (res == FR_OK && c == CLUST_END)
            res = FR_INT_ERR;
        if (res == FR_OK)
            res = walk_step(fp, c);
        if (res != FR_OK)
            return res;
    }
    fp->clust = c;
    fp->fptr = ofs;
    return FR_OK;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FRESULT res = file_usable(fp);
    if (res != FR_OK)
        return res;
    if (fp->obj.fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFFu)
        ofs = 0xFFFFFFFFu;
    if (ofs <= fp->obj.objsize || !(fp->flag & FA_WRITE)) {
        if (ofs > fp->obj.objsize)
            ofs = fp->obj.objsize;
        res = seek_within(fp, ofs);
        return res == FR_OK ? FR_OK : fail(fp, res);
    }
    // Growing: the gap is written with zeros, so that no old disk content shows through.
    if ((res = seek_within(fp, fp->obj.objsize)) != FR_OK)
        return fail(fp, res);
    while (fp->fptr < ofs) {
        FSIZE_t gap = ofs - fp->fptr;
        UINT n = SS - (UINT)(fp->fptr % SS);
        if (gap < n)
            n = (UINT)gap;
        UINT bw;
        if ((res = f_write(fp, zeros, n, &bw)) != FR_OK)
            return res;
        if (bw < n)
            return FR_DENIED; // volume full
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FRESULT res = file_usable(fp);
    if (res != FR_OK)
        return res;
    if (!(fp->flag & FA_WRITE))
        return FR_DENIED;
    FatObject* obj = &fp->obj;
    if (fp->fptr >= obj->objsize)
        return FR_OK;
    // The buffer may hold a sector past the new end; it must not be written back later.
    if ((res = file_flush(fp)) != FR_OK)
        return fail(fp, res);
    fp->sect = 0;
    if (fp->fptr == 0) {
        if (obj->sclust)
            res = fat_free_chain(obj, obj->sclust, 0);
        obj->sclust = 0;
        obj->stat = 0;
    } else {
        DWORD next;
        res = fat_next(obj, fp->clust, &next);
        if (res == FR_OK && next != CLUST_END)
            res = fat_free_chain(obj, next, fp->clust);
    }
    if (res != FR_OK)
        return fail(fp, res);
    obj->objsize = fp->fptr;
    fp->vsize = obj->objsize;
    fp->flag |= FIL_MODIFIED;
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FRESULT res = file_usable(fp);
    if (res != FR_OK)
        return res;
    if (!(fp->flag & FIL_MODIFIED))
        return FR_OK;
    if ((res = file_flush(fp)) != FR_OK)
        return res;
    fp->obj.attr |= AM_ARC;
    res = fat_dir_update(&fp->obj, fp->dir_sect, fp->dir_ofs, get_fattime());
    if (res == FR_OK)
        res = fat_vol_sync(fp->obj.fs);
    if (res == FR_OK)
        fp->flag &= (BYTE)~FIL_MODIFIED;
    return res;
}

FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_INVALID_OBJECT || res == FR_INVALID_PARAMETER)
        return res;
    fp->obj.fs = NULL;
    return res;
}

// Empties an existing file for FA_CREATE_ALWAYS: the entry first, then its clusters.
static FRESULT empty_file(DIR* dj, FatEntry* e) {
    FatObject old;
    fat_obj_from_entry(&old, dj, e);
    FatObject now = old;
    now.sclust = 0;
    now.objsize = 0;
    now.stat = 0;
    now.attr |= AM_ARC;
    FRESULT res = fat_dir_update(&now, e->sect, e->sect_ofs, get_fattime());
    if (res == FR_OK && old.sclust)
        res = fat_free_chain(&old, old.sclust, 0);
    if (res != FR_OK)
        return res;
    e->sclust = 0;
    e->size = e->valid = 0;
    e->stat = 0;
    e->attr = now.attr;
    return FR_OK;
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp)
        return FR_INVALID_PARAMETER;
    fp->obj.fs = NULL;
    mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_APPEND;
    FATFS* fs;
    FRESULT res = fat_find_volume(&path, &fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK)
        return res;
    DIR dj;
    FatEntry e;
    bool root;
    res = fat_follow_path(&dj, fs, path, &e, &root);
    if (res == FR_OK && root)
        return FR_INVALID_NAME;
    bool changed = false;
    if (res == FR_OK) {
        if (mode & FA_CREATE_NEW)
            return FR_EXIST;
        if (e.attr & AM_DIR)
            return (mode & CREATE_BITS) ? FR_DENIED : FR_NO_FILE;
        if ((e.attr & AM_RDO) && (mode & (FA_WRITE | FA_CREATE_ALWAYS)))
            return FR_DENIED;
        // Whether a torn set's size and clusters go with its data is not known: it is only
        // emptied (a fresh set, its clusters freed) or removed.
        if (e.torn && !(mode & FA_CREATE_ALWAYS))
            return FR_INT_ERR;
        if (mode & FA_CREATE_ALWAYS) {
            if ((res = empty_file(&dj, &e)) != FR_OK)
                return res;
            changed = true;
        } else if ((mode & FA_WRITE) && e.valid < e.size) {
            return FR_DENIED; // writing into a partly valid exFAT file is not supported
        }
    } else if (res == FR_NO_FILE) {
        if (!(mode & CREATE_BITS))
            return FR_NO_FILE;
        memset(&e, 0, sizeof(e));
        e.attr = AM_ARC;
        if ((res = fat_dir_register(&dj, &e)) != FR_OK)
            return res;
        changed = true;
    } else {
        return res;
    }
    fat_obj_from_entry(&fp->obj, &dj, &e);
    fp->dir_sect = e.sect;
    fp->dir_ofs = e.sect_ofs;
    fp->flag = (BYTE)((mode & (FA_READ | FA_WRITE)) | (changed ? FIL_MODIFIED : 0));
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    fp->vsize = e.valid;
    if (mode & APPEND_BIT) {
        res = seek_within(fp, fp->obj.objsize);
        if (res != FR_OK) {
            fp->obj.fs = NULL;
            return res;
        }
    }
    return FR_OK;
}
