// Requests on paths and volumes: stat, remove, mkdir, filesystem information, timestamps,
// equivalent paths and the card commands.
#include "storage_processing.h"

#include "storages/storage_ext.h"

#include <string.h>

// The volume of a client path, checked as every path request checks it.
static FS_Error storage_process_lookup(Storage* app, const char* path, StorageData** storage) {
    return storage_get_data(app, storage_get_type_by_path(path), storage);
}

static const char* storage_process_backend_path(Storage* app, const char* path) {
    return cstr_storage_path(app, storage_get_type_by_path(path), path);
}

FS_Error storage_process_common_timestamp(Storage* app, const char* path, uint32_t* timestamp) {
    StorageData* storage;
    FS_Error error = storage_process_lookup(app, path, &storage);
    if (error == FSE_OK)
        *timestamp = storage->timestamp;
    return error;
}

FS_Error storage_process_common_stat(Storage* app, const char* path, FileInfo* fileinfo) {
    StorageData* storage;
    FS_Error error = storage_process_lookup(app, path, &storage);
    if (error != FSE_OK)
        return error;
    return storage->fs_api->common.stat(storage, storage_process_backend_path(app, path), fileinfo);
}

FS_Error storage_process_common_remove(Storage* app, const char* path) {
    StorageData* storage;
    FS_Error error = storage_process_lookup(app, path, &storage);
    if (error != FSE_OK)
        return error;
    if (storage_path_already_open(storage, path, NULL, NULL))
        return FSE_ALREADY_OPEN;
    if (storage->read_only)
        return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, storage_process_backend_path(app, path));
}

FS_Error storage_process_common_mkdir(Storage* app, const char* path) {
    StorageData* storage;
    FS_Error error = storage_process_lookup(app, path, &storage);
    if (error != FSE_OK)
        return error;
    if (storage->read_only)
        return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, storage_process_backend_path(app, path));
}

FS_Error storage_process_common_fs_info(
    Storage* app,
    const char* path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only) {
    StorageData* storage;
    FS_Error error = storage_process_lookup(app, path, &storage);
    if (error != FSE_OK)
        return error;
    if (is_read_only)
        *is_read_only = storage->read_only;
    return storage->fs_api->common.fs_info(
        storage, storage_process_backend_path(app, path), total_space, free_space);
}

// Drops every trailing "/" and resolves the aliases without making folders.
static void
storage_process_equivalent_prepare(Storage* app, KovaString* path, KovaThreadId thread_id) {
    size_t size = kova_string_size(path);
    while (size > 0 && kova_string_get_char(path, size - 1) == '/')
        size--;
    kova_string_left(path, size);
    storage_process_alias(app, path, thread_id, false);
}

bool storage_process_common_equivalent_path(
    Storage* app, const char* path1, const char* path2, bool check_subdir, KovaThreadId thread_id) {
    KovaString* first = app->path_aliased;
    KovaString* second = kova_string_alloc_set_str(path2);
    kova_string_set_str(first, path1);
    storage_process_equivalent_prepare(app, first, thread_id);
    storage_process_equivalent_prepare(app, second, thread_id);
    if (check_subdir) {
        // "/ext/a/" is a prefix of "/ext/a/b/" but not of "/ext/ab/".
        kova_string_push_back(first, '/');
        kova_string_push_back(second, '/');
        kova_string_left(second, kova_string_size(first));
    }

    bool result = false;
    StorageType type = storage_get_type_by_path(kova_string_get_cstr(first));
    StorageData* storage;
    if (type == storage_get_type_by_path(kova_string_get_cstr(second)) &&
        storage_get_data(app, type, &storage) == FSE_OK) {
        KovaString* backend_first =
            kova_string_alloc_set_str(cstr_storage_path(app, type, kova_string_get_cstr(first)));
        const char* backend_second = cstr_storage_path(app, type, kova_string_get_cstr(second));
        result = storage->fs_api->common.equivalent_path(
            storage, kova_string_get_cstr(backend_first), backend_second);
        kova_string_free(backend_first);
    }
    kova_string_free(second);
    return result;
}

