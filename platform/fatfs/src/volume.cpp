// Volume registry, drive access, the sector window and f_mount.

#include "fat_internal.h"
#include "boot_sector.h"

static FATFS* volumes[FATFS_VOLUMES];
static const FatDiskDriver* drivers[FATFS_DRIVES];
static WORD mount_seq;

// Both volumes live on the one physical drive; the volume number is the partition index.
static BYTE volume_drive(BYTE vol) {
    (void)vol;
    return 0;
}

FRESULT fatfs_disk_register(BYTE pdrv, const FatDiskDriver* driver) {
    if (pdrv >= FATFS_DRIVES)
        return FR_INVALID_DRIVE;
    drivers[pdrv] = driver;
    fat_invalidate_drive(pdrv);
    fat_cache_forget(pdrv);
    return FR_OK;
}

const FatDiskDriver* fat_driver(BYTE pdrv) {
    return pdrv < FATFS_DRIVES ? drivers[pdrv] : NULL;
}

FATFS* fat_volume(BYTE vol) {
    return vol < FATFS_VOLUMES ? volumes[vol] : NULL;
}

void fat_invalidate_drive(BYTE pdrv) {
    for (BYTE v = 0; v < FATFS_VOLUMES; v++) {
        if (volumes[v] && volumes[v]->pdrv == pdrv)
            volumes[v]->fs_type = 0;
    }
}

// Sectors moved one at a time (folder, table, bitmap and boot sectors), kept as the drive holds
// them: a folder looked up file after file is then read once, not once per file. Every write
// through this layer updates the copies it covers (a failed one drops them), and a mount starts
// afresh, so a copy never differs from the drive while the volume stays mounted; the layer is
// the drive's only writer.
#define SECTOR_CACHE_SIZE 32

typedef struct {
    LBA_t sect;
    DWORD used; // cache_clock at the last use; 0: empty
    BYTE pdrv;
    BYTE data[SS];
} CachedSector;

static CachedSector sector_cache[SECTOR_CACHE_SIZE];
static DWORD cache_clock;

static CachedSector* cache_find(BYTE pdrv, LBA_t sect) {
    for (UINT i = 0; i < SECTOR_CACHE_SIZE; i++) {
        CachedSector* c = &sector_cache[i];
        if (c->used && c->pdrv == pdrv && c->sect == sect)
            return c;
    }
    return NULL;
}

static void cache_touch(CachedSector* c) {
    if (++cache_clock == 0) {
        // After 2^32 uses every copy is as old as any other.
        for (UINT i = 0; i < SECTOR_CACHE_SIZE; i++)
            sector_cache[i].used = sector_cache[i].used ? 1 : 0;
        cache_clock = 2;
    }
    c->used = cache_clock;
}

static void cache_keep(BYTE pdrv, LBA_t sect, const BYTE* data) {
    CachedSector* c = cache_find(pdrv, sect);
    if (!c) {
        c = &sector_cache[0];
        for (UINT i = 1; i < SECTOR_CACHE_SIZE && c->used; i++) {
            if (sector_cache[i].used < c->used)
                c = &sector_cache[i];
        }
        c->pdrv = pdrv;
        c->sect = sect;
    }
    memcpy(c->data, data, SS);
    cache_touch(c);
}

void fat_cache_forget(BYTE pdrv) {
    for (UINT i = 0; i < SECTOR_CACHE_SIZE; i++) {
        if (sector_cache[i].pdrv == pdrv)
            sector_cache[i].used = 0;
    }
}

FRESULT fat_disk_read(BYTE pdrv, BYTE* buf, LBA_t sect, UINT count) {
    const FatDiskDriver* d = fat_driver(pdrv);
    if (!d)
        return FR_NOT_READY;
    if (count == 1) {
        CachedSector* c = cache_find(pdrv, sect);
        if (c) {
            memcpy(buf, c->data, SS);
            cache_touch(c);
            return FR_OK;
        }
    }
    if (d->disk_read(pdrv, buf, sect, count) != RES_OK)
        return FR_DISK_ERR;
    if (count == 1)
        cache_keep(pdrv, sect, buf);
    return FR_OK;
}

