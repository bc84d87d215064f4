#pragma once

// FAT and exFAT file system over 512-byte sectors.
//
// Two logical volumes, "0:" and "1:", live on partitions 1 and 2 of physical drive 0 (a drive
// whose sector 0 is itself a boot sector, with no partition table, serves as volume 0 alone).
// FAT12, FAT16, FAT32 and exFAT are read and written; names are long names of up to 255 UTF-16
// units on disk and UTF-8 text in this interface. The disk below is reached through the driver
// registered with fatfs_disk_register() (ff_disk.h).
//
// Calling rules for every f_* function: one thread at a time (the layer has no locks of its own
// and shares one scratch name buffer between volumes); never from an interrupt handler; each call
// blocks on the disk driver. Objects (FATFS, FIL, DIR) are owned by the caller; a FIL or DIR
// that was never opened must be zero-filled before it is passed to anything but an open call.
// An object that was never opened, was closed, or belongs to a volume that was remounted,
// formatted or unregistered since, is refused with FR_INVALID_OBJECT. There is no sharing control:
// the caller must not open one file twice while either handle writes, nor remove an open file.
//
// Paths: an optional drive prefix "0:" or "1:" (volume 0 when absent), then names separated by
// "/" (or "\"). "." and ".." are not allowed as names. Trailing dots and spaces of a name are
// dropped, as FAT does. Names compare without regard to letter case.
//
// Corrupt or hostile on-disk data gives FR_NO_FILESYSTEM (boot sectors, exFAT up-case table and
// allocation bitmap) or FR_INT_ERR (cluster chains, directory sizes); an entry whose name cannot
// be used (bad characters, broken UTF-16, "." or "..", a broken exFAT entry set) is not listed
// and cannot be opened; a long name whose checksum does not match falls back to its short name.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef char TCHAR;    // names are UTF-8
typedef DWORD LBA_t;   // sector number on the physical drive
typedef QWORD FSIZE_t; // file sizes and positions (exFAT files may exceed 4 GiB)

#define FATFS_VOLUMES 2
#define FATFS_SECTOR_SIZE 512
#define FATFS_NAME_MAX 255 // UTF-16 units of one name
// Bytes of a UTF-8 name buffer that holds any name: three bytes per UTF-16 unit, plus the NUL.
#define FATFS_NAME_BUF (FATFS_NAME_MAX * 3 + 1)

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,     // the disk driver failed a read, write or query
    FR_INT_ERR = 2,      // inconsistent on-disk structures (broken chain, oversized directory, ...)
    FR_NOT_READY = 3,    // the drive does not initialise
    FR_NO_FILE = 4,      // the last name of the path does not exist
    FR_NO_PATH = 5,      // a folder of the path does not exist
    FR_INVALID_NAME = 6, // malformed path or name, or an operation on the root itself
    FR_DENIED = 7,       // access refused: read-only entry, non-empty folder, full disk or folder
    FR_EXIST = 8,        // the name already exists
    FR_INVALID_OBJECT = 9,       // FIL/DIR not open, or its volume was remounted or changed
    FR_WRITE_PROTECTED = 10,     // the drive reports write protection
    FR_INVALID_DRIVE = 11,       // unknown drive prefix
    FR_NOT_ENABLED = 12,         // no FATFS registered for the volume
    FR_NO_FILESYSTEM = 13,       // no valid FAT or exFAT volume (or partition) found
    FR_MKFS_ABORTED = 14,        // f_mkfs/f_fdisk cannot lay out the volume with these parameters
    FR_TIMEOUT = 15,             // not produced by this layer
    FR_LOCKED = 16,              // not produced by this layer
    FR_NOT_ENOUGH_CORE = 17,     // work area missing or smaller than one sector
    FR_TOO_MANY_OPEN_FILES = 18, // not produced by this layer
    FR_INVALID_PARAMETER = 19,   // a null pointer or an out-of-range argument
} FRESULT;

// FATFS::fs_type
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// f_open modes; they combine by OR. A missing file is created when any of CREATE_NEW,
// CREATE_ALWAYS or OPEN_ALWAYS is set; an existing one is refused (FR_EXIST) when CREATE_NEW is
// set, else emptied when CREATE_ALWAYS is set; the append bit puts the position at the end.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Entry attributes (FILINFO::fattrib)
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

