#pragma once

// Shared pieces of the FAT layer: byte access, the sector window, cluster chains, folder
// cursors and names. Nothing here is part of the public interface.

#include "ff.h"
#include "ff_disk.h"

#include <stdbool.h>
#include <string.h>

#define SS FATFS_SECTOR_SIZE
#define DIR_ENTRY 32u

// Folder size limits: FAT allows 65536 entries, exFAT 256 MiB. Walking a folder stops there, so
// a looped chain ends with FR_INT_ERR instead of running for ever.
#define FAT_DIR_LIMIT 0x200000u
#define EXFAT_DIR_LIMIT 0x10000000u

// FIL::flag bits beyond FA_READ / FA_WRITE.
#define FIL_MODIFIED 0x40 // size, clusters or data changed since the entry was written
#define FIL_DIRTY 0x80    // buf differs from its sector on disk

// FatObject::stat for an exFAT object whose clusters follow each other without a FAT chain.
#define OBJ_CONTIGUOUS 2

#define CLUST_END 0xFFFFFFFFu // fat_next: the object has no further cluster
#define SECT_NONE 0xFFFFFFFFu // FATFS::winsect when the window holds nothing
#define FREE_UNKNOWN 0xFFFFFFFFu

static inline WORD ld16(const BYTE* p) {
    return (WORD)(p[0] | (p[1] << 8));
}
static inline DWORD ld32(const BYTE* p) {
    return (DWORD)ld16(p) | ((DWORD)ld16(p + 2) << 16);
}
static inline QWORD ld64(const BYTE* p) {
    return (QWORD)ld32(p) | ((QWORD)ld32(p + 4) << 32);
}
static inline void st16(BYTE* p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
static inline void st32(BYTE* p, DWORD v) {
    st16(p, (WORD)v);
    st16(p + 2, (WORD)(v >> 16));
}
static inline void st64(BYTE* p, QWORD v) {
    st32(p, (DWORD)v);
    st32(p + 4, (DWORD)(v >> 32));
}

// ---- volumes (volume.cpp; boot sectors in boot_sector.h) ----

// Parses the drive prefix off *path; returns the volume number or -1 for an unknown drive.
int fat_parse_drive(const TCHAR** path);
// Finds the volume of *path (advancing past the prefix) and mounts it when needed. write asks
// for a writable drive.
FRESULT fat_find_volume(const TCHAR** path, FATFS** rfs, bool write);
// Checks that obj belongs to the current mount of a ready volume.
FRESULT fat_validate(const FatObject* obj);
// The registered object of a volume, or null.
FATFS* fat_volume(BYTE vol);
// Marks every registered volume of pdrv unmounted.
void fat_invalidate_drive(BYTE pdrv);
const FatDiskDriver* fat_driver(BYTE pdrv);
FRESULT fat_disk_read(BYTE pdrv, BYTE* buf, LBA_t sect, UINT count);
FRESULT fat_disk_write(BYTE pdrv, const BYTE* buf, LBA_t sect, UINT count);
// Brings up to FAT_READ_AHEAD_SECTORS sectors from sect on, those not kept yet, into the kept
// copies with one read of the drive, for a walk that will read them one at a time next.
#define FAT_READ_AHEAD_SECTORS 16u
void fat_disk_read_ahead(BYTE pdrv, LBA_t sect, UINT count);
// Drops the copies of pdrv's sectors that single-sector reads keep (see volume.cpp).
void fat_cache_forget(BYTE pdrv);
// Locates volume vol on pdrv: its first sector and size. buf (one sector) is scratch.
FRESULT fat_locate(BYTE pdrv, BYTE vol, BYTE* buf, LBA_t* base, LBA_t* size, BYTE* part_index);

// The sector window: one cached sector per volume for FAT and folder sectors (and, before a
// volume is mounted, anything else).
FRESULT fat_win_move(FATFS* fs, LBA_t sect);
FRESULT fat_win_flush(FATFS* fs);
// The exFAT bitmap's own sector buffer (FATFS::bmp), like the window: moved to sect (written
// out first when dirty), or written out.
FRESULT fat_bitmap_move(FATFS* fs, LBA_t sect);
FRESULT fat_bitmap_flush(FATFS* fs);
// Fills the window with zeros for sect without reading it (the caller writes all of it).
FRESULT fat_win_fresh(FATFS* fs, LBA_t sect);
// Writes the window, the FAT32 FSInfo and asks the drive to finish pending writes.
FRESULT fat_vol_sync(FATFS* fs);
// Writes zeros to every sector of cluster clst (through the window).
FRESULT fat_clear_cluster(FATFS* fs, DWORD clst);

// ---- clusters (fat_table.cpp) ----

static inline bool fat_clust_ok(const FATFS* fs, DWORD c) {
    return c >= 2 && c < fs->n_fatent;
}
static inline DWORD fat_cluster_bytes(const FATFS* fs) {
    return (DWORD)fs->csize * SS;
}
// First sector of cluster c; 0 when c is outside the volume.
LBA_t fat_clust2sect(const FATFS* fs, DWORD c);
FRESULT fat_get(FATFS* fs, DWORD c, DWORD* val);
FRESULT fat_put(FATFS* fs, DWORD c, DWORD val);
// The cluster after c in obj (CLUST_END at its end); a link to nowhere is FR_INT_ERR.
FRESULT fat_next(const FatObject* obj, DWORD c, DWORD* next);
// Allocates one cluster after last (0: the object's first) and links it; *newc is 0 when the
// volume is full. exFAT objects stay contiguous while they can and get a FAT chain when not.
FRESULT fat_stretch(FatObject* obj, DWORD last, DWORD* newc);
// Frees first and every cluster after it; prev (non-zero) becomes the object's last cluster.
// Contiguous exFAT objects are freed up to obj->objsize, which must still be the old size.
FRESULT fat_free_chain(FatObject* obj, DWORD first, DWORD prev);
FRESULT fat_count_free(FATFS* fs, DWORD* nfree);
FRESULT fat_bitmap_get(FATFS* fs, DWORD c, bool* used);

// ---- names (name.cpp, upcase.cpp) ----

// Scratch names, shared by all volumes (the layer runs on one thread at a time).
typedef struct {
    WORD name[FATFS_NAME_MAX + 1]; // name of the entry read last
    UINT name_len;
    WORD key[FATFS_NAME_MAX + 1];    // name being looked up or created, as given
    WORD key_up[FATFS_NAME_MAX + 1]; // the same in upper case
    UINT key_len;
    WORD key_hash; // exFAT's name hash of key_up
} FatNames;
extern FatNames fat_names;

WORD fat_upcase(WORD c);
// Parses the next path component into fat_names.key and advances *path past it and the
// separators after it. FR_INVALID_NAME for an empty, oversized or malformed name.
FRESULT fat_name_parse(const TCHAR** path);
// Converts UTF-8 text (up to a separator or the end) to UTF-16; returns the units or -1.
int fat_utf8_to_utf16(const TCHAR** s, WORD* out, UINT max, bool stop_at_separator);
// Writes n UTF-16 units as UTF-8 into out (size bytes incl. NUL); false for broken UTF-16.
bool fat_utf16_to_utf8(const WORD* s, UINT n, TCHAR* out, UINT size);
// Whether an on-disk name may be reported and opened.
bool fat_name_usable(const WORD* s, UINT n);
bool fat_name_equal_key(const WORD* s, UINT n);
WORD fat_exfat_name_hash(const WORD* up, UINT n);
// The hash folder indexes keep a name under: as names compare, in upper case without trailing
// dots and blanks.
DWORD fat_name_index_hash(const WORD* s, UINT n);
BYTE fat_sfn_checksum(const BYTE* sfn);
// One OEM code page byte as Unicode.
WORD fat_oem_to_unicode(BYTE b);
// Bytes a short name (or FAT label) may not hold.
bool fat_sfn_byte_forbidden(BYTE b);
// Decodes a short name entry's 11 name bytes (with the lower-case flags of ntres) into out.
UINT fat_sfn_decode(const BYTE* sfn, BYTE ntres, WORD* out);
// Whether the 11 bytes form a valid short name.
bool fat_sfn_valid(const BYTE* sfn);
// The short name for fat_names.key: *exact when the key is itself a short name (then *ntres
// holds its lower-case flags and *need_lfn tells whether a long name must carry its case),
// otherwise the basis to which a numeric tail is added.
void fat_sfn_basis(BYTE* sfn, BYTE* ntres, bool* exact, bool* need_lfn);
// Puts numeric tail number n (1...) on a basis name.
void fat_sfn_tail(BYTE* sfn, const BYTE* basis, UINT n);

// exFAT up-case table as this layer writes it: streams the compressed words.
typedef struct {
    DWORD next;   // next code point to describe
    WORD pending; // identity run words still to emit
} FatUpcaseWriter;
UINT fat_upcase_table_words(FatUpcaseWriter* w, WORD* out, UINT max);

// ---- folders (dir_cursor.cpp, dir_read.cpp, dir_write.cpp) ----

// One folder entry as found on disk.
typedef struct {
    BYTE attr;
    BYTE stat;    // OBJ_CONTIGUOUS or 0
    BYTE ntres;   // FAT: lower-case flags of the short name
    BYTE nent;    // entries of the set (long name entries + 1, or exFAT set size)
    BYTE sfn[11]; // FAT: short name
    DWORD sclust;
    FSIZE_t size;
    FSIZE_t valid;   // exFAT: bytes that hold data; the rest reads as zero
    DWORD mtime;     // date << 16 | time
    DWORD ofs;       // offset of the short name entry / exFAT file entry
    DWORD first_ofs; // offset of the first entry of the set
    LBA_t sect;      // FAT: sector of the short name entry
    UINT sect_ofs;   // FAT: its byte offset in the sector
    // exFAT, found by a lookup: a set across a sector boundary, whole and named as looked for,
    // whose checksum fails: what a power cut between the two sector writes of an update leaves.
    bool torn;
} FatEntry;

// Sets dp to the root folder of fs.
void fat_dir_root(DIR* dp, FATFS* fs);
FRESULT fat_dir_seek(DIR* dp, DWORD ofs);
// Moves to the next entry. At the end: FR_NO_FILE, or with stretch a zeroed cluster is added
// (FR_DENIED when the folder cannot grow).
FRESULT fat_dir_next(DIR* dp, bool stretch);
// Finds n consecutive free entries in dp's folder, growing it when needed; *start is the first.
// The search starts at dp->free_from (and sets it back to 0): the first free run lies there or
// after it, so the result is the one a search from the folder's start would give.
FRESULT fat_dir_alloc(DIR* dp, UINT n, DWORD* start);
// Reads the next usable entry at or after dp's position and moves past it.
FRESULT fat_dir_read(DIR* dp, FatEntry* e);
// Searches dp's folder for fat_names.key. When it is not there and every entry before the
// folder's end mark is in use, dp->free_from is set to the mark for a create that follows.
// A torn set of that name (FatEntry::torn) is found too, so that it can be replaced or removed.
FRESULT fat_dir_find(DIR* dp, FatEntry* e);
// Follows path from the root of fs. FR_OK: e is the entry and dp its folder. FR_NO_FILE: dp is the
// folder the last name would live in and fat_names.key holds that name. *root: the path names
// the root itself.
FRESULT fat_follow_path(DIR* dp, FATFS* fs, const TCHAR* path, FatEntry* e, bool* root);
// Makes dp the folder described by e (found in the folder parent).
FRESULT fat_dir_enter(DIR* dp, const DIR* parent, const FatEntry* e);
// Creates an entry named fat_names.key in dp with e->attr, e->sclust, e->size, e->stat;
// fills in its location.
FRESULT fat_dir_register(DIR* dp, FatEntry* e);
FRESULT fat_dir_remove(DIR* dp, const FatEntry* e);
// Whether the folder dp holds any entry besides "." and "..".
FRESULT fat_dir_empty(DIR* dp, bool* empty);
// Writes size, first cluster, attributes and (when mtime is non-zero) the time into the entry
// of obj (located through its container fields, or sect/ofs on FAT).
FRESULT fat_dir_update(FatObject* obj, LBA_t sect, UINT ofs, DWORD mtime);
void fat_fill_info(const FATFS* fs, const FatEntry* e, FILINFO* fno);
// Fills obj for the object of entry e in folder dp.
void fat_obj_from_entry(FatObject* obj, const DIR* dp, const FatEntry* e);

// ---- folder indexes (dir_index.cpp) ----

// All indexes together hold at most this much of the board's memory.
#define FAT_INDEX_MAX_BYTES (1280u * 1024u)
#define FAT_INDEX_END 0xFFFFFFFFu

typedef struct FatDirIndex FatDirIndex;
// The index of dp's folder, or null.
FatDirIndex* fat_index_of(const DIR* dp);
// A lookup walked `walked` bytes of dp's folder: a large folder gets an index.
void fat_index_walked(const DIR* dp, DWORD walked);
// The offsets of the sets whose names have hash h, one a call, from *cursor (FAT_INDEX_END to
// begin); FAT_INDEX_END when there are no more.
DWORD fat_index_next(const FatDirIndex* x, DWORD h, DWORD* cursor);
// A set for fat_names.key was made at `at` in dp's folder.
void fat_index_added(const DIR* dp, DWORD at);
// The set at `at` in dp's folder is about to be removed (its entries still as they are).
void fat_index_removing(const DIR* dp, DWORD at);
// Where in dp's folder a run of n free entries may first lie (0: the start), and that one was
// taken at start.
DWORD fat_index_free_from(const DIR* dp, UINT n);
void fat_index_allocated(const DIR* dp, UINT n, DWORD start);
// Cluster number n of dp's folder (0: its first) when its index knows it, and that a walk or a
// growth of the folder met cluster c as number n.
bool fat_index_cluster(const DIR* dp, DWORD n, DWORD* c);
void fat_index_cluster_seen(const DIR* dp, DWORD n, DWORD c);
// Drops the indexes of pdrv's volumes (a mount, a failed write).
void fat_index_forget(BYTE pdrv);

// One entry's share of an exFAT entry set checksum; the first entry leaves out the checksum.
WORD fat_set_checksum_step(WORD sum, const BYTE* ent, bool first);
