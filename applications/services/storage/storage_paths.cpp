// The storage path namespace: which volume a path belongs to, the /data and /assets aliases and
// the backend path of a client path.
#include "storage_i.h"

#include <kova/core/check.h>
#include <kova/core/thread.h>

#include <string.h>

#define STORAGE_EXT_ROOT "/ext"
#define STORAGE_BKP_ROOT "/bkp"
#define STORAGE_ROOT_LENGTH 4u

#define STORAGE_DATA_ALIAS "/data"
#define STORAGE_DATA_TARGET "/ext/apps_data"
#define STORAGE_ASSETS_ALIAS "/assets"
#define STORAGE_ASSETS_TARGET "/ext/apps_assets"

StorageType storage_get_type_by_path(const char* path) {
    size_t length = strlen(path);
    if (length > STORAGE_ROOT_LENGTH && path[STORAGE_ROOT_LENGTH] != '/')
        return ST_MAX;
    if (length < STORAGE_ROOT_LENGTH)
        return ST_MAX;
    if (memcmp(path, STORAGE_EXT_ROOT, STORAGE_ROOT_LENGTH) == 0)
        return ST_EXT;
    if (memcmp(path, STORAGE_BKP_ROOT, STORAGE_ROOT_LENGTH) == 0)
        return ST_BKP;
    return ST_MAX;
}

FS_Error storage_get_data(Storage* app, StorageType type, StorageData** storage) {
    if (type != ST_BKP && type != ST_EXT)
        return FSE_INVALID_NAME;
    if (app->storage[type].status != StorageStatusOK)
        return FSE_NOT_READY;
    *storage = &app->storage[type];
    return FSE_OK;
}

// Makes /ext/apps_data and /ext/apps_data/<appid> when the latter does not answer a stat.
static void storage_make_data_folder(Storage* app, const char* appid) {
    KovaString* folder = kova_string_alloc_printf(STORAGE_DATA_TARGET "/%s", appid);
    StorageData* ext;
    bool present = false;
    if (storage_get_data(app, ST_EXT, &ext) == FSE_OK) {
        const char* backend_path = cstr_storage_path(app, ST_EXT, kova_string_get_cstr(folder));
        present = ext->fs_api->common.stat(ext, backend_path, NULL) == FSE_OK;
    }
    if (!present) {
        // Failures show up in the request that follows, on the folder's contents.
        storage_process_common_mkdir(app, STORAGE_DATA_TARGET);
        storage_process_common_mkdir(app, kova_string_get_cstr(folder));
    }
    kova_string_free(folder);
}

// An alias is a whole first path element: "/data" and "/data/x", never "/database".
static bool storage_alias_matches(const KovaString* path, const char* alias) {
    size_t length = strlen(alias);
    if (!kova_string_start_with_str(path, alias))
        return false;
    return kova_string_size(path) == length || kova_string_get_char(path, length) == '/';
}

void storage_process_alias(
    Storage* app, KovaString* path, KovaThreadId thread_id, bool create_folders) {
    const char* appid = kova_thread_get_appid(thread_id);
    if (storage_alias_matches(path, STORAGE_DATA_ALIAS)) {
        KovaString* target = kova_string_alloc_printf(STORAGE_DATA_TARGET "/%s", appid);
        kova_string_replace_at(path, 0, strlen(STORAGE_DATA_ALIAS), kova_string_get_cstr(target));
        kova_string_free(target);
        if (create_folders)
            storage_make_data_folder(app, appid);
    } else if (storage_alias_matches(path, STORAGE_ASSETS_ALIAS)) {
        KovaString* target = kova_string_alloc_printf(STORAGE_ASSETS_TARGET "/%s", appid);
        kova_string_replace_at(path, 0, strlen(STORAGE_ASSETS_ALIAS), kova_string_get_cstr(target));
        kova_string_free(target);
    }
}

const char* cstr_storage_path(Storage* app, StorageType type, const char* path) {
    if (type != ST_BKP && type != ST_EXT)
        kova_crash("Invalid storage type");
    StorageData* storage = &app->storage[type];
    kova_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    size_t length = strlen(path);
    if (length > STORAGE_ROOT_LENGTH)
        kova_string_cat_str(app->path_storage, path + STORAGE_ROOT_LENGTH);
    return kova_string_get_cstr(app->path_storage);
}
