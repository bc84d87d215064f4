// Client side of files and directories: handles, the waiting open, chunked transfers.
#include "storage_i.h"

#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/pubsub.h>
#include <kova/core/thread.h>

#include <stdlib.h>

#define TAG "StorageApi"

// Log values are offsets into RAM, which starts here.
#define STORAGE_API_RAM_START 0x20000000u
#define STORAGE_API_LOG_VALUES(file)                                                               \
    (void*)((uintptr_t)(file)-STORAGE_API_RAM_START),                                              \
        (void*)((uintptr_t)(file)->file_id - STORAGE_API_RAM_START)

// Largest transfer of one request: its count travels as 16 bits.
#define STORAGE_API_CHUNK_MAX 0xFFFFu

static File* storage_api_check(File* file) {
    kova_check(file);
    kova_check(file->storage);
    return file;
}

// A second open of an open handle would leave the service's entry of the first behind, its path
// open for ever to every other opener: the handle must be closed first.
static File* storage_api_check_closed(File* file) {
    kova_check(storage_api_check(file)->type == FileTypeClosed);
    return file;
}

File* storage_file_alloc(Storage* storage) {
    kova_check(storage);
    File* file = (File*)malloc(sizeof(File));
    file->type = FileTypeClosed;
    file->storage = storage;
    KOVA_LOG_T(TAG, "File/Dir %p alloc", (void*)((uintptr_t)file - STORAGE_API_RAM_START));
    return file;
}

void storage_file_free(File* file) {
    storage_api_check(file);
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    KOVA_LOG_T(TAG, "File/Dir %p free", (void*)((uintptr_t)file - STORAGE_API_RAM_START));
    free(file);
}

bool storage_file_is_open(File* file) {
    return storage_api_check(file)->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    return storage_api_check(file)->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    return storage_api_check(file)->error_id;
}

KovaPubSub* storage_get_pubsub(Storage* storage) {
    kova_check(storage);
    return storage->pubsub;
}

// Set on a waiting opener's flag by any close, which may free the path it needs.
#define STORAGE_API_CLOSE_SEEN 1u

// Any close may free the path a waiting opener needs; the opener just tries again.
static void storage_api_close_callback(const void* message, void* context) {
    const StorageEvent* event = (const StorageEvent*)message;
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        kova_event_flag_set((KovaEventFlag*)context, STORAGE_API_CLOSE_SEEN);
    }
}

// Sends the open until it succeeds or fails with something other than FSE_ALREADY_OPEN, or
// with FSE_ALREADY_OPEN for a path the calling thread holds itself, whose close no wait could
// see. The subscription is made before the first attempt, so a close between a refusal and the
// wait is not lost.
static bool storage_api_open_waiting(
    File* file, StorageCommand command, SAData* data, const bool* held_by_caller) {
    KovaEventFlag* closed = kova_event_flag_alloc();
    KovaPubSubSubscription* subscription =
        kova_pubsub_subscribe(file->storage->pubsub, storage_api_close_callback, closed);
    SAReturn result;
    for (;;) {
        storage_message_send(file->storage, command, data, &result);
        if (result.bool_value || file->error_id != FSE_ALREADY_OPEN || *held_by_caller)
            break;
        kova_event_flag_wait(closed, STORAGE_API_CLOSE_SEEN, KovaFlagWaitAny, KovaWaitForever);
    }
    kova_pubsub_unsubscribe(file->storage->pubsub, subscription);
    kova_event_flag_free(closed);
    return result.bool_value;
}

bool storage_file_open(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    storage_api_check_closed(file);
    SAData data = {
        .fopen = {
            .file = file,
            .path = path,
            .access_mode = access_mode,
            .open_mode = open_mode,
            .thread_id = kova_thread_get_current_id()}};
    // Counted open even when the open fails, so that freeing the handle releases its entry.
    file->type = FileTypeOpenFile;
    bool result =
        storage_api_open_waiting(file, StorageCommandFileOpen, &data, &data.fopen.held_by_caller);
    KOVA_LOG_T(TAG, "File %p - %p open (%s)", STORAGE_API_LOG_VALUES(file), path);
    return result;
}

