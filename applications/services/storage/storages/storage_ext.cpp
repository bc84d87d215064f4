// The SD backend's volumes: construction, mounting, the FAT result mapping, and the card's
// partition layout.
#include "storage_ext_i.h"

#include <kova/core/check.h>
#include <kova/core/log.h>

#include <stdlib.h>
#include <string.h>

#define TAG "StorageExt"

static const char* storage_ext_prefix(StorageData* storage) {
    return storage_ext_data(storage)->path;
}

static const FS_Api storage_ext_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount,
            .unmount = storage_ext_unmount,
            .format = sd_format_card,
            .info = sd_card_info,
            .prefix = storage_ext_prefix,
        },
};

FS_Error storage_ext_parse_error(int fresult) {
    switch (fresult) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

bool storage_ext_set_error(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

void storage_ext_init(StorageData* storage, uint8_t lun) {
    SDData* data = (SDData*)malloc(sizeof(SDData));
    data->fs = (FATFS*)malloc(sizeof(FATFS));
    kova_check(storage_ext_bsp_register(data->path));
    storage->data = data;
    storage->fs_api = &storage_ext_api;
}

// What a failed mount leaves the volume as, for the start-up lines that report it: no file
// system the FAT layer takes (none, damaged, or a layout it refuses), a card that cannot be
// read, or a fault of the layer itself.
static StorageStatus storage_ext_mount_failure_status(FRESULT result) {
    switch (result) {
    case FR_NO_FILESYSTEM:
        return StorageStatusNoFS;
    case FR_NOT_READY:
    case FR_DISK_ERR:
    case FR_WRITE_PROTECTED:
        return StorageStatusNotAccessible;
    default:
        return StorageStatusErrorInternal;
    }
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* data = storage_ext_data(storage);
    storage_ext_bsp_allow_bring_up();
    FRESULT result = f_mount(data->fs, data->path, 1);
    storage->status = result == FR_OK ? StorageStatusOK : storage_ext_mount_failure_status(result);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    FS_Error error = storage_ext_parse_error(f_mount(NULL, storage_ext_data(storage)->path, 0));
    if (error == FSE_OK)
        storage->status = StorageStatusNotReady;
    return error;
}

static FRESULT storage_ext_mkfs_exfat(const char* prefix, void* work) {
    MKFS_PARM options = {.fmt = FM_EXFAT, .n_fat = 0, .align = 0, .n_root = 0, .au_size = 0};
    return f_mkfs(prefix, &options, work, STORAGE_EXT_WORK_SIZE);
}

FS_Error storage_ext_mk_partititons(void) {
    LBA_t sectors = 0;
    DRESULT disk_result = storage_ext_bsp_disk()->disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (disk_result != RES_OK) {
        KOVA_LOG_E(TAG, "disk_ioctl failed: %d", disk_result);
        return FSE_INTERNAL;
    }

    // A card no larger than the backup partition gets no external partition (a 0 ends the
    // table), so that formatting "1:/" below reports it.
    LBA_t external =
        sectors > STORAGE_EXT_BACKUP_SECTORS ? sectors - STORAGE_EXT_BACKUP_SECTORS : 0;
    const LBA_t table[4] = {STORAGE_EXT_BACKUP_SECTORS, external, 0, 0};
    void* work = malloc(STORAGE_EXT_WORK_SIZE);
    FS_Error error = FSE_OK;
    FRESULT result = f_fdisk(0, table, work);
    if (result != FR_OK) {
        KOVA_LOG_E(TAG, "f_fdisk failed: %d", result);
        error = storage_ext_parse_error(result);
    }
    if (error == FSE_OK && (result = storage_ext_mkfs_exfat("0:/", work)) != FR_OK) {
        KOVA_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", result);
        error = storage_ext_parse_error(result);
    }
    if (error == FSE_OK && (result = storage_ext_mkfs_exfat("1:/", work)) != FR_OK) {
        KOVA_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", result);
        error = storage_ext_parse_error(result);
    }
    free(work);
    return error;
}
