// Per-volume state of the storage service: the status texts, timestamps and the lists of open
// files and directories.
#include "storage_i.h"

#include <hal/rtc/kova_hal_rtc.h>
#include <kova/core/check.h>

#include <stdlib.h>
#include <string.h>

#include <kova/core/thread.h>

const char* storage_data_status_text(StorageData* storage) {
    switch (storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    return "unknown";
}

// Modifying requests are stamped with the real-time clock's calendar time, in seconds since
// 1970-01-01 (UTC).
uint32_t storage_data_now(void) {
    return kova_hal_rtc_get_timestamp();
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = storage_data_now();
}

// Entries live in one heap smaller than 4 GiB, so the low 32 bits of their addresses are unique
// among the entries that exist at the same time.
static uint32_t storage_file_entry_id(const StorageFile* entry) {
    return (uint32_t)(uintptr_t)entry;
}

void storage_file_add(
    StorageData* storage, File* file, const char* path, bool is_dir, KovaThreadId holder) {
    StorageFile* entry = (StorageFile*)malloc(sizeof(StorageFile));
    entry->file = file;
    entry->file_data = NULL;
    entry->path = kova_string_alloc_set_str(path);
    entry->holder = holder;
    entry->is_dir = is_dir;
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = storage_file_entry_id(entry);
}

// The entry of file: the one made for this handle (the same address) at its open (the id the open
// gave it). Either alone may match an entry left behind by another handle: a stale handle whose
// file_id equals a newer entry's, or a new handle in the memory of one freed without its close.
static StorageFile** storage_file_link(StorageData* storage, File* file) {
    for (StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if (entry->file == file && storage_file_entry_id(entry) == file->file_id)
            return link;
    }
    return NULL;
}

bool storage_file_remove(StorageData* storage, File* file) {
    StorageFile** link = storage_file_link(storage, file);
    if (!link)
        return false;
    StorageFile* entry = *link;
    *link = entry->next;
    kova_string_free(entry->path);
    free(entry);
    return true;
}

bool storage_path_already_open(
    StorageData* storage, const char* path, KovaThreadId thread, bool* by_thread) {
    bool open = false;
    bool held = false;
    for (StorageFile* entry = storage->files; entry; entry = entry->next) {
        const char* open_path = kova_string_get_cstr(entry->path);
        if (storage->fs_api->common.equivalent_path(storage, open_path, path)) {
            open = true;
            held = held || entry->holder == thread;
        }
    }
    if (by_thread)
        *by_thread = held;
    return open;
}

void* storage_get_storage_file_data(StorageData* storage, File* file) {
    StorageFile** link = storage_file_link(storage, file);
    kova_check(link);
    return (*link)->file_data;
}

void storage_set_storage_file_data(StorageData* storage, File* file, void* file_data) {
    StorageFile** link = storage_file_link(storage, file);
    kova_check(link);
    (*link)->file_data = file_data;
}

StorageData* storage_file_find_entry(Storage* app, File* file, bool* is_dir) {
    for (size_t i = 0; i < ST_MAX; i++) {
        StorageFile** link = storage_file_link(&app->storage[i], file);
        if (link) {
            *is_dir = (*link)->is_dir;
            return &app->storage[i];
        }
    }
    return NULL;
}

StorageData* storage_file_find_volume(Storage* app, File* file, bool is_dir) {
    bool entry_is_dir;
    StorageData* storage = storage_file_find_entry(app, file, &entry_is_dir);
    return storage && entry_is_dir == is_dir ? storage : NULL;
}