// A request about one handle that answers with the result slot.
static SAReturn storage_api_file_request(File* file, StorageCommand command) {
    storage_api_check(file);
    SAData data = {.file = {.file = file}};
    SAReturn result;
    storage_message_send(file->storage, command, &data, &result);
    return result;
}

bool storage_file_close(File* file) {
    bool result = storage_api_file_request(file, StorageCommandFileClose).bool_value;
    KOVA_LOG_T(TAG, "File %p - %p closed", STORAGE_API_LOG_VALUES(file));
    file->type = FileTypeClosed;
    return result;
}

static uint16_t storage_api_read_chunk(File* file, void* buff, uint16_t size) {
    SAData data = {.fread = {.file = file, .buff = buff, .bytes_to_read = size}};
    SAReturn result;
    storage_message_send(file->storage, StorageCommandFileRead, &data, &result);
    return result.uint16_value;
}

static uint16_t storage_api_write_chunk(File* file, const void* buff, uint16_t size) {
    SAData data = {.fwrite = {.file = file, .buff = buff, .bytes_to_write = size}};
    SAReturn result;
    storage_message_send(file->storage, StorageCommandFileWrite, &data, &result);
    return result.uint16_value;
}

size_t storage_file_read(File* file, void* buff, size_t size) {
    storage_api_check(file);
    size_t total = 0;
    while (total < size) {
        uint16_t chunk =
            (uint16_t)(size - total > STORAGE_API_CHUNK_MAX ? STORAGE_API_CHUNK_MAX : size - total);
        uint16_t moved = storage_api_read_chunk(file, (uint8_t*)buff + total, chunk);
        total += moved;
        if (file->error_id != FSE_OK || moved != chunk)
            break;
    }
    return total;
}

size_t storage_file_write(File* file, const void* buff, size_t size) {
    storage_api_check(file);
    size_t total = 0;
    while (total < size) {
        uint16_t chunk =
            (uint16_t)(size - total > STORAGE_API_CHUNK_MAX ? STORAGE_API_CHUNK_MAX : size - total);
        uint16_t moved = storage_api_write_chunk(file, (const uint8_t*)buff + total, chunk);
        total += moved;
        if (file->error_id != FSE_OK || moved != chunk)
            break;
    }
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    storage_api_check(file);
    SAData data = {.fseek = {.file = file, .offset = offset, .from_start = from_start}};
    SAReturn result;
    storage_message_send(file->storage, StorageCommandFileSeek, &data, &result);
    return result.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return storage_api_file_request(file, StorageCommandFileTell).uint64_value;
}

uint64_t storage_file_size(File* file) {
    return storage_api_file_request(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_truncate(File* file) {
    return storage_api_file_request(file, StorageCommandFileTruncate).bool_value;
}

bool storage_file_eof(File* file) {
    return storage_api_file_request(file, StorageCommandFileEof).bool_value;
}

bool storage_dir_open(File* file, const char* path) {
    storage_api_check_closed(file);
    SAData data = {
        .dopen = {.file = file, .path = path, .thread_id = kova_thread_get_current_id()}};
    file->type = FileTypeOpenDir;
    bool result =
        storage_api_open_waiting(file, StorageCommandDirOpen, &data, &data.dopen.held_by_caller);
    KOVA_LOG_T(TAG, "Dir %p - %p open (%s)", STORAGE_API_LOG_VALUES(file), path);
    return result;
}

bool storage_dir_close(File* file) {
    bool result = storage_api_file_request(file, StorageCommandDirClose).bool_value;
    KOVA_LOG_T(TAG, "Dir %p - %p closed", STORAGE_API_LOG_VALUES(file));
    file->type = FileTypeClosed;
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    storage_api_check(file);
    SAData data = {
        .dread = {.file = file, .fileinfo = fileinfo, .name = name, .name_length = name_length}};
    SAReturn result;
    storage_message_send(file->storage, StorageCommandDirRead, &data, &result);
    return result.bool_value;
}
