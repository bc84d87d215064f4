#pragma once
// The storage client interface: how every thread uses files and directories.
//
// Open the record RECORD_STORAGE to get the Storage, allocate File handles on it and call the
// operations below. Each operation that needs the file system is one request to the storage
// thread: the caller blocks until the storage thread has answered. Every call is for thread
// context only (never an interrupt handler) and may block for as long as the request queue is
// full and the file system is busy. A NULL Storage, a NULL File or a File without storage stops
// the system with "kova_check failed".
//
// Paths: "/ext/..." is the card's external volume, "/bkp/..." its backup volume (read-only after
// start-up); "/data/..." and "/assets/..." stand for "/ext/apps_data/<appid>/..." and
// "/ext/apps_assets/<appid>/..." of the calling thread's application id.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <kova/core/kova_string.h>

#include "filesystem_api_defines.h"
#include "storage_sd_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

typedef struct Storage Storage;
typedef struct File File;
typedef struct KovaPubSub KovaPubSub;

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;
static_assert(
    sizeof(FileType) == 1, "the storage codes are one byte, as requests and handles hold them");

// Published on storage_get_pubsub(); the service publishes only the two close events.
typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;
static_assert(
    sizeof(StorageEventType) == 1,
    "the storage codes are one byte, as requests and handles hold them");

typedef struct {
    uint8_t type; // StorageEventType
} StorageEvent;

// ---- Handles ------------------------------------------------------------------------------

// A closed handle bound to storage.
File* storage_file_alloc(Storage* storage);
// Closes an open handle first (which also releases the entry of a failed open), then frees it.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
// The channel of StorageEvent; subscribers are called on the storage thread.
KovaPubSub* storage_get_pubsub(Storage* storage);

// ---- Files (true exactly when the handle's error is FSE_OK) --------------------------------

// Waits while the path is open through another thread's handle, then opens it; a path the
// calling thread holds open itself fails at once with FSE_ALREADY_OPEN (no close could end the
// wait). The handle counts as open afterwards even when the open failed: close or free it.
// Opening a handle that counts as open (file or directory) again before its close stops the
// system with "kova_check failed".
bool storage_file_open(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// The handle is closed afterwards whatever the result.
bool storage_file_close(File* file);
// Moves size bytes in requests of at most 65535; stops at the first error or short transfer.
// Returns the bytes moved. A size of 0 returns 0 without a request.
size_t storage_file_read(File* file, void* buff, size_t size);
size_t storage_file_write(File* file, const void* buff, size_t size);
// From the start, or forward from the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
uint64_t storage_file_size(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
// Position equals size.
bool storage_file_eof(File* file);

// ---- Directories --------------------------------------------------------------------------

// Waits like storage_file_open, with the same rule for a handle that counts as open.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// The next entry; name (if given) cut to name_length bytes including the NUL. At the end:
// false with FSE_NOT_EXIST.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);

// ---- Paths --------------------------------------------------------------------------------

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
// A file or an empty directory.
FS_Error storage_common_remove(Storage* storage, const char* path);
// One directory; the parent must exist.
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// True when the directory exists afterwards (made now or already there).
bool storage_simply_mkdir(Storage* storage, const char* path);
// True for an existing entry that is not a directory.
bool storage_file_exists(Storage* storage, const char* path);
// Writes into nextfilename a name "<filename>" or "<filename><n>" such that
// "<dirname>/<name><fileextension>" does not exist yet; the counter is used only when max_len
// is greater than the length of filename.
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    KovaString* nextfilename,
    uint8_t max_len);
// Size and free space of the volume of fs_path in bytes, and whether it is read-only; each
// output may be NULL.
FS_Error storage_common_fs_info(
    Storage* storage,
    const char* fs_path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only);

// ---- The card -----------------------------------------------------------------------------

// File system and card identification of the volume of path.
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
// Repartitions the whole card (backup partition of 256 MiB, external partition the rest) and
// puts an empty exFAT file system on both. Refused with FSE_DENIED while /bkp is read-only,
// that is after a normal start-up: meant for a card that did not mount. The volumes stay
// unmounted until the next start-up.
FS_Error storage_sd_make_partitions(Storage* storage);

// As filesystem_api_error_get_desc.
const char* storage_error_get_desc(FS_Error error_id);

// ---- The service --------------------------------------------------------------------------

// Body of the service thread "StorageSrv": mounts the card's volumes, publishes RECORD_STORAGE
// and then serves requests one at a time, for ever.
int32_t storage_srv(void* context);

#ifdef __cplusplus
}
#endif
