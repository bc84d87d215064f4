// Files and directories of the SD backend: one FAT file or directory object per open handle,
// registered as the handle's backend data from open until close.
#include "storage_ext_i.h"

#include <stdlib.h>
#include <string.h>

static FIL* storage_ext_fil(StorageData* storage, File* file) {
    return (FIL*)storage_get_storage_file_data(storage, file);
}

static DIR* storage_ext_dir(StorageData* storage, File* file) {
    return (DIR*)storage_get_storage_file_data(storage, file);
}

static BYTE storage_ext_open_flags(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BYTE mode = 0;
    if (access_mode & FSAM_READ)
        mode |= FA_READ;
    if (access_mode & FSAM_WRITE)
        mode |= FA_WRITE;
    if (open_mode & FSOM_OPEN_EXISTING)
        mode |= FA_OPEN_EXISTING;
    if (open_mode & FSOM_OPEN_ALWAYS)
        mode |= FA_OPEN_ALWAYS;
    if (open_mode & FSOM_OPEN_APPEND)
        mode |= FA_OPEN_APPEND;
    if (open_mode & FSOM_CREATE_NEW)
        mode |= FA_CREATE_NEW;
    if (open_mode & FSOM_CREATE_ALWAYS)
        mode |= FA_CREATE_ALWAYS;
    return mode;
}

bool storage_ext_file_open(
    StorageData* storage,
    File* file,
    const char* path,
    FS_AccessMode access_mode,
    FS_OpenMode open_mode) {
    // Registered before the open: a failed open keeps its (never opened, zero-filled) object
    // until the client closes the handle.
    FIL* fil = (FIL*)malloc(sizeof(FIL));
    storage_set_storage_file_data(storage, file, fil);
    return storage_ext_set_error(
        file, f_open(fil, path, storage_ext_open_flags(access_mode, open_mode)));
}

bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* fil = storage_ext_fil(storage, file);
    bool result = storage_ext_set_error(file, f_close(fil));
    free(fil);
    storage_set_storage_file_data(storage, file, NULL);
    return result;
}

uint16_t
storage_ext_file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    UINT bytes_read = 0;
    storage_ext_set_error(
        file, f_read(storage_ext_fil(storage, file), buff, bytes_to_read, &bytes_read));
    return (uint16_t)bytes_read;
}

uint16_t storage_ext_file_write(
    StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    UINT bytes_written = 0;
    storage_ext_set_error(
        file, f_write(storage_ext_fil(storage, file), buff, bytes_to_write, &bytes_written));
    return (uint16_t)bytes_written;
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = storage_ext_fil(storage, file);
    FSIZE_t position = from_start ? (FSIZE_t)offset : f_tell(fil) + (FSIZE_t)offset;
    return storage_ext_set_error(file, f_lseek(fil, position));
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    return f_tell(storage_ext_fil(storage, file));
}

bool storage_ext_file_truncate(StorageData* storage, File* file) {
    return storage_ext_set_error(file, f_truncate(storage_ext_fil(storage, file)));
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    return f_size(storage_ext_fil(storage, file));
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    return storage_ext_set_error(file, f_sync(storage_ext_fil(storage, file)));
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_eof(storage_ext_fil(storage, file));
}

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    DIR* dir = (DIR*)malloc(sizeof(DIR));
    storage_set_storage_file_data(storage, file, dir);
    return storage_ext_set_error(file, f_opendir(dir, path));
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = storage_ext_dir(storage, file);
    bool result = storage_ext_set_error(file, f_closedir(dir));
    free(dir);
    storage_set_storage_file_data(storage, file, NULL);
    return result;
}

// Copies the entry's name, cut to name_length bytes including the NUL.
static void storage_ext_copy_name(const FILINFO* entry, char* name, uint16_t name_length) {
    if (name_length == 0)
        return;
    size_t length = strlen(entry->fname);
    if (length > (size_t)name_length - 1)
        length = (size_t)name_length - 1;
    memcpy(name, entry->fname, length);
    name[length] = '\0';
}

bool storage_ext_dir_read(
    StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // A long name takes most of a kilobyte: kept off the storage thread's stack.
    FILINFO* entry = (FILINFO*)malloc(sizeof(FILINFO));
    bool result = storage_ext_set_error(file, f_readdir(storage_ext_dir(storage, file), entry));
    if (result) {
        if (fileinfo)
            storage_ext_fill_info(entry, fileinfo);
        if (name)
            storage_ext_copy_name(entry, name, name_length);
        if (entry->fname[0] == '\0') {
            file->error_id = FSE_NOT_EXIST;
            result = false;
        }
    }
    free(entry);
    return result;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    return storage_ext_set_error(file, f_readdir(storage_ext_dir(storage, file), NULL));
}