// f_mkfs format types (MKFS_PARM::fmt); FM_FAT allows FAT12 and FAT16.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07

// One mounted volume. Fields the caller may read after a successful call on the volume:
typedef struct FATFS {
    BYTE fs_type;   // FS_FAT12 .. FS_EXFAT; 0 while not mounted
    BYTE pdrv;      // physical drive
    BYTE vol;       // logical volume number
    BYTE n_fats;    // FAT copies
    WORD id;        // mount number; objects opened under another number are stale
    WORD csize;     // sectors per cluster
    DWORD n_fatent; // FAT entries: the cluster count + 2
    DWORD fsize;    // sectors per FAT
    LBA_t volbase;  // first sector of the volume on the drive
    LBA_t volsize;  // sectors of the volume
    // Everything below is private to the layer.
    LBA_t fatbase;   // first sector of the active FAT
    LBA_t database;  // first sector of cluster 2
    LBA_t dirbase;   // FAT12/16: first root directory sector; FAT32/exFAT: root cluster
    LBA_t bitbase;   // exFAT: first sector of the allocation bitmap
    LBA_t fsi_sect;  // FAT32: FSInfo sector, 0 when there is none
    LBA_t winsect;   // sector held in win
    DWORD free_clst; // free clusters, 0xFFFFFFFF while unknown
    DWORD last_clst; // allocation hint: the cluster allocated last
    WORD n_rootdir;  // FAT12/16: root directory entries
    BYTE win_dirty;
    BYTE fsi_dirty;
    BYTE fat_mirror;             // FAT12/16/32: updates go to every FAT copy
    BYTE win[FATFS_SECTOR_SIZE]; // sector window for FAT and directory sectors
    // exFAT: the allocation bitmap's sector in use, kept apart from the window so that a file's
    // allocation does not push its folder sector out (and read both again) on every file.
    LBA_t bmpsect;
    BYTE bmp_dirty;
    BYTE bmp[FATFS_SECTOR_SIZE];
} FATFS;

// What identifies an open file or folder. Fields the caller may read: objsize.
typedef struct {
    FATFS* fs;
    WORD id;         // FATFS::id at open
    BYTE attr;       // AM_* of the object
    BYTE stat;       // exFAT: 2 when the clusters are contiguous without a FAT chain, else 0
    DWORD sclust;    // first cluster, 0 for none
    FSIZE_t objsize; // file size in bytes (exFAT folders: allocated bytes)
    // exFAT: the folder that holds the object's entry set and the set's byte offset in it.
    DWORD c_scl;
    BYTE c_stat;
    FSIZE_t c_size;
    DWORD c_ofs;
} FatObject;

// An open file. Fields the caller may read: fptr (position) and obj.objsize (size).
typedef struct {
    FatObject obj;
    FSIZE_t fptr;   // read/write position in bytes
    BYTE flag;      // open mode and private state bits
    BYTE err;       // a failed transfer latches its result here; later calls return it
    FSIZE_t vsize;  // exFAT: bytes that hold data; reading past them gives zeros
    DWORD clust;    // cluster that holds the byte before fptr (0 at position 0)
    LBA_t sect;     // sector held in buf, 0 for none
    LBA_t dir_sect; // FAT: sector of the entry
    UINT dir_ofs;   // FAT: byte offset of the entry in dir_sect
    DWORD loop_mark, loop_span, loop_steps; // loop check over the clusters walked
    BYTE buf[FATFS_SECTOR_SIZE];            // partial-sector data
} FIL;

// An open folder being read. Fields the caller may read: none beyond obj.
typedef struct {
    FatObject obj;
    DWORD dptr;  // byte offset of the next entry to read
    DWORD clust; // cluster of dptr
    LBA_t sect;  // sector of dptr, 0 at the end
    // Where a new entry set is looked for: a lookup that found nothing saw every entry before
    // this offset in use, so a create right after it need not read them again (0: the start).
    DWORD free_from;
} DIR;

