// Requests on files and directories: open, close and the operations on an open handle.
#include "storage_processing.h"

#include <kova/core/pubsub.h>

static bool storage_process_open_checks(
    Storage* app,
    File* file,
    const char* path,
    KovaThreadId caller,
    bool* held_by_caller,
    StorageData** storage) {
    *held_by_caller = false;
    file->error_id = storage_get_data(app, storage_get_type_by_path(path), storage);
    if (file->error_id != FSE_OK)
        return false;
    if (storage_path_already_open(*storage, path, caller, held_by_caller)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    return true;
}

bool storage_process_file_open(
    Storage* app,
    File* file,
    const char* path,
    FS_AccessMode access_mode,
    FS_OpenMode open_mode,
    KovaThreadId caller,
    bool* held_by_caller) {
    StorageData* storage;
    if (!storage_process_open_checks(app, file, path, caller, held_by_caller, &storage))
        return false;
    bool writing = (access_mode & FSAM_WRITE) != 0;
    if (writing && storage->read_only) {
        file->error_id = FSE_DENIED;
        return false;
    }
    if (writing)
        storage_data_timestamp(storage);

    // Registered before the backend runs and kept when it fails: the client's close releases it.
    storage_file_add(storage, file, path, false, caller);
    const char* backend_path = cstr_storage_path(app, storage_get_type_by_path(path), path);
    return storage->fs_api->file.open(storage, file, backend_path, access_mode, open_mode);
}

bool storage_process_dir_open(
    Storage* app, File* file, const char* path, KovaThreadId caller, bool* held_by_caller) {
    StorageData* storage;
    if (!storage_process_open_checks(app, file, path, caller, held_by_caller, &storage))
        return false;
    storage_file_add(storage, file, path, true, caller);
    const char* backend_path = cstr_storage_path(app, storage_get_type_by_path(path), path);
    return storage->fs_api->dir.open(storage, file, backend_path);
}

// The volume of an open handle, or NULL with FSE_INVALID_PARAMETER in the handle.
static StorageData* storage_process_find(Storage* app, File* file, bool is_dir) {
    StorageData* storage = storage_file_find_volume(app, file, is_dir);
    if (!storage)
        file->error_id = FSE_INVALID_PARAMETER;
    return storage;
}

static bool storage_process_writable(StorageData* storage, File* file) {
    if (storage->read_only) {
        file->error_id = FSE_DENIED;
        return false;
    }
    storage_data_timestamp(storage);
    return true;
}

// A handle is closed as what it was opened as, whichever close the client sent, so that no
// entry can outlive its client's close and keep its path open for ever.
static bool storage_process_close(Storage* app, File* file) {
    bool is_dir;
    StorageData* storage = storage_file_find_entry(app, file, &is_dir);
    if (!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    bool result = is_dir ? storage->fs_api->dir.close(storage, file)
                         : storage->fs_api->file.close(storage, file);
    storage_file_remove(storage, file);
    StorageEvent event = {
        .type = (uint8_t)(is_dir ? StorageEventTypeDirClose : StorageEventTypeFileClose)};
    kova_pubsub_publish(app->pubsub, &event);
    return result;
}

bool storage_process_file_close(Storage* app, File* file) {
    return storage_process_close(app, file);
}

bool storage_process_dir_close(Storage* app, File* file) {
    return storage_process_close(app, file);
}

uint16_t storage_process_file_read(Storage* app, File* file, void* buff, uint16_t bytes_to_read) {
    StorageData* storage = storage_process_find(app, file, false);
    if (!storage)
        return 0;
    return storage->fs_api->file.read(storage, file, buff, bytes_to_read);
}

uint16_t
storage_process_file_write(Storage* app, File* file, const void* buff, uint16_t bytes_to_write) {
    StorageData* storage = storage_process_find(app, file, false);
    if (!storage || !storage_process_writable(storage, file))
        return 0;
    return storage->fs_api->file.write(storage, file, buff, bytes_to_write);
}

bool storage_process_file_seek(Storage* app, File* file, uint32_t offset, bool from_start) {
    StorageData* storage = storage_process_find(app, file, false);
    if (!storage)
        return false;
    return storage->fs_api->file.seek(storage, file, offset, from_start);
}

uint64_t storage_process_file_tell(Storage* app, File* file) {
    StorageData* storage = storage_process_find(app, file, false);
    if (!storage)
        return 0;
    return storage->fs_api->file.tell(storage, file);
}

bool storage_process_file_truncate(Storage* app, File* file) {
    StorageData* storage = storage_process_find(app, file, false);
    if (!storage || !storage_process_writable(storage, file))
        return false;
    return storage->fs_api->file.truncate(storage, file);
}

uint64_t storage_process_file_size(Storage* app, File* file) {
    StorageData* storage = storage_process_find(app, file, false);
    if (!storage)
        return 0;
    return storage->fs_api->file.size(storage, file);
}

bool storage_process_file_sync(Storage* app, File* file) {
    StorageData* storage = storage_process_find(app, file, false);
    if (!storage || !storage_process_writable(storage, file))
        return false;
    return storage->fs_api->file.sync(storage, file);
}

bool storage_process_file_eof(Storage* app, File* file) {
    StorageData* storage = storage_process_find(app, file, false);
    if (!storage)
        return false;
    return storage->fs_api->file.eof(storage, file);
}

bool storage_process_dir_read(
    Storage* app, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    StorageData* storage = storage_process_find(app, file, true);
    if (!storage)
        return false;
    return storage->fs_api->dir.read(storage, file, fileinfo, name, name_length);
}

bool storage_process_dir_rewind(Storage* app, File* file) {
    StorageData* storage = storage_process_find(app, file, true);
    if (!storage)
        return false;
    return storage->fs_api->dir.rewind(storage, file);
}
