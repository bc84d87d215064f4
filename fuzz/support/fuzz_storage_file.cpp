// The storage client's handles and files over the in-memory card, with the results the service
// and the card's file system give: a failed open still counts as open until closed, an operation
// on a handle the service has no entry for is FSE_INVALID_PARAMETER, seeking past the end of a
// file open for writing grows it with zeros.
#include "fuzz_fs.h"

#include <kova/core/check.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

File* storage_file_alloc(Storage* storage) {
    kova_check(storage);
    File* file = new File();
    file->storage = storage;
    file->type = FileTypeClosed;
    return file;
}

void storage_file_free(File* file) {
    fuzz_check_file(file);
    if (file->type == FileTypeOpenDir)
        storage_dir_close(file);
    else if (file->type == FileTypeOpenFile)
        storage_file_close(file);
    delete file;
}

bool storage_file_is_open(File* file) {
    return fuzz_check_file(file)->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    return fuzz_check_file(file)->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    return fuzz_check_file(file)->error_id;
}

KovaPubSub* storage_get_pubsub(Storage* storage) {
    kova_check(storage);
    // Nobody ever publishes here; a subscriber would need the pubsub runtime, which is not faked.
    static int channel;
    return (KovaPubSub*)&channel;
}

bool storage_file_open(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    fuzz_check_file(file);
    if (fuzz_card().open.count(file))
        kova_crash("storage: open on a handle that is open already");
    file->type = FileTypeOpenFile;
    FuzzPath p = fuzz_path(path);
    bool writing = (access_mode & FSAM_WRITE) != 0;
    if (p.volume_error != FSE_OK)
        return fuzz_set_error(file, p.volume_error);
    fuzz_refuse_second_open(p);
    if (writing && p.read_only)
        return fuzz_set_error(file, FSE_DENIED);
    fuzz_register(file, p);
    if (p.name_error != FSE_OK)
        return fuzz_set_error(file, p.name_error);

    FuzzCard& card = fuzz_card();
    bool create = (open_mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW |
                                FSOM_CREATE_ALWAYS)) != 0;
    if (p.root || fuzz_dir_exists(p.key)) {
        // A folder is no file.
        if (open_mode & FSOM_CREATE_NEW)
            return fuzz_set_error(file, FSE_EXIST);
        return fuzz_set_error(file, create ? FSE_DENIED : FSE_NOT_EXIST);
    }
    if (!fuzz_dir_exists(p.parent_key))
        return fuzz_set_error(file, FSE_NOT_EXIST);
    auto it = card.files.find(p.key);
    if (it == card.files.end()) {
        if (!create)
            return fuzz_set_error(file, FSE_NOT_EXIST);
        it = card.files.emplace(p.key, FuzzFile{p.path, {}}).first;
    } else if (open_mode & FSOM_CREATE_NEW) {
        return fuzz_set_error(file, FSE_EXIST);
    } else if (open_mode & FSOM_CREATE_ALWAYS) {
        it->second.data.clear();
    }
    file->opened = true;
    file->can_read = (access_mode & FSAM_READ) != 0;
    file->can_write = writing;
    file->position = (open_mode & FSOM_OPEN_APPEND) ? it->second.data.size() : 0;
    return fuzz_set_error(file, FSE_OK);
}

bool storage_file_close(File* file) {
    return fuzz_close(file);
}

// The file behind an open file handle, or null with the handle's error set.
static FuzzFile* fuzz_open_file(File* file) {
    fuzz_check_file(file);
    if (!fuzz_card().open.count(file) || file->type != FileTypeOpenFile || !file->opened) {
        file->error_id = FSE_INVALID_PARAMETER;
        return nullptr;
    }
    auto it = fuzz_card().files.find(file->key);
    if (it == fuzz_card().files.end()) {
        file->error_id = FSE_INTERNAL;
        return nullptr;
    }
    return &it->second;
}

size_t storage_file_read(File* file, void* buff, size_t size) {
    // A size of 0 is no request at all: the handle's error stays as it was.
    if (fuzz_check_file(file) && size == 0)
        return 0;
    FuzzFile* f = fuzz_open_file(file);
    if (!f)
        return 0;
    if (!file->can_read) {
        file->error_id = FSE_DENIED;
        return 0;
    }
    size_t n = 0;
    if (file->position < f->data.size())
        n = (size_t)std::min<uint64_t>(size, f->data.size() - file->position);
    if (n)
        memcpy(buff, f->data.data() + file->position, n);
    file->position += n;
    file->error_id = FSE_OK;
    return n;
}

size_t storage_file_write(File* file, const void* buff, size_t size) {
    if (fuzz_check_file(file) && size == 0)
        return 0;
    FuzzFile* f = fuzz_open_file(file);
    if (!f)
        return 0;
    if (!file->can_write) {
        file->error_id = FSE_DENIED;
        return 0;
    }
    uint64_t room = fuzz_fs_capacity - fuzz_card_used();
    uint64_t grow =
        file->position + size > f->data.size() ? file->position + size - f->data.size() : 0;
    size_t n = size;
    if (grow > room)
        n = (size_t)(size - (grow - room)); // a full card: a short count without error
    file->error_id = FSE_OK;
    n = fuzz_card_take_write(n, &file->error_id);
    if (file->position + n > f->data.size())
        f->data.resize(file->position + n);
    if (n)
        memcpy(f->data.data() + file->position, buff, n);
    file->position += n;
    return n;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    FuzzFile* f = fuzz_open_file(file);
    if (!f)
        return false;
    uint64_t target = from_start ? offset : file->position + offset;
    if (target > f->data.size()) {
        if (!file->can_write) {
            target = f->data.size();
        } else if (target - f->data.size() > fuzz_fs_capacity - fuzz_card_used()) {
            return fuzz_set_error(file, FSE_DENIED); // no room to grow into
        } else {
            f->data.resize(target, 0);
        }
    }
    file->position = target;
    return fuzz_set_error(file, FSE_OK);
}

// A handle whose open failed holds a zeroed file object: position and size 0, at its end.
static bool fuzz_failed_open(File* file) {
    fuzz_check_file(file);
    bool failed = fuzz_card().open.count(file) && file->type == FileTypeOpenFile && !file->opened;
    if (failed)
        file->error_id = FSE_OK;
    return failed;
}

uint64_t storage_file_tell(File* file) {
    if (fuzz_failed_open(file))
        return 0;
    FuzzFile* f = fuzz_open_file(file);
    if (!f)
        return 0;
    file->error_id = FSE_OK;
    return file->position;
}

uint64_t storage_file_size(File* file) {
    if (fuzz_failed_open(file))
        return 0;
    FuzzFile* f = fuzz_open_file(file);
    if (!f)
        return 0;
    file->error_id = FSE_OK;
    return f->data.size();
}

bool storage_file_truncate(File* file) {
    FuzzFile* f = fuzz_open_file(file);
    if (!f)
        return false;
    if (!file->can_write)
        return fuzz_set_error(file, FSE_DENIED);
    if (file->position < f->data.size())
        f->data.resize(file->position);
    return fuzz_set_error(file, FSE_OK);
}

bool storage_file_eof(File* file) {
    if (fuzz_failed_open(file))
        return true;
    FuzzFile* f = fuzz_open_file(file);
    if (!f)
        return false;
    file->error_id = FSE_OK;
    return file->position == f->data.size();
}
