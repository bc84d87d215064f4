// f_fdisk: a fresh MBR partition table.

#include "boot_sector.h"

#define PARTITION_ALIGN 2048 // 1 MiB, the usual boundary for flash media
#define MBR_DISK_SIGNATURE 440
#define TYPE_PLACEHOLDER 0x07 // f_mkfs sets the type that matches the file system

static void put_chs(BYTE* p, LBA_t lba) {
    DWORD cyl = lba / (255 * 63);
    DWORD head = lba / 63 % 255;
    DWORD sect = lba % 63 + 1;
    if (cyl > 1023) {
        cyl = 1023;
        head = 254;
        sect = 63;
    }
    p[0] = (BYTE)head;
    p[1] = (BYTE)(sect | ((cyl >> 2) & 0xC0));
    p[2] = (BYTE)cyl;
}

static bool power_of_two(DWORD v) {
    return v && !(v & (v - 1));
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (pdrv >= FATFS_DRIVES)
        return FR_INVALID_DRIVE;
    if (!ptbl)
        return FR_INVALID_PARAMETER;
    if (!work)
        return FR_NOT_ENOUGH_CORE;
    const FatDiskDriver* d = fat_driver(pdrv);
    if (!d)
        return FR_NOT_READY;
    DSTATUS st = d->disk_initialize(pdrv);
    if (st & (STA_NOINIT | STA_NODISK))
        return FR_NOT_READY;
    if (st & STA_PROTECT)
        return FR_WRITE_PROTECTED;
    LBA_t disk = 0;
    if (d->disk_ioctl(pdrv, GET_SECTOR_COUNT, &disk) != RES_OK)
        return FR_DISK_ERR;
    DWORD align = PARTITION_ALIGN, block = 1;
    if (d->disk_ioctl(pdrv, GET_BLOCK_SIZE, &block) == RES_OK && power_of_two(block) &&
        block > align && block <= 0x8000) {
        align = block;
    }
    fat_invalidate_drive(pdrv);

    BYTE* b = (BYTE*)work;
    memset(b, 0, SS);
    LBA_t next = 0;
    UINT made = 0;
    for (UINT i = 0; i < 4 && ptbl[i]; i++) {
        QWORD start = next ? ((QWORD)next + align - 1) / align * align : align;
        if (start >= disk)
            break;
        QWORD want = ptbl[i] <= 100 ? (QWORD)disk * ptbl[i] / 100 : ptbl[i];
        QWORD count = want < disk - start ? want : disk - start;
        if (count == 0)
            break;
        BYTE* pe = b + MBR_TABLE + i * MBR_ENTRY;
        put_chs(pe + 1, (LBA_t)start);
        pe[4] = TYPE_PLACEHOLDER;
        put_chs(pe + 5, (LBA_t)(start + count - 1));
        st32(pe + 8, (DWORD)start);
        st32(pe + 12, (DWORD)count);
        next = (LBA_t)(start + count);
        made++;
    }
    if (!made)
        return FR_MKFS_ABORTED;
    st32(b + MBR_DISK_SIGNATURE, get_fattime());
    st16(b + BOOT_SIGNATURE, 0xAA55);
    FRESULT res = fat_disk_write(pdrv, b, 0, 1);
    if (res == FR_OK && d->disk_ioctl(pdrv, CTRL_SYNC, NULL) != RES_OK)
        res = FR_DISK_ERR;
    return res;
}
