// Formatting one volume of the card and describing it.
#include "storage_ext_i.h"

#include <stdlib.h>
#include <string.h>

#define SD_LABEL "Vornish SD"

FS_Error sd_format_card(StorageData* storage) {
    SDData* data = storage_ext_data(storage);
    storage_ext_bsp_allow_bring_up();
    void* work = malloc(STORAGE_EXT_WORK_SIZE);
    MKFS_PARM options = {.fmt = FM_ANY, .n_fat = 0, .align = 0, .n_root = 0, .au_size = 0};
    FRESULT result = f_mkfs(data->path, &options, work, STORAGE_EXT_WORK_SIZE);
    free(work);

    storage->status = StorageStatusNotAccessible;
    if (result != FR_OK)
        return storage_ext_parse_error(result);

    // The volume is unmounted while it is formatted; the FAT layer labels only a volume it
    // knows, and mounts it for that.
    storage->status = StorageStatusNoFS;
    result = f_mount(data->fs, data->path, 0);
    if (result != FR_OK)
        return storage_ext_parse_error(result);
    char label[STORAGE_EXT_PREFIX_SIZE + sizeof(SD_LABEL)];
    memcpy(label, data->path, STORAGE_EXT_PREFIX_SIZE - 1);
    memcpy(label + STORAGE_EXT_PREFIX_SIZE - 1, SD_LABEL, sizeof(SD_LABEL));
    result = f_setlabel(label);
    if (result != FR_OK)
        return storage_ext_parse_error(result);

    storage->status = StorageStatusNotMounted;
    result = f_mount(data->fs, data->path, 1);
    if (result == FR_OK)
        storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

// Kilobytes of a cluster count, rounded down to whole 512 KiB steps.
static uint32_t sd_card_kb(uint64_t clusters, WORD sectors_per_cluster) {
    return (uint32_t)((clusters * sectors_per_cluster / 1024) * 512);
}

FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    SDData* data = storage_ext_data(storage);
    memset(info, 0, sizeof(SDInfo));

    FRESULT result = f_getlabel(data->path, info->label, NULL);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = NULL;
        result = f_getfree(data->path, &free_clusters, &fs);
        if (result == FR_OK) {
            info->fs_type = (fs->fs_type >= FST_FAT12 && fs->fs_type <= FST_EXFAT)
                                ? (SDFsType)fs->fs_type
                                : FST_UNKNOWN;
            info->kb_total = sd_card_kb(fs->n_fatent - 2, fs->csize);
            info->kb_free = sd_card_kb(free_clusters, fs->csize);
            info->cluster_size = fs->csize;
            info->sector_size = FATFS_SECTOR_SIZE;
        }
    }

    storage_ext_bsp_card_info(info);
    return storage_ext_parse_error(result);
}