void fat_disk_read_ahead(BYTE pdrv, LBA_t sect, UINT count) {
    // Static: the layer runs on one thread at a time, and no caller lends a buffer this size.
    static BYTE run[FAT_READ_AHEAD_SECTORS * SS];
    const FatDiskDriver* d = fat_driver(pdrv);
    if (count > FAT_READ_AHEAD_SECTORS)
        count = FAT_READ_AHEAD_SECTORS;
    // Up to the first sector already kept: what follows it was read with it, or is not needed.
    UINT n = 0;
    while (n < count && !cache_find(pdrv, sect + n))
        n++;
    // A failure is the single read's to report, when the walk gets there.
    if (!d || n < 2 || d->disk_read(pdrv, run, sect, n) != RES_OK)
        return;
    for (UINT i = 0; i < n; i++)
        cache_keep(pdrv, sect + i, run + i * SS);
}

FRESULT fat_disk_write(BYTE pdrv, const BYTE* buf, LBA_t sect, UINT count) {
    const FatDiskDriver* d = fat_driver(pdrv);
    if (!d)
        return FR_NOT_READY;
    bool ok = d->disk_write(pdrv, buf, sect, count) == RES_OK;
    for (UINT i = 0; i < SECTOR_CACHE_SIZE; i++) {
        CachedSector* c = &sector_cache[i];
        if (c->used && c->pdrv == pdrv && c->sect - sect < count) {
            if (ok)
                memcpy(c->data, buf + (c->sect - sect) * SS, SS);
            else
                c->used = 0; // what the drive holds there now is unknown
        }
    }
    if (!ok)
        fat_index_forget(pdrv);
    return ok ? FR_OK : FR_DISK_ERR;
}

int fat_parse_drive(const TCHAR** path) {
    const TCHAR* p = *path;
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
        int vol = p[0] - '0';
        *path = p + 2;
        return vol < FATFS_VOLUMES ? vol : -1;
    }
    // Any other colon in the first name is a drive prefix this layer does not know.
    for (; *p && *p != '/' && *p != '\\'; p++) {
        if (*p == ':')
            return -1;
    }
    return 0;
}

FRESULT fat_bitmap_flush(FATFS* fs) {
    if (!fs->bmp_dirty)
        return FR_OK;
    FRESULT res = fat_disk_write(fs->pdrv, fs->bmp, fs->bmpsect, 1);
    if (res == FR_OK)
        fs->bmp_dirty = 0;
    return res;
}

// Brings sector `sect` into one of the volume's sector buffers, writing out what it held first.
static FRESULT
buffer_move(FATFS* fs, BYTE* buf, LBA_t* held, LBA_t sect, FRESULT (*flush)(FATFS*)) {
    if (sect == *held)
        return FR_OK;
    FRESULT res = flush(fs);
    if (res != FR_OK)
        return res;
    res = fat_disk_read(fs->pdrv, buf, sect, 1);
    *held = res == FR_OK ? sect : SECT_NONE;
    return res;
}

FRESULT fat_bitmap_move(FATFS* fs, LBA_t sect) {
    return buffer_move(fs, fs->bmp, &fs->bmpsect, sect, fat_bitmap_flush);
}

FRESULT fat_win_flush(FATFS* fs) {
    if (!fs->win_dirty)
        return FR_OK;
    // Clusters are marked taken on the card before any table or folder sector that may name
    // them; frees are recorded only after such sectors are out (see bitmap_set).
    FRESULT res = fat_bitmap_flush(fs);
    if (res != FR_OK)
        return res;
    res = fat_disk_write(fs->pdrv, fs->win, fs->winsect, 1);
    if (res != FR_OK)
        return res;
    fs->win_dirty = 0;
    if (fs->fat_mirror && fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize) {
        for (BYTE i = 1; i < fs->n_fats; i++) {
            res = fat_disk_write(fs->pdrv, fs->win, fs->winsect + i * fs->fsize, 1);
            if (res != FR_OK)
                return res;
        }
    }
    return FR_OK;
}

