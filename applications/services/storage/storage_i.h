#pragma once
// The storage service's own state: the service object, the two volumes and their lists of open
// files and directories. Only the storage thread touches any of it, except `pubsub`, which
// clients read to subscribe to close events.

#include <stdbool.h>
#include <stdint.h>

#include <kova/core/kova_string.h>
#include <kova/core/message_queue.h>

#include "filesystem_api_internal.h"
#include "storage.h"
#include "storage_message.h"

#ifdef __cplusplus
extern "C" {
#endif

// Volumes, indexed in Storage::storage. ST_MAX also stands for a path outside both.
typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;
static_assert(
    sizeof(StorageStatus) == 1,
    "the storage codes are one byte, as requests and handles hold them");

// One open file or directory as the service sees it.
typedef struct StorageFile {
    File* file;
    void* file_data;     // the backend's handle; owned by the backend
    KovaString* path;    // the aliased client path it was opened under
    KovaThreadId holder; // the thread that opened it
    bool is_dir;
    struct StorageFile* next;
} StorageFile;

struct StorageData {
    const FS_Api* fs_api;
    void* data;         // the backend's private data
    uint8_t status;     // StorageStatus
    StorageFile* files; // newest first
    uint32_t timestamp; // RTC seconds of the last modifying request
    bool read_only;
};

#define STORAGE_QUEUE_SIZE 8u
#define STORAGE_PATH_RESERVE 256u

struct Storage {
    KovaMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    KovaPubSub* pubsub;
    KovaString* path_aliased; // scratch of one request
    KovaString* path_storage; // scratch of one request
};

// ---- Volumes (storage_glue.cpp) -----------------------------------------------------------

// Text of a volume status ("unknown" outside the table), for start-up messages.
const char* storage_data_status_text(StorageData* storage);
// The real-time-clock time, in seconds, that stamps modifying requests.
uint32_t storage_data_now(void);
// Sets the volume's timestamp to now.
void storage_data_timestamp(StorageData* storage);

// Adds an entry at the front of the volume's list, sets the File's file_id to it and stores a
// copy of path and the thread that opens it.
void storage_file_add(
    StorageData* storage, File* file, const char* path, bool is_dir, KovaThreadId holder);
// Removes and frees the entry of file; false when the volume has none.
bool storage_file_remove(StorageData* storage, File* file);
// True when path names something open in the volume as a file or a directory. Names are compared
// as the volume compares them (without regard to case on the card), so that one file is never
// open twice through different spellings. `by_thread` (when given) tells whether `thread` is
// among those holding it.
bool storage_path_already_open(
    StorageData* storage, const char* path, KovaThreadId thread, bool* by_thread);
// The backend's handle of file; a File that is not in the list: "kova_check failed".
void* storage_get_storage_file_data(StorageData* storage, File* file);
void storage_set_storage_file_data(StorageData* storage, File* file, void* file_data);
// Which volume holds file's entry of the given kind; NULL for a File the service does not know
// as such (never opened, closed, or opened as the other kind).
StorageData* storage_file_find_volume(Storage* app, File* file, bool is_dir);
// Which volume holds file's entry of either kind, and its kind; NULL for an unknown File.
StorageData* storage_file_find_entry(Storage* app, File* file, bool* is_dir);

// ---- Paths (storage_paths.cpp) ------------------------------------------------------------

StorageType storage_get_type_by_path(const char* path);
// FSE_INVALID_NAME for a type outside both volumes, FSE_NOT_READY for a volume that is not
// mounted, else FSE_OK with *storage set.
FS_Error storage_get_data(Storage* app, StorageType type, StorageData** storage);
// Rewrites the /data and /assets aliases of path for the thread's application id, making the
// thread's /ext/apps_data folder when create_folders is set and it is missing.
void storage_process_alias(
    Storage* app, KovaString* path, KovaThreadId thread_id, bool create_folders);
// The backend path of a client path of the given volume, in app->path_storage.
const char* cstr_storage_path(Storage* app, StorageType type, const char* path);

// ---- Requests (storage_processing*.cpp) ---------------------------------------------------

// Executes one request on the storage thread, writes its result, empties the scratch strings
// and sets the message's lock.
void storage_process_message(Storage* app, StorageMessage* message);
// The mkdir request on an aliased client path; also makes the folders of the /data alias.
FS_Error storage_process_common_mkdir(Storage* app, const char* path);

// ---- Service (storage.cpp) ----------------------------------------------------------------

// On the storage thread, before the record exists: builds the service and mounts the volumes.
Storage* storage_app_alloc(void);

#ifdef __cplusplus
}
#endif
