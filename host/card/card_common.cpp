#include "card_common.h"

namespace vornish_card {

namespace {

constexpr size_t kNameBuffer = 766; // any long name in UTF-8, with its NUL

std::string card_says(FS_Error error) {
    return std::string(" (the card says: ") + storage_error_get_desc(error) + ")";
}

} // namespace

bool card_list_folder(
    Storage* storage, const std::string& path, std::vector<CardEntry>* entries, FS_Error* error) {
    File* dir = storage_file_alloc(storage);
    bool ok = storage_dir_open(dir, path.c_str());
    if (ok) {
        std::vector<char> name(kNameBuffer);
        CardEntry entry;
        while (storage_dir_read(dir, &entry.info, name.data(), (uint16_t)name.size())) {
            entry.name = name.data();
            entries->push_back(entry);
        }
        ok = storage_file_get_error(dir) == FSE_NOT_EXIST;
    }
    *error = storage_file_get_error(dir);
    storage_file_free(dir);
    return ok;
}

std::string card_describe(FS_Error error, const std::string& path) {
    std::string volume = volume_of(path);
    switch (error) {
    case FSE_DENIED:
        if (volume == "/bkp")
            return "/bkp is read-only: the device mounts its backup volume read-only";
        return path + ": access denied" + card_says(error);
    case FSE_NOT_READY:
        return volume + " is not mounted: the card's volume is damaged or not formatted" +
               card_says(error);
    case FSE_NOT_EXIST:
        return "no file or folder " + path + card_says(error);
    case FSE_EXIST:
        return path + " exists already" + card_says(error);
    case FSE_INVALID_NAME:
        return path + ": not a name the card can hold" + card_says(error);
    default:
        return path + ": " + storage_error_get_desc(error);
    }
}

std::string card_describe_missing_folder(Storage* storage, const std::string& path) {
    for (size_t slash = path.find('/', 5);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        FS_Error error = FSE_OK;
        if (!card_is_folder(storage, prefix, &error)) {
            if (error == FSE_OK)
                return prefix + " is a file, not a folder";
            if (error == FSE_NOT_EXIST)
                return "no folder " + prefix + card_says(error);
            return card_describe(error, prefix);
        }
        if (slash == std::string::npos)
            return path + " is a folder";
    }
}

bool card_is_folder(Storage* storage, const std::string& path, FS_Error* error) {
    FileInfo info{};
    if (is_volume(path)) {
        uint64_t total = 0, free_bytes = 0;
        bool read_only = false;
        *error = storage_common_fs_info(storage, path.c_str(), &total, &free_bytes, &read_only);
        return *error == FSE_OK;
    }
    *error = storage_common_stat(storage, path.c_str(), &info);
    return *error == FSE_OK && file_info_is_dir(&info);
}

void card_read_tree(Storage* storage, const std::string& root, CardTreeContents* tree) {
    std::vector<CardEntry> entries;
    FS_Error error;
    if (!card_list_folder(storage, root, &entries, &error))
        return;
    for (const CardEntry& entry : entries) {
        std::string path = root + "/" + entry.name;
        if (file_info_is_dir(&entry.info)) {
            CardTreeContents below;
            card_read_tree(storage, path, &below);
            (*tree)[entry.name + "/"] = std::vector<uint8_t>();
            for (auto& [name, bytes] : below)
                (*tree)[entry.name + "/" + name] = std::move(bytes);
            continue;
        }
        File* file = storage_file_alloc(storage);
        std::vector<uint8_t> bytes;
        bool whole = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
        if (whole) {
            std::vector<uint8_t> chunk(kChunk);
            for (size_t n; (n = storage_file_read(file, chunk.data(), chunk.size())) > 0;)
                bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + (long)n);
            whole = storage_file_get_error(file) == FSE_OK;
        }
        storage_file_close(file);
        storage_file_free(file);
        (*tree)[entry.name] = whole ? std::optional(std::move(bytes)) : std::nullopt;
    }
}

} // namespace vornish_card
