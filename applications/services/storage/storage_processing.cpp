// One request on the storage thread: resolve the path, run the command's step, answer.
#include "storage_processing.h"

#include <kova/core/check.h>

// Copies the client path into the scratch string and resolves its aliases.
static const char*
storage_process_path(Storage* app, const char* path, KovaThreadId thread_id, bool create_folders) {
    kova_string_set_str(app->path_aliased, path);
    storage_process_alias(app, app->path_aliased, thread_id, create_folders);
    return kova_string_get_cstr(app->path_aliased);
}

static void storage_process_file_command(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* result = message->return_data;
    File* file = data->file.file;
    switch (message->command) {
    case StorageCommandFileClose:
        result->bool_value = storage_process_file_close(app, file);
        break;
    case StorageCommandFileRead:
        result->uint16_value = storage_process_file_read(
            app, data->fread.file, data->fread.buff, data->fread.bytes_to_read);
        break;
    case StorageCommandFileWrite:
        result->uint16_value = storage_process_file_write(
            app, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write);
        break;
    case StorageCommandFileSeek:
        result->bool_value = storage_process_file_seek(
            app, data->fseek.file, data->fseek.offset, data->fseek.from_start);
        break;
    case StorageCommandFileTell:
        result->uint64_value = storage_process_file_tell(app, file);
        break;
    case StorageCommandFileTruncate:
        result->bool_value = storage_process_file_truncate(app, file);
        break;
    case StorageCommandFileSize:
        result->uint64_value = storage_process_file_size(app, file);
        break;
    case StorageCommandFileSync:
        result->bool_value = storage_process_file_sync(app, file);
        break;
    case StorageCommandFileEof:
        result->bool_value = storage_process_file_eof(app, file);
        break;
    case StorageCommandDirClose:
        result->bool_value = storage_process_dir_close(app, file);
        break;
    case StorageCommandDirRead:
        result->bool_value = storage_process_dir_read(
            app, data->dread.file, data->dread.fileinfo, data->dread.name, data->dread.name_length);
        break;
    case StorageCommandDirRewind:
        result->bool_value = storage_process_dir_rewind(app, file);
        break;
    default:
        kova_crash("Unknown storage command");
    }
}

static void storage_process_path_command(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* result = message->return_data;
    const char* path;
    switch (message->command) {
    case StorageCommandFileOpen:
        path = storage_process_path(app, data->fopen.path, data->fopen.thread_id, true);
        result->bool_value = storage_process_file_open(
            app,
            data->fopen.file,
            path,
            data->fopen.access_mode,
            data->fopen.open_mode,
            data->fopen.thread_id,
            &data->fopen.held_by_caller);
        break;
    case StorageCommandDirOpen:
        path = storage_process_path(app, data->dopen.path, data->dopen.thread_id, true);
        result->bool_value = storage_process_dir_open(
            app, data->dopen.file, path, data->dopen.thread_id, &data->dopen.held_by_caller);
        break;
    case StorageCommandCommonTimestamp:
        path = storage_process_path(app, data->ctimestamp.path, data->ctimestamp.thread_id, false);
        result->error_value =
            storage_process_common_timestamp(app, path, data->ctimestamp.timestamp);
        break;
    case StorageCommandCommonStat:
        path = storage_process_path(app, data->cstat.path, data->cstat.thread_id, false);
        result->error_value = storage_process_common_stat(app, path, data->cstat.fileinfo);
        break;
    case StorageCommandCommonRemove:
        path = storage_process_path(app, data->path.path, data->path.thread_id, false);
        result->error_value = storage_process_common_remove(app, path);
        break;
    case StorageCommandCommonMkDir:
        path = storage_process_path(app, data->path.path, data->path.thread_id, true);
        result->error_value = storage_process_common_mkdir(app, path);
        break;
    case StorageCommandCommonFSInfo:
        path = storage_process_path(app, data->cfsinfo.fs_path, data->cfsinfo.thread_id, false);
        result->error_value = storage_process_common_fs_info(
            app,
            path,
            data->cfsinfo.total_space,
            data->cfsinfo.free_space,
            data->cfsinfo.is_read_only);
        break;
    case StorageCommandSDFormat:
        path = storage_process_path(app, data->path.path, data->path.thread_id, false);
        result->error_value = storage_process_sd_format(app, path);
        break;
    case StorageCommandSDMakePartitions:
        path = storage_process_path(app, data->path.path, data->path.thread_id, false);
        result->error_value = storage_process_sd_make_partitions(app, path);
        break;
    case StorageCommandSDUnmount:
        path = storage_process_path(app, data->path.path, data->path.thread_id, false);
        result->error_value = storage_process_sd_unmount(app, path);
        break;
    case StorageCommandSDInfo:
        path = storage_process_path(app, data->sdinfo.path, data->sdinfo.thread_id, false);
        result->error_value = storage_process_sd_info(app, path, data->sdinfo.info);
        break;
    case StorageCommandSDStatus:
        path = storage_process_path(app, data->path.path, data->path.thread_id, false);
        result->error_value = storage_process_sd_status(app, path);
        break;
    case StorageCommandSDMount:
        path = storage_process_path(app, data->path.path, data->path.thread_id, false);
        result->error_value = storage_process_sd_mount(app, path);
        break;
    default:
        storage_process_file_command(app, message);
    }
}

void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    switch (message->command) {
    case StorageCommandCommonResolvePath:
        storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
        break;
    case StorageCommandCommonEquivalentPath:
        message->return_data->bool_value = storage_process_common_equivalent_path(
            app,
            data->cequivpath.path1,
            data->cequivpath.path2,
            data->cequivpath.check_subdir,
            data->cequivpath.thread_id);
        break;
    case StorageCommandBackupReadOnly:
        app->storage[ST_BKP].read_only = data->readonly.readonly;
        message->return_data->bool_value = true;
        break;
    default:
        storage_process_path_command(app, message);
    }

    kova_string_reset(app->path_aliased);
    kova_string_reset(app->path_storage);
    kova_api_lock_unlock(message->lock);
}
