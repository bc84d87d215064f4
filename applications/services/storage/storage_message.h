#pragma once
// One request to the storage thread, as it travels through the request queue. The caller owns
// the data, the result slot and the lock; all three live on its stack until the storage thread
// has set bit 0 of the lock.

#include <kova/core/base.h>
#include <kova/core/api_lock.h>
#include <kova/core/kova_string.h>

#include "filesystem_api_defines.h"
#include "storage.h"
#include "storage_sd_info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    KovaThreadId thread_id;
    // Set by the storage thread with FSE_ALREADY_OPEN when the caller itself holds the path:
    // waiting for its close would wait for ever.
    bool held_by_caller;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    KovaThreadId thread_id;
    bool held_by_caller; // as for SADataFOpen
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    KovaThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    KovaThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    KovaThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    KovaString* path;
    KovaThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    KovaThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    uint32_t id;
} SADataError;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    KovaThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    KovaThreadId thread_id;
} SADataSDInfo;

typedef struct {
    bool readonly;
} SADataReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataError error;
    SADataFile file;
    SADataPath path;
    SADataSDInfo sdinfo;
    SADataReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef enum : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;
static_assert(
    sizeof(StorageCommand) == 1,
    "the storage codes are one byte, as requests and handles hold them");

typedef struct {
    KovaApiLock lock;
    uint8_t command; // StorageCommand
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

// Thread context. Sends one request and blocks until the storage thread has answered; the
// result is in *return_data. A failed queue put: "kova_check failed".
void storage_message_send(
    Storage* storage, StorageCommand command, SAData* data, SAReturn* return_data);

#ifdef __cplusplus
}
#endif
