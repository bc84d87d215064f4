// Path operations of the SD backend.
#include "storage_ext_i.h"

#include <stdlib.h>

void storage_ext_fill_info(const FILINFO* entry, FileInfo* fileinfo) {
    fileinfo->size = entry->fsize;
    fileinfo->flags = (entry->fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    FILINFO* entry = (FILINFO*)malloc(sizeof(FILINFO));
    FS_Error error = storage_ext_parse_error(f_stat(path, entry));
    if (error == FSE_OK && fileinfo)
        storage_ext_fill_info(entry, fileinfo);
    free(entry);
    return error;
}

FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(
    StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    DWORD free_clusters = 0;
    FATFS* fs = NULL;
    FS_Error error = storage_ext_parse_error(f_getfree(fs_path, &free_clusters, &fs));
    if (error != FSE_OK)
        return error;
    uint64_t cluster_bytes = (uint64_t)fs->csize * FATFS_SECTOR_SIZE;
    if (total_space)
        *total_space = (uint64_t)(fs->n_fatent - 2) * cluster_bytes;
    if (free_space)
        *free_space = (uint64_t)free_clusters * cluster_bytes;
    return FSE_OK;
}

static char storage_ext_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

// Names on the card compare without regard to letter case.
bool storage_ext_common_equivalent_path(
    StorageData* storage, const char* path1, const char* path2) {
    for (;; path1++, path2++) {
        if (storage_ext_lower(*path1) != storage_ext_lower(*path2))
            return false;
        if (*path1 == '\0')
            return true;
    }
}
