#pragma once
// What the storage thread and its backends share: the File record and the table of operations
// that a backend fills at compile time. Nothing outside the storage service includes this.

#include <stdbool.h>
#include <stdint.h>

#include "filesystem_api_defines.h"
#include "storage.h"
#include "storage_sd_info.h"

#ifdef __cplusplus
extern "C" {
#endif

struct File {
    uint32_t file_id; // identity of the storage thread's entry, set at open
    FileType type;
    FS_Error error_id;         // result of the last operation on this handle
    int32_t internal_error_id; // the backend's raw result of the last operation
    Storage* storage;
};

typedef struct StorageData StorageData;

// File and directory operations set the File's error_id and internal_error_id; their boolean
// result is true exactly when error_id is FSE_OK. Paths are backend paths (volume prefix + rest).
typedef struct {
    bool (*const open)(
        StorageData* storage,
        File* file,
        const char* path,
        FS_AccessMode access_mode,
        FS_OpenMode open_mode);
    bool (*const close)(StorageData* storage, File* file);
    uint16_t (*const read)(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
    uint16_t (*const write)(
        StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
    bool (*const seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* storage, File* file);
    bool (*const truncate)(StorageData* storage, File* file);
    uint64_t (*const size)(StorageData* storage, File* file);
    bool (*const sync)(StorageData* storage, File* file);
    bool (*const eof)(StorageData* storage, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(StorageData* storage, File* file, const char* path);
    bool (*const close)(StorageData* storage, File* file);
    bool (*const read)(
        StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* storage, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* storage, const char* path);
    FS_Error (*const mkdir)(StorageData* storage, const char* path);
    FS_Error (*const fs_info)(
        StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(StorageData* storage, const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(StorageData* storage);
    FS_Error (*const unmount)(StorageData* storage);
    FS_Error (*const format)(StorageData* storage);
    FS_Error (*const info)(StorageData* storage, SDInfo* info);
    const char* (*const prefix)(StorageData* storage);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

#ifdef __cplusplus
}
#endif
