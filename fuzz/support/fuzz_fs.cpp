// The in-memory card: path rules of the service and the card's file system, and the fuzz-side
// set-up calls.
#include "fuzz_fs.h"

#include <kova/core/check.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

FuzzCard card;
Storage storage_object;

constexpr size_t name_max_units = 255;

// The card's file system refuses these in names.
bool char_forbidden(unsigned char c) {
    return c < 0x20 || c == 0x7F || strchr("\"*:<>?|", c) != nullptr;
}

// UTF-16 units of a UTF-8 name, or -1 when it is not well-formed UTF-8.
int utf16_units(const std::string& name) {
    int units = 0;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = (unsigned char)name[i];
        size_t extra = c < 0x80             ? 0
                       : (c & 0xE0) == 0xC0 ? 1
                       : (c & 0xF0) == 0xE0 ? 2
                       : (c & 0xF8) == 0xF0 ? 3
                                            : 9;
        if (extra == 9 || i + extra >= name.size())
            return -1;
        for (size_t k = 1; k <= extra; k++) {
            if (((unsigned char)name[i + k] & 0xC0) != 0x80)
                return -1;
        }
        units += extra == 3 ? 2 : 1;
        i += extra + 1;
    }
    return units;
}

std::string fold(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return out;
}

// Replaces the /data and /assets aliases as the service does for the calling application.
std::string unalias(const char* client_path) {
    std::string path = client_path;
    for (auto [alias, target] :
         {std::pair{"/data", "/ext/apps_data/fuzz"},
          std::pair{"/assets", "/ext/apps_assets/fuzz"}}) {
        if (path.compare(0, strlen(alias), alias) == 0) {
            std::string folder = target;
            path = folder + path.substr(strlen(alias));
            // The service makes the application's data folder on first use.
            if (std::string(alias) == "/data") {
                card.dirs.emplace("/ext/apps_data", "/ext/apps_data");
                card.dirs.emplace("/ext/apps_data/fuzz", "/ext/apps_data/fuzz");
            }
            break;
        }
    }
    return path;
}

} // namespace

FuzzCard& fuzz_card() {
    return card;
}

Storage* fuzz_storage() {
    return &storage_object;
}

FuzzPath fuzz_path(const char* client_path) {
    kova_check(client_path);
    FuzzPath p = {FSE_OK, FSE_OK, false, false, "", "", ""};
    std::string path = unalias(client_path);
    if (path.size() < 4 || (path.size() > 4 && path[4] != '/') ||
        (path.compare(0, 4, "/ext") != 0 && path.compare(0, 4, "/bkp") != 0)) {
        p.volume_error = FSE_INVALID_NAME;
        return p;
    }
    p.read_only = path.compare(0, 4, "/bkp") == 0;
    p.path = path.substr(0, 4);
    std::string rest = path.substr(4);
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find_first_of("/\\", at);
        if (end == std::string::npos)
            end = rest.size();
        std::string name = rest.substr(at, end - at);
        at = end + 1;
        if (name.empty())
            continue;
        for (unsigned char c : name) {
            if (char_forbidden(c))
                p.name_error = FSE_INVALID_NAME;
        }
        while (!name.empty() && (name.back() == '.' || name.back() == ' '))
            name.pop_back();
        int units = utf16_units(name);
        if (name.empty() || units < 0 || (size_t)units > name_max_units)
            p.name_error = FSE_INVALID_NAME;
        names.push_back(name);
    }
    p.root = names.empty();
    std::string parent;
    for (const std::string& name : names) {
        parent = p.path;
        p.path += "/" + name;
    }
    p.key = fold(p.path);
    p.parent_key = p.root ? "" : fold(parent);
    return p;
}

bool fuzz_dir_exists(const std::string& key) {
    return card.dirs.count(key) != 0;
}

bool fuzz_key_open(const std::string& key) {
    for (File* f : card.open) {
        if (f->key == key)
            return true;
    }
    return false;
}

uint64_t fuzz_card_used() {
    uint64_t used = 0;
    for (const auto& [key, file] : card.files)
        used += file.data.size();
    return used;
}

size_t fuzz_card_take_write(size_t size, FS_Error* error) {
    if (size <= card.write_budget) {
        if (card.write_budget != SIZE_MAX)
            card.write_budget -= size;
        return size;
    }
    size_t taken = card.write_budget;
    card.write_budget = 0;
    *error = card.write_error;
    return taken;
}

std::string fuzz_last_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

void fuzz_fs_reset() {
    card.files.clear();
    card.dirs.clear();
    card.dirs["/ext"] = "/ext";
    card.dirs["/bkp"] = "/bkp";
    card.open.clear();
    card.write_budget = SIZE_MAX;
    card.write_error = FSE_OK;
    fuzz_log_clear();
}

// The checked path of a set-up call, with its folders made.
static FuzzPath fuzz_setup_path(const char* path) {
    if (card.dirs.empty())
        fuzz_fs_reset();
    FuzzPath p = fuzz_path(path);
    if (p.volume_error != FSE_OK || p.name_error != FSE_OK)
        kova_crash("fuzz_fs: a path the card cannot hold");
    std::string key, written;
    size_t at = 0;
    while ((at = p.path.find('/', at + 1)) != std::string::npos) {
        written = p.path.substr(0, at);
        key = p.key.substr(0, at);
        if (card.files.count(key))
            kova_crash("fuzz_fs: a file stands where a folder should be");
        card.dirs.emplace(key, written);
    }
    return p;
}

void fuzz_fs_put(const char* path, const void* data, size_t size) {
    FuzzPath p = fuzz_setup_path(path);
    if (p.root || card.dirs.count(p.key))
        kova_crash("fuzz_fs_put: a folder has that name");
    const uint8_t* bytes = (const uint8_t*)data;
    card.files[p.key] = FuzzFile{p.path, std::vector<uint8_t>(bytes, bytes + size)};
}

void fuzz_fs_mkdir(const char* path) {
    FuzzPath p = fuzz_setup_path(path);
    if (card.files.count(p.key))
        kova_crash("fuzz_fs_mkdir: a file has that name");
    card.dirs.emplace(p.key, p.path);
}

std::optional<std::vector<uint8_t>> fuzz_fs_get(const char* path) {
    FuzzPath p = fuzz_path(path);
    auto it = card.files.find(p.key);
    if (p.volume_error != FSE_OK || p.name_error != FSE_OK || it == card.files.end())
        return std::nullopt;
    return it->second.data;
}

bool fuzz_fs_is_dir(const char* path) {
    FuzzPath p = fuzz_path(path);
    return p.volume_error == FSE_OK && p.name_error == FSE_OK && fuzz_dir_exists(p.key);
}

bool fuzz_fs_same_entry(const char* a, const char* b) {
    FuzzPath pa = fuzz_path(a), pb = fuzz_path(b);
    return pa.volume_error == FSE_OK && pa.name_error == FSE_OK && pb.volume_error == FSE_OK &&
           pb.name_error == FSE_OK && pa.key == pb.key;
}

std::vector<std::string> fuzz_fs_list() {
    std::vector<std::string> out;
    for (const auto& [key, path] : card.dirs)
        out.push_back(path);
    for (const auto& [key, file] : card.files)
        out.push_back(file.path);
    std::sort(out.begin(), out.end());
    return out;
}

void fuzz_fs_fail_writes_after(size_t bytes, FS_Error error) {
    card.write_budget = bytes;
    card.write_error = error;
}

size_t fuzz_fs_open_handles() {
    return card.open.size();
}
