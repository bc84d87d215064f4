// Client side of path requests and the card commands.
#include "storage_i.h"

#include <kova/core/check.h>
#include <kova/core/thread.h>

static SAReturn
storage_api_path_request(Storage* storage, StorageCommand command, const char* path) {
    SAData data = {.path = {.path = path, .thread_id = kova_thread_get_current_id()}};
    SAReturn result;
    storage_message_send(storage, command, &data, &result);
    return result;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {
        .cstat = {.path = path, .fileinfo = fileinfo, .thread_id = kova_thread_get_current_id()}};
    SAReturn result;
    storage_message_send(storage, StorageCommandCommonStat, &data, &result);
    return result.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_api_path_request(storage, StorageCommandCommonRemove, path).error_value;
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_api_path_request(storage, StorageCommandCommonMkDir, path).error_value;
}

FS_Error storage_common_fs_info(
    Storage* storage,
    const char* fs_path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only) {
    SAData data = {
        .cfsinfo = {
            .fs_path = fs_path,
            .total_space = total_space,
            .free_space = free_space,
            .is_read_only = is_read_only,
            .thread_id = kova_thread_get_current_id()}};
    SAReturn result;
    storage_message_send(storage, StorageCommandCommonFSInfo, &data, &result);
    return result.error_value;
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    SAData data = {
        .sdinfo = {.path = path, .info = info, .thread_id = kova_thread_get_current_id()}};
    SAReturn result;
    storage_message_send(storage, StorageCommandSDInfo, &data, &result);
    return result.error_value;
}

FS_Error storage_sd_make_partitions(Storage* storage) {
    return storage_api_path_request(storage, StorageCommandSDMakePartitions, "/").error_value;
}