FRESULT fat_win_move(FATFS* fs, LBA_t sect) {
    return buffer_move(fs, fs->win, &fs->winsect, sect, fat_win_flush);
}

FRESULT fat_win_fresh(FATFS* fs, LBA_t sect) {
    FRESULT res = fs->winsect == sect ? FR_OK : fat_win_flush(fs);
    if (res != FR_OK)
        return res;
    memset(fs->win, 0, SS);
    fs->winsect = sect;
    fs->win_dirty = 1;
    return FR_OK;
}

FRESULT fat_clear_cluster(FATFS* fs, DWORD clst) {
    LBA_t sect = fat_clust2sect(fs, clst);
    if (!sect)
        return FR_INT_ERR;
    for (UINT i = 0; i < fs->csize; i++) {
        FRESULT res = fat_win_fresh(fs, sect + i);
        if (res == FR_OK)
            res = fat_win_flush(fs);
        if (res != FR_OK)
            return res;
    }
    return FR_OK;
}

FRESULT fat_vol_sync(FATFS* fs) {
    FRESULT res = fat_win_flush(fs);
    if (res == FR_OK)
        res = fat_bitmap_flush(fs);
    if (res != FR_OK)
        return res;
    if (fs->fs_type == FS_FAT32 && fs->fsi_sect && fs->fsi_dirty) {
        res = fat_win_fresh(fs, fs->fsi_sect);
        if (res != FR_OK)
            return res;
        DWORD hint = fat_clust_ok(fs, fs->last_clst) ? fs->last_clst : 0xFFFFFFFF;
        fat_boot_fill_fsinfo(fs->win, fs->free_clst, hint);
        res = fat_win_flush(fs);
        if (res != FR_OK)
            return res;
        fs->fsi_dirty = 0;
    }
    const FatDiskDriver* d = fat_driver(fs->pdrv);
    if (!d || d->disk_ioctl(fs->pdrv, CTRL_SYNC, NULL) != RES_OK)
        return FR_DISK_ERR;
    return FR_OK;
}

// Whether MBR entry `vol` shares a sector with any other used entry of the table: a volume
// there would write into the other partition (even one of another system, or one the device
// keeps read-only).
static bool fat_mbr_overlaps(const BYTE* mbr, BYTE vol, LBA_t start, LBA_t count) {
    for (BYTE i = 0; i < MBR_ENTRIES; i++) {
        const BYTE* pe = mbr + MBR_TABLE + i * MBR_ENTRY;
        uint64_t other_start = ld32(pe + 8);
        uint64_t other_count = ld32(pe + 12);
        if (i == vol || pe[4] == 0 || other_count == 0)
            continue;
        if (other_start < (uint64_t)start + count && start < other_start + other_count)
            return true;
    }
    return false;
}

FRESULT fat_locate(BYTE pdrv, BYTE vol, BYTE* buf, LBA_t* base, LBA_t* size, BYTE* part_index) {
    const FatDiskDriver* d = fat_driver(pdrv);
    if (!d)
        return FR_NOT_READY;
    LBA_t disk = 0;
    if (d->disk_ioctl(pdrv, GET_SECTOR_COUNT, &disk) != RES_OK)
        disk = 0;
    FRESULT res = fat_disk_read(pdrv, buf, 0, 1);
    if (res != FR_OK)
        return res;
    FatBootKind kind = fat_boot_kind(buf);
    if (kind == FatBootFat || kind == FatBootExfat) {
        // A drive without a partition table: the whole drive is volume 0.
        if (vol != 0)
            return FR_NO_FILESYSTEM;
        *base = 0;
        *size = disk ? disk : 0xFFFFFFFF;
        *part_index = 0xFF;
        return FR_OK;
    }
    if (kind != FatBootMbr)
        return FR_NO_FILESYSTEM;
    const BYTE* pe = buf + MBR_TABLE + vol * MBR_ENTRY;
    BYTE type = pe[4];
    LBA_t start = ld32(pe + 8);
    LBA_t count = ld32(pe + 12);
    if (type == 0 || fat_mbr_type_foreign(type) || start == 0 || count == 0) {
        return FR_NO_FILESYSTEM;
    }
    if (count > 0xFFFFFFFF - start)
        return FR_NO_FILESYSTEM;
    if (disk && (start >= disk || count > disk - start))
        return FR_NO_FILESYSTEM;
    if (fat_mbr_overlaps(buf, vol, start, count))
        return FR_NO_FILESYSTEM;
    *base = start;
    *size = count;
    *part_index = vol;
    return FR_OK;
}

