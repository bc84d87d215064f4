#pragma once

// The disk below the FAT layer: a table of operations that the board registers for a physical
// drive. Every operation is called from the thread that calls the f_* functions, one at a time;
// the drive number passed is the registered one (0). Sectors are 512 bytes.

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

// Drive status bits (initialize and status).
typedef BYTE DSTATUS;
#define STA_NOINIT 0x01  // not initialised: the layer calls initialize before using the drive
#define STA_NODISK 0x02  // no medium
#define STA_PROTECT 0x04 // write protected: writes are refused with FR_WRITE_PROTECTED

// Results of read, write and ioctl.
typedef enum {
    RES_OK = 0,
    RES_ERROR = 1,  // the transfer failed
    RES_WRPRT = 2,  // write protected
    RES_NOTRDY = 3, // not ready
    RES_PARERR = 4, // unknown command or bad argument
} DRESULT;

// ioctl commands and what buff points to.
#define CTRL_SYNC 0        // finish pending writes; buff unused
#define GET_SECTOR_COUNT 1 // LBA_t: sectors of the drive
#define GET_SECTOR_SIZE 2  // WORD: bytes per sector (must be 512)
#define GET_BLOCK_SIZE 3   // DWORD: erase block size in sectors (1 if unknown)

typedef struct {
    // Brings the drive up; returns the status afterwards.
    DSTATUS (*disk_initialize)(BYTE pdrv);
    DSTATUS (*disk_status)(BYTE pdrv);
    // count whole sectors from sector into / out of buff. buff has no alignment guarantee:
    // it may be the caller's own buffer of f_read/f_write.
    DRESULT (*disk_read)(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE pdrv, BYTE cmd, void* buff);
} FatDiskDriver;

// Number of physical drives.
#define FATFS_DRIVES 1

// Attaches driver to physical drive pdrv (null detaches). The table must outlive the
// attachment. Invalidates every volume of the drive. FR_INVALID_DRIVE for an unknown drive.
// Same calling rules as the f_* functions.
FRESULT fatfs_disk_register(BYTE pdrv, const FatDiskDriver* driver);

// Lends the layer memory for indexes of large folders, with which lookups, creates and removals
// there cost about what they cost in a small folder (null: none; folders are walked entry by
// entry). alloc returns null when it will not lend that much. Drops the indexes held.
void fatfs_memory_register(void* (*alloc)(size_t bytes), void (*release)(void* block));

#ifdef __cplusplus
}
#endif