// Mounts again, on what is now on the card, each volume of `mounted` that the rewrite left
// unmounted (a format mounts the volume itself when it succeeds).
static void storage_process_remount(Storage* app, unsigned mounted) {
    for (int type = ST_BKP; type < ST_MAX; type++) {
        StorageData* storage = &app->storage[type];
        if ((mounted & (1u << type)) && storage->status != StorageStatusOK)
            storage->fs_api->storage.mount(storage);
    }
}

// Rewriting a volume's file system or the card's layout under open files would leave their
// handles on what is no longer there, and a volume mounted over the old layout keeps stale state
// of it. So: refused while anything is open on one of `volumes` (a bit per StorageType), and the
// mounted ones are unmounted first; *mounted says which, for storage_process_remount.
static FS_Error storage_process_release(Storage* app, unsigned volumes, unsigned* mounted) {
    *mounted = 0;
    for (int type = ST_BKP; type < ST_MAX; type++) {
        if ((volumes & (1u << type)) && app->storage[type].files)
            return FSE_ALREADY_OPEN;
    }
    for (int type = ST_BKP; type < ST_MAX; type++) {
        StorageData* storage = &app->storage[type];
        if (!(volumes & (1u << type)) || storage->status != StorageStatusOK)
            continue;
        FS_Error error = storage->fs_api->storage.unmount(storage);
        if (error != FSE_OK) {
            storage_process_remount(app, *mounted);
            *mounted = 0;
            return error;
        }
        *mounted |= 1u << type;
    }
    return FSE_OK;
}

// Unmount and mount: refused on a read-only volume, stamped after the backend ran.
static FS_Error storage_process_volume_command(
    Storage* app, const char* path, FS_Error (*command)(StorageData* storage)) {
    StorageData* storage;
    FS_Error error = storage_process_lookup(app, path, &storage);
    if (error != FSE_OK)
        return error;
    if (storage->read_only)
        return FSE_DENIED;
    error = command(storage);
    storage_data_timestamp(storage);
    return error;
}

static FS_Error storage_process_unmount(StorageData* storage) {
    return storage->fs_api->storage.unmount(storage);
}

static FS_Error storage_process_mount(StorageData* storage) {
    return storage->fs_api->storage.mount(storage);
}

FS_Error storage_process_sd_format(Storage* app, const char* path) {
    StorageData* storage;
    FS_Error error = storage_process_lookup(app, path, &storage);
    if (error != FSE_OK)
        return error;
    if (storage->read_only)
        return FSE_DENIED;
    unsigned mounted;
    error = storage_process_release(app, 1u << storage_get_type_by_path(path), &mounted);
    if (error != FSE_OK)
        return error;
    error = storage->fs_api->storage.format(storage);
    storage_process_remount(app, mounted);
    storage_data_timestamp(storage);
    return error;
}

FS_Error storage_process_sd_unmount(Storage* app, const char* path) {
    return storage_process_volume_command(app, path, storage_process_unmount);
}

FS_Error storage_process_sd_mount(Storage* app, const char* path) {
    return storage_process_volume_command(app, path, storage_process_mount);
}

FS_Error storage_process_sd_info(Storage* app, const char* path, SDInfo* info) {
    StorageData* storage;
    FS_Error error = storage_process_lookup(app, path, &storage);
    if (error != FSE_OK)
        return error;
    error = storage->fs_api->storage.info(storage, info);
    storage_data_timestamp(storage);
    return error;
}

FS_Error storage_process_sd_status(Storage* app, const char* path) {
    StorageData* storage;
    return storage_process_lookup(app, path, &storage);
}

// The card is rewritten under both volumes; what was mounted is mounted again afterwards, on
// the new layout, whatever the result.
FS_Error storage_process_sd_make_partitions(Storage* app, const char* path) {
    if (strcmp(path, "/") != 0)
        return FSE_INVALID_NAME;
    if (app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only)
        return FSE_DENIED;
    unsigned mounted;
    FS_Error error = storage_process_release(app, (1u << ST_BKP) | (1u << ST_EXT), &mounted);
    if (error != FSE_OK)
        return error;

    error = storage_ext_mk_partititons();
    for (int type = ST_BKP; type < ST_MAX; type++)
        storage_data_timestamp(&app->storage[type]);
    storage_process_remount(app, mounted);
    return error;
}