static FRESULT mount(FATFS* fs, bool write) {
    const FatDiskDriver* d = fat_driver(fs->pdrv);
    if (!d)
        return FR_NOT_READY;
    // The medium may have changed since the last mount.
    fat_cache_forget(fs->pdrv);
    fat_index_forget(fs->pdrv);
    DSTATUS st = d->disk_initialize(fs->pdrv);
    if (st & (STA_NOINIT | STA_NODISK))
        return FR_NOT_READY;
    if (write && (st & STA_PROTECT))
        return FR_WRITE_PROTECTED;
    WORD ss = 0;
    if (d->disk_ioctl(fs->pdrv, GET_SECTOR_SIZE, &ss) != RES_OK || ss != SS)
        return FR_DISK_ERR;

    fs->winsect = SECT_NONE;
    fs->win_dirty = 0;
    fs->bmpsect = SECT_NONE;
    fs->bmp_dirty = 0;
    fs->fsi_dirty = 0;
    LBA_t base, size;
    BYTE part;
    FRESULT res = fat_locate(fs->pdrv, fs->vol, fs->win, &base, &size, &part);
    if (res != FR_OK)
        return res;
    res = fat_win_move(fs, base);
    if (res != FR_OK)
        return res;
    switch (fat_boot_kind(fs->win)) {
    case FatBootFat:
        res = fat_mount_fat(fs, base, size);
        break;
    case FatBootExfat:
        res = fat_mount_exfat(fs, base, size);
        break;
    default:
        res = FR_NO_FILESYSTEM;
        break;
    }
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    if (++mount_seq == 0)
        mount_seq = 1;
    fs->id = mount_seq;
    return FR_OK;
}

FRESULT fat_find_volume(const TCHAR** path, FATFS** rfs, bool write) {
    if (!path || !*path)
        return FR_INVALID_PARAMETER;
    int vol = fat_parse_drive(path);
    if (vol < 0)
        return FR_INVALID_DRIVE;
    FATFS* fs = volumes[vol];
    if (!fs)
        return FR_NOT_ENABLED;
    *rfs = fs;
    const FatDiskDriver* d = fat_driver(fs->pdrv);
    if (!d)
        return FR_NOT_READY;
    if (fs->fs_type) {
        DSTATUS st = d->disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            if (write && (st & STA_PROTECT))
                return FR_WRITE_PROTECTED;
            return FR_OK;
        }
        // The drive lost its state (and maybe its medium): mount afresh.
        fs->fs_type = 0;
    }
    return mount(fs, write);
}

FRESULT fat_validate(const FatObject* obj) {
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id)
        return FR_INVALID_OBJECT;
    const FatDiskDriver* d = fat_driver(obj->fs->pdrv);
    if (!d)
        return FR_INVALID_OBJECT;
    if (d->disk_status(obj->fs->pdrv) & STA_NOINIT)
        return FR_NOT_READY;
    return FR_OK;
}

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    if (!path)
        return FR_INVALID_PARAMETER;
    const TCHAR* p = path;
    int vol = fat_parse_drive(&p);
    if (vol < 0)
        return FR_INVALID_DRIVE;
    if (volumes[vol])
        volumes[vol]->fs_type = 0;
    volumes[vol] = fs;
    if (!fs)
        return FR_OK;
    memset(fs, 0, sizeof(*fs));
    fs->vol = (BYTE)vol;
    fs->pdrv = volume_drive((BYTE)vol);
    fs->winsect = SECT_NONE;
    fs->bmpsect = SECT_NONE;
    if (opt != 1)
        return FR_OK;
    FATFS* mounted;
    p = path;
    return fat_find_volume(&p, &mounted, false);
}
