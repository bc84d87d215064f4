// The storage client's folders over the in-memory card: entries are listed in the order of
// their case-folded names, and the listing follows changes made while it runs.
#include "fuzz_fs.h"

#include <kova/core/check.h>

#include <algorithm>
#include <cstring>

bool storage_dir_open(File* file, const char* path) {
    fuzz_check_file(file);
    if (fuzz_card().open.count(file))
        kova_crash("storage: open on a handle that is open already");
    file->type = FileTypeOpenDir;
    FuzzPath p = fuzz_path(path);
    if (p.volume_error != FSE_OK)
        return fuzz_set_error(file, p.volume_error);
    fuzz_register(file, p);
    if (p.name_error != FSE_OK)
        return fuzz_set_error(file, p.name_error);
    // A file or a missing name is no folder to the card's file system.
    if (!fuzz_dir_exists(p.key))
        return fuzz_set_error(file, FSE_NOT_EXIST);
    file->opened = true;
    return fuzz_set_error(file, FSE_OK);
}

bool storage_dir_close(File* file) {
    return fuzz_close(file);
}

// The first child of folder `dir` whose key sorts after `after` in `entries`, or end.
template <typename Map>
static typename Map::const_iterator
fuzz_next_child(const Map& entries, const std::string& dir, const std::string& after) {
    std::string prefix = dir + "/";
    for (auto it = entries.upper_bound(after.empty() ? prefix : after); it != entries.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        if (it->first.find('/', prefix.size()) == std::string::npos)
            return it;
    }
    return entries.end();
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    fuzz_check_file(file);
    FuzzCard& card = fuzz_card();
    if (!card.open.count(file) || file->type != FileTypeOpenDir || !file->opened)
        return fuzz_set_error(file, FSE_INVALID_PARAMETER);
    auto f = fuzz_next_child(card.files, file->key, file->cursor);
    auto d = fuzz_next_child(card.dirs, file->key, file->cursor);
    bool is_dir = d != card.dirs.end() && (f == card.files.end() || d->first < f->first);
    if (!is_dir && f == card.files.end()) {
        if (name && name_length)
            name[0] = '\0';
        return fuzz_set_error(file, FSE_NOT_EXIST);
    }
    file->cursor = is_dir ? d->first : f->first;
    if (fileinfo) {
        fileinfo->flags = is_dir ? FSF_DIRECTORY : 0;
        fileinfo->size = is_dir ? 0 : f->second.data.size();
    }
    if (name && name_length) {
        std::string text = fuzz_last_name(is_dir ? d->second : f->second.path);
        size_t length = std::min<size_t>(text.size(), name_length - 1u);
        memcpy(name, text.data(), length);
        name[length] = '\0';
    }
    return fuzz_set_error(file, FSE_OK);
}
