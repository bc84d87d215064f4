// The memory drive of the FAT fuzzer (sparse_disk.h).
#include "sparse_disk.h"

#include <ff_disk.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace sparse_disk {
namespace {

using Sector = std::array<uint8_t, FATFS_SECTOR_SIZE>;
std::unordered_map<LBA_t, Sector> contents;
LBA_t drive_sectors;
uint32_t requests, fail_at;
bool fail_sticky;

uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// Checks the request and tells whether it is the one to fail.
bool fails(LBA_t sector, UINT count) {
    if (count == 0 || sector >= drive_sectors || count > drive_sectors - sector) {
        fprintf(
            stderr,
            "FAT layer asked for sectors %u+%u of a %u-sector drive\n",
            (unsigned)sector,
            (unsigned)count,
            (unsigned)drive_sectors);
        abort();
    }
    requests++;
    return fail_at && (requests == fail_at || (fail_sticky && requests > fail_at));
}

DSTATUS initialize(BYTE) {
    return 0;
}

DSTATUS status(BYTE) {
    return 0;
}

DRESULT read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    if (fails(sector, count))
        return RES_ERROR;
    for (UINT i = 0; i < count; i++, buff += FATFS_SECTOR_SIZE) {
        auto it = contents.find(sector + i);
        if (it == contents.end())
            memset(buff, 0, FATFS_SECTOR_SIZE);
        else
            memcpy(buff, it->second.data(), FATFS_SECTOR_SIZE);
    }
    return RES_OK;
}

DRESULT write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    if (fails(sector, count))
        return RES_ERROR;
    for (UINT i = 0; i < count; i++, buff += FATFS_SECTOR_SIZE)
        memcpy(contents[sector + i].data(), buff, FATFS_SECTOR_SIZE);
    return RES_OK;
}

DRESULT ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *(LBA_t*)buff = drive_sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = FATFS_SECTOR_SIZE;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = 1;
        return RES_OK;
    }
    return RES_PARERR;
}

const FatDiskDriver driver = {initialize, status, read, write, ioctl};

} // namespace

void load(const uint8_t* data, size_t size) {
    contents.clear();
    uint32_t header = size >= 4 ? le(data, 4) : 0;
    drive_sectors = header & 0x7FFFFF;
    fail_at = header >> 24;
    fail_sticky = (header >> 23) & 1;
    requests = 0;
    if (drive_sectors < min_sectors)
        drive_sectors = min_sectors;
    if (drive_sectors > max_sectors)
        drive_sectors = max_sectors;
    size_t at = 4;
    while (at + 6 <= size) {
        LBA_t sector = le(data + at, 4) % drive_sectors;
        uint32_t count = le(data + at + 4, 2);
        at += 6;
        for (uint32_t i = 0; i < count && at < size; i++) {
            size_t n = size - at < FATFS_SECTOR_SIZE ? size - at : FATFS_SECTOR_SIZE;
            if (sector + i < drive_sectors) {
                Sector& s = contents[sector + i];
                memcpy(s.data(), data + at, n);
                memset(s.data() + n, 0, FATFS_SECTOR_SIZE - n);
            }
            at += n;
        }
    }
    fatfs_disk_register(0, &driver);
    // Hostile folders reach the folder indexes as well as the walk.
    fatfs_memory_register(malloc, free);
}

void unload() {
    fatfs_memory_register(nullptr, nullptr);
    fatfs_disk_register(0, nullptr);
    contents.clear();
}

LBA_t sectors() {
    return drive_sectors;
}

} // namespace sparse_disk
