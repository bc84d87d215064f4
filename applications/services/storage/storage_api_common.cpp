// Client side of path requests, the helpers built on them, and the card commands.
#include "storage_i.h"

#include <kova/core/check.h>
#include <kova/core/thread.h>

#include <string.h>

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

bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo fileinfo;
    return storage_common_stat(storage, path, &fileinfo) == FSE_OK && !file_info_is_dir(&fileinfo);
}

void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    KovaString* nextfilename,
    uint8_t max_len) {
    KovaString* candidate = kova_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t counter = 0;
    while (storage_common_stat(storage, kova_string_get_cstr(candidate), NULL) == FSE_OK) {
        counter++;
        kova_string_printf(candidate, "%s/%s%d%s", dirname, filename, counter, fileextension);
    }
    if (counter != 0 && max_len > strlen(filename)) {
        kova_string_printf(nextfilename, "%s%d", filename, counter);
    } else {
        kova_string_printf(nextfilename, "%s", filename);
    }
    kova_string_free(candidate);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}