// One folder entry as f_readdir and f_stat report it.
typedef struct {
    FSIZE_t fsize;               // file size in bytes (0 for folders)
    WORD fdate;                  // modification date: bits 15-9 year - 1980, 8-5 month, 4-0 day
    WORD ftime;                  // modification time: bits 15-11 hour, 10-5 minute, 4-0 second / 2
    BYTE fattrib;                // AM_*
    TCHAR altname[13];           // FAT: the 8.3 name; exFAT: empty
    TCHAR fname[FATFS_NAME_BUF]; // the name (UTF-8); empty at the end of a folder
} FILINFO;

// f_mkfs options; a null pointer means all defaults.
typedef struct {
    BYTE fmt;      // FM_* allowed types; 0 means FM_ANY
    BYTE n_fat;    // FAT copies for FAT12/16/32 (1 or 2; 0: 2); exFAT always has one
    UINT align;    // data alignment in sectors (power of 2; 0: the drive's erase block)
    UINT n_root;   // FAT12/16 root entries (multiple of 16; 0: 512)
    DWORD au_size; // cluster size in bytes (power of 2; 0: chosen by volume size)
} MKFS_PARM;

// Board time for new and modified entries: bits 31-25 year - 1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 second / 2. Provided by the board; called from the f_* calls.
DWORD get_fattime(void);

// Registers fs for the volume named by path ("0:" / "1:"), or unregisters it when fs is null.
// opt 1 mounts at once and reports the result; opt 0 defers the mount to the first access.
// A previously registered object is invalidated together with its open files and folders. fs
// stays registered (also when mounting fails) until it is replaced or unregistered, and must
// live that long.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);

// Opens or creates a file (modes above). A folder is no file: FR_EXIST with FA_CREATE_NEW,
// FR_DENIED with another create mode, else FR_NO_FILE. Writing or emptying a read-only entry
// is FR_DENIED, and so is writing into an exFAT file whose valid length is below its size.
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
// Writes back the file (f_sync) and invalidates fp, even when writing back fails.
FRESULT f_close(FIL* fp);
// Reads up to btr bytes; *br < btr only at the end of the file.
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
// Writes up to btw bytes; *bw < btw when the volume is full (or at the 4 GiB FAT file limit).
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
// Moves the position. Past the end, a file open for writing grows with zero bytes; a file open
// for reading only stops at its end.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
// Cuts the file at the current position (needs FA_WRITE).
FRESULT f_truncate(FIL* fp);
// Writes back cached data and the file's entry (size, first cluster, time, attributes).
FRESULT f_sync(FIL* fp);

static inline FSIZE_t f_tell(const FIL* fp) {
    return fp->fptr;
}
static inline FSIZE_t f_size(const FIL* fp) {
    return fp->obj.objsize;
}
static inline int f_eof(const FIL* fp) {
    return fp->fptr == fp->obj.objsize;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
// Reads the next entry into fno; at the end fno->fname is empty and the result FR_OK. A null
// fno rewinds the folder. "." and ".." and volume labels are never reported.
FRESULT f_readdir(DIR* dp, FILINFO* fno);
// Describes the named entry; the root itself has no entry (FR_INVALID_NAME). fno may be null.
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
// Removes a file or an empty folder; a folder with entries, or a read-only entry, is FR_DENIED.
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
// Free clusters of the volume of path, and the volume object (for csize and n_fatent).
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
// Volume label (UTF-8, at most 33 bytes + NUL: pass 34 bytes) and serial number; either may be
// null. No label gives an empty text.
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
// Sets the label of the volume named by an optional drive prefix ("1:Name" or "1:/Name"); an
// empty name removes it. FAT: at most 11 characters of printable ASCII, stored in upper case;
// exFAT: at most 11 UTF-16 units, case kept.
FRESULT f_setlabel(const TCHAR* label);

// Creates a file system on the volume of path (its partition must exist, see f_fdisk). opt may
// be null for defaults: FAT12/16/32 or exFAT chosen by size and a cluster size chosen by size.
// work is a scratch buffer of len bytes, at least one sector; more makes clearing faster. The
// volume's registered FATFS is invalidated and mounts again on next use.
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
// Writes a partition table on drive pdrv. ptbl holds four sizes: a value up to 100 is a
// percentage of the drive, a larger one a sector count; 0 ends the list. Partitions start on
// 1 MiB boundaries; a partition that would pass the end of the drive is cut at the end. work is
// a scratch buffer of one sector. Every volume of the drive is invalidated.
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#ifdef __cplusplus
}
#endif
