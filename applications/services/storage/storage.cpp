// The storage service: start-up of the card's volumes, the record, and the request loop.
#include "storage_processing.h"
#include "storage_posix.h"
#include "storages/storage_ext.h"

#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/pubsub.h>
#include <kova/core/record.h>

#include <stdlib.h>

#define TAG "Storage"

// A backup partition of 513 MiB or more comes from an old partition table.
#define STORAGE_BACKUP_SIZE_LIMIT 0x200FFFFFull

static KovaString* storage_app_scratch(void) {
    KovaString* string = kova_string_alloc();
    kova_string_reserve(string, STORAGE_PATH_RESERVE);
    return string;
}

// The external volume is mounted only behind a backup volume that answers and is small enough.
static void storage_app_mount(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    if (storage_ext_mount(backup) != FSE_OK) {
        KOVA_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }

    uint64_t total = 0;
    if (storage_process_common_fs_info(app, "/bkp", &total, NULL, NULL) != FSE_OK) {
        KOVA_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(backup));
        storage_ext_unmount(backup);
        return;
    }
    if (total > STORAGE_BACKUP_SIZE_LIMIT) {
        KOVA_LOG_E(
            TAG,
            "Backup partition is too big, probably old partition table, size: %lluMiB",
            (unsigned long long)(total >> 20));
        storage_ext_unmount(backup);
        return;
    }

    backup->read_only = true;
    StorageData* external = &app->storage[ST_EXT];
    if (storage_ext_mount(external) != FSE_OK) {
        KOVA_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(external));
    }
}

Storage* storage_app_alloc(void) {
    Storage* app = (Storage*)malloc(sizeof(Storage));
    app->message_queue = kova_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = kova_pubsub_alloc();
    app->path_aliased = storage_app_scratch();
    app->path_storage = storage_app_scratch();

    for (size_t i = 0; i < ST_MAX; i++) {
        StorageData* storage = &app->storage[i];
        storage->data = NULL;
        storage->status = StorageStatusNotReady;
        storage->files = NULL;
        storage_data_timestamp(storage);
    }
    // This order gives the volumes the prefixes "0:/" and "1:/".
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    app->storage[ST_BKP].read_only = false;
    app->storage[ST_EXT].read_only = false;

    int bsp_result = storage_ext_init_bsp();
    if (bsp_result != 0) {
        KOVA_LOG_E(TAG, "Storage bsp init failed: %d", bsp_result);
    } else {
        storage_app_mount(app);
    }

    storage_posix_init(app);
    return app;
}

int32_t storage_srv(void* context) {
    Storage* app = storage_app_alloc();
    kova_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    for (;;) {
        kova_check(
            kova_message_queue_get(app->message_queue, &message, KovaWaitForever) == KovaStatusOk);
        storage_process_message(app, &message);
    }
}
