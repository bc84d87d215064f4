#pragma once
// The processing step of each request, on the storage thread. Paths here are client paths after
// alias resolution; the steps check them, stamp the volume and call the backend.

#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// The opens: `caller` is the thread that sent the request; `*held_by_caller` tells, with
// FSE_ALREADY_OPEN, whether it holds the path itself.
bool storage_process_file_open(
    Storage* app,
    File* file,
    const char* path,
    FS_AccessMode access_mode,
    FS_OpenMode open_mode,
    KovaThreadId caller,
    bool* held_by_caller);
bool storage_process_file_close(Storage* app, File* file);
uint16_t storage_process_file_read(Storage* app, File* file, void* buff, uint16_t bytes_to_read);
uint16_t
storage_process_file_write(Storage* app, File* file, const void* buff, uint16_t bytes_to_write);
bool storage_process_file_seek(Storage* app, File* file, uint32_t offset, bool from_start);
uint64_t storage_process_file_tell(Storage* app, File* file);
bool storage_process_file_truncate(Storage* app, File* file);
uint64_t storage_process_file_size(Storage* app, File* file);
bool storage_process_file_sync(Storage* app, File* file);
bool storage_process_file_eof(Storage* app, File* file);

bool storage_process_dir_open(
    Storage* app, File* file, const char* path, KovaThreadId caller, bool* held_by_caller);
bool storage_process_dir_close(Storage* app, File* file);
bool storage_process_dir_read(
    Storage* app, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_process_dir_rewind(Storage* app, File* file);

FS_Error storage_process_common_timestamp(Storage* app, const char* path, uint32_t* timestamp);
FS_Error storage_process_common_stat(Storage* app, const char* path, FileInfo* fileinfo);
FS_Error storage_process_common_remove(Storage* app, const char* path);
FS_Error storage_process_common_fs_info(
    Storage* app,
    const char* path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only);
bool storage_process_common_equivalent_path(
    Storage* app, const char* path1, const char* path2, bool check_subdir, KovaThreadId thread_id);

FS_Error storage_process_sd_format(Storage* app, const char* path);
FS_Error storage_process_sd_unmount(Storage* app, const char* path);
FS_Error storage_process_sd_mount(Storage* app, const char* path);
FS_Error storage_process_sd_info(Storage* app, const char* path, SDInfo* info);
FS_Error storage_process_sd_status(Storage* app, const char* path);
FS_Error storage_process_sd_make_partitions(Storage* app, const char* path);

#ifdef __cplusplus
}
#endif
