#include "host_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ff_disk.h>

namespace disk_bench {

namespace {

int g_fd = -1;
LBA_t g_sectors = 0;
constexpr UINT kSector = 512;

DSTATUS host_initialize(BYTE) {
    return g_fd < 0 ? STA_NOINIT : 0;
}

DSTATUS host_status(BYTE) {
    return g_fd < 0 ? STA_NOINIT : 0;
}

DRESULT host_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    ssize_t size = (ssize_t)count * kSector;
    return pread(g_fd, buff, size, (off_t)sector * kSector) == size ? RES_OK : RES_ERROR;
}

DRESULT host_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    ssize_t size = (ssize_t)count * kSector;
    return pwrite(g_fd, buff, size, (off_t)sector * kSector) == size ? RES_OK : RES_ERROR;
}

DRESULT host_ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *(LBA_t*)buff = g_sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = kSector;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const FatDiskDriver kHostDisk = {host_initialize, host_status, host_read, host_write, host_ioctl};

} // namespace

bool host_disk_attach(const std::string& path) {
    g_fd = open(path.c_str(), O_RDWR);
    struct stat st {};
    if (g_fd < 0 || fstat(g_fd, &st) != 0)
        return false;
    g_sectors = (LBA_t)(st.st_size / kSector);
    return fatfs_disk_register(0, &kHostDisk) == FR_OK;
}

void host_disk_detach() {
    close(g_fd);
    g_fd = -1;
}

} // namespace disk_bench
