// The storage client's path calls over the in-memory card, with the service's checks in its
// order: the volume, an open path, a read-only volume, then the file system's own answers.
#include "fuzz_fs.h"

#include <kova/core/check.h>

#include <cstring>

// The path checked as far as every path request checks it; FSE_OK when the card may look.
static FS_Error fuzz_lookup(const FuzzPath& p) {
    return p.volume_error != FSE_OK ? p.volume_error : p.name_error;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    kova_check(storage);
    FuzzPath p = fuzz_path(path);
    if (FS_Error error = fuzz_lookup(p); error != FSE_OK)
        return error;
    if (p.root)
        return FSE_INVALID_NAME; // the root has no entry of its own
    FuzzCard& card = fuzz_card();
    auto f = card.files.find(p.key);
    bool is_dir = fuzz_dir_exists(p.key);
    if (!is_dir && f == card.files.end())
        return FSE_NOT_EXIST;
    if (fileinfo) {
        fileinfo->flags = is_dir ? FSF_DIRECTORY : 0;
        fileinfo->size = is_dir ? 0 : f->second.data.size();
    }
    return FSE_OK;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    kova_check(storage);
    FuzzPath p = fuzz_path(path);
    if (p.volume_error != FSE_OK)
        return p.volume_error;
    if (fuzz_key_open(p.key))
        return FSE_ALREADY_OPEN;
    if (p.read_only)
        return FSE_DENIED;
    if (p.name_error != FSE_OK || p.root)
        return FSE_INVALID_NAME;
    FuzzCard& card = fuzz_card();
    if (card.files.erase(p.key))
        return FSE_OK;
    if (!fuzz_dir_exists(p.key))
        return FSE_NOT_EXIST;
    auto next = card.dirs.upper_bound(p.key + "/");
    auto file = card.files.upper_bound(p.key + "/");
    std::string prefix = p.key + "/";
    if ((next != card.dirs.end() && next->first.compare(0, prefix.size(), prefix) == 0) ||
        (file != card.files.end() && file->first.compare(0, prefix.size(), prefix) == 0))
        return FSE_DENIED; // a folder with entries
    card.dirs.erase(p.key);
    return FSE_OK;
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    kova_check(storage);
    FuzzPath p = fuzz_path(path);
    if (p.volume_error != FSE_OK)
        return p.volume_error;
    if (p.read_only)
        return FSE_DENIED;
    if (p.name_error != FSE_OK || p.root)
        return FSE_INVALID_NAME;
    FuzzCard& card = fuzz_card();
    if (fuzz_dir_exists(p.key) || card.files.count(p.key))
        return FSE_EXIST;
    if (!fuzz_dir_exists(p.parent_key))
        return FSE_NOT_EXIST;
    card.dirs.emplace(p.key, p.path);
    return FSE_OK;
}

FS_Error storage_common_fs_info(
    Storage* storage,
    const char* fs_path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only) {
    kova_check(storage);
    FuzzPath p = fuzz_path(fs_path);
    if (p.volume_error != FSE_OK)
        return p.volume_error;
    if (is_read_only)
        *is_read_only = p.read_only;
    if (total_space)
        *total_space = fuzz_fs_capacity;
    if (free_space)
        *free_space = fuzz_fs_capacity - fuzz_card_used();
    return FSE_OK;
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    kova_check(storage);
    FuzzPath p = fuzz_path(path);
    if (p.volume_error != FSE_OK)
        return p.volume_error;
    kova_check(info);
    memset(info, 0, sizeof(*info));
    info->fs_type = FST_EXFAT;
    info->kb_total = (uint32_t)(fuzz_fs_capacity / 1024);
    info->kb_free = (uint32_t)((fuzz_fs_capacity - fuzz_card_used()) / 1024);
    info->cluster_size = 64;
    info->sector_size = 512;
    strcpy(info->label, "FUZZ");
    return FSE_OK;
}

FS_Error storage_sd_make_partitions(Storage* storage) {
    kova_check(storage);
    return FSE_DENIED; // as after a normal start-up: the backup volume is read-only
}
