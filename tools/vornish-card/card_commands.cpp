// The commands' bodies: everything they do on the card goes through the storage client
// interface, as the firmware's own code does.
#include "card_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace vornish_card {

namespace {

// Whole sectors per request, so that the FAT layer moves them straight to and from the card.
constexpr size_t kChunk = 0xFE00;
constexpr size_t kNameBuffer = 766; // any long name in UTF-8, with its NUL

std::string volume_of(const std::string& path) {
    return path.substr(0, 4);
}

// The message for a failed request on path.
std::string describe(FS_Error error, const std::string& path) {
    std::string volume = volume_of(path);
    switch (error) {
    case FSE_DENIED:
        if (volume == "/bkp")
            return "/bkp is read-only: the device mounts its backup volume read-only";
        return path + ": " + storage_error_get_desc(error);
    case FSE_NOT_READY:
        return volume + " is not mounted (see the card's start-up messages)";
    default:
        return path + ": " + storage_error_get_desc(error);
    }
}

int fail(const std::string& message) {
    std::fprintf(stderr, "vornish-card: %s\n", message.c_str());
    return 1;
}

struct Entry {
    std::string name;
    FileInfo info;
};

// The entries of a card folder, or false with *error.
bool list_folder(
    Storage* storage, const std::string& path, std::vector<Entry>* entries, FS_Error* error) {
    File* dir = storage_file_alloc(storage);
    bool ok = storage_dir_open(dir, path.c_str());
    if (ok) {
        std::vector<char> name(kNameBuffer);
        Entry entry;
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

// Names read from the card become host file names only when they cannot leave the folder.
bool safe_host_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

int put_file(Storage* storage, const fs::path& source, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return fail("cannot read " + source.string());
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, target.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        FS_Error error = storage_file_get_error(file);
        storage_file_free(file);
        return fail(describe(error, target));
    }
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    int status = 0;
    while (in) {
        in.read(buffer.data(), (std::streamsize)buffer.size());
        size_t count = (size_t)in.gcount();
        if (count == 0)
            break;
        size_t written = storage_file_write(file, buffer.data(), count);
        total += written;
        if (written != count) {
            FS_Error error = storage_file_get_error(file);
            if (error == FSE_OK || error == FSE_DENIED) {
                status = fail(
                    volume_of(target) + " is full: " + target + " got " + std::to_string(total) +
                    " of " + std::to_string(fs::file_size(source)) + " bytes");
            } else {
                status = fail(describe(error, target));
            }
            break;
        }
    }
    if (!storage_file_close(file) && status == 0)
        status = fail(describe(storage_file_get_error(file), target));
    storage_file_free(file);
    // A partial copy is not left behind looking complete.
    if (status != 0)
        storage_common_remove(storage, target.c_str());
    return status;
}

int put_entry(Storage* storage, const fs::path& source, const std::string& folder) {
    std::string target = folder + "/" + source.filename().string();
    // Links inside a tree could loop or reach outside it; special files have no contents to copy.
    fs::file_status status = fs::symlink_status(source);
    if (fs::is_symlink(status))
        return fail(source.string() + " is a symbolic link; only files and folders are copied");
    if (!fs::is_directory(status) && !fs::is_regular_file(status))
        return fail(source.string() + " is not a regular file or folder");
    if (!fs::is_directory(status)) {
        int status = put_file(storage, source, target);
        if (status == 0)
            std::printf("%s -> %s\n", source.c_str(), target.c_str());
        return status;
    }
    FS_Error error = storage_common_mkdir(storage, target.c_str());
    if (error != FSE_OK && error != FSE_EXIST)
        return fail(describe(error, target));
    std::vector<fs::path> children;
    for (const fs::directory_entry& child : fs::directory_iterator(source))
        children.push_back(child.path());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        if (int status = put_entry(storage, child, target))
            return status;
    }
    return 0;
}

// Makes every missing folder of path.
FS_Error make_folders(Storage* storage, const std::string& path) {
    FS_Error error = FSE_OK;
    for (size_t slash = path.find('/', 5);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        error = storage_common_mkdir(storage, prefix.c_str());
        if (error != FSE_OK && error != FSE_EXIST)
            return error;
        if (slash == std::string::npos)
            return FSE_OK;
    }
}

int get_file(Storage* storage, const std::string& source, const fs::path& target) {
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, source.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        FS_Error error = storage_file_get_error(file);
        storage_file_free(file);
        return fail(describe(error, source));
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    int status = out ? 0 : fail("cannot write " + target.string());
    std::vector<char> buffer(kChunk);
    while (status == 0) {
        size_t count = storage_file_read(file, buffer.data(), buffer.size());
        if (count == 0 && storage_file_get_error(file) != FSE_OK) {
            status = fail(describe(storage_file_get_error(file), source));
        }
        if (count == 0)
            break;
        out.write(buffer.data(), (std::streamsize)count);
        if (!out)
            status = fail("cannot write " + target.string());
    }
    storage_file_free(file);
    return status;
}

int get_entry(
    Storage* storage, const std::string& source, const FileInfo& info, const fs::path& folder) {
    std::string name = source.substr(source.rfind('/') + 1);
    if (!safe_host_name(name))
        return fail("refusing the card name '" + name + "'");
    fs::path target = folder / name;
    if (!file_info_is_dir(&info)) {
        int status = get_file(storage, source, target);
        if (status == 0)
            std::printf("%s -> %s\n", source.c_str(), target.c_str());
        return status;
    }
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        return fail("cannot make " + target.string() + ": " + ec.message());
    std::vector<Entry> entries;
    FS_Error error;
    if (!list_folder(storage, source, &entries, &error))
        return fail(describe(error, source));
    for (const Entry& entry : entries) {
        if (int status = get_entry(storage, source + "/" + entry.name, entry.info, target))
            return status;
    }
    return 0;
}

int remove_tree(Storage* storage, const std::string& path) {
    FileInfo info;
    FS_Error error = storage_common_stat(storage, path.c_str(), &info);
    if (error != FSE_OK)
        return fail(describe(error, path));
    if (file_info_is_dir(&info)) {
        std::vector<Entry> entries;
        if (!list_folder(storage, path, &entries, &error))
            return fail(describe(error, path));
        for (const Entry& entry : entries) {
            if (int status = remove_tree(storage, path + "/" + entry.name))
                return status;
        }
    }
    error = storage_common_remove(storage, path.c_str());
    return error == FSE_OK ? 0 : fail(describe(error, path));
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MiB", bytes / 1048576.0);
    return text;
}

const char* fs_type_name(SDFsType type) {
    switch (type) {
    case FST_FAT12:
        return "FAT12";
    case FST_FAT16:
        return "FAT16";
    case FST_FAT32:
        return "FAT32";
    case FST_EXFAT:
        return "exFAT";
    default:
        return "unknown";
    }
}

} // namespace

int card_ls(Storage* storage, const std::string& path) {
    FileInfo info;
    FS_Error error = path.size() == 4 ? FSE_OK : storage_common_stat(storage, path.c_str(), &info);
    if (error != FSE_OK)
        return fail(describe(error, path));
    if (path.size() > 4 && !file_info_is_dir(&info)) {
        std::printf("%12" PRIu64 "  %s\n", info.size, path.c_str());
        return 0;
    }
    std::vector<Entry> entries;
    if (!list_folder(storage, path, &entries, &error))
        return fail(describe(error, path));
    for (const Entry& entry : entries) {
        if (file_info_is_dir(&entry.info)) {
            std::printf("%12s  %s/\n", "-", entry.name.c_str());
        } else {
            std::printf("%12" PRIu64 "  %s\n", entry.info.size, entry.name.c_str());
        }
    }
    return 0;
}

int card_put(Storage* storage, const std::string& source, const std::string& folder) {
    FS_Error error = folder.size() == 4 ? FSE_OK : make_folders(storage, folder);
    if (error != FSE_OK)
        return fail(describe(error, folder));
    // The source named on the command line may itself be a link: what it names is copied.
    std::error_code ec;
    fs::path resolved = fs::canonical(source, ec);
    if (ec)
        return fail("cannot read " + source + ": " + ec.message());
    return put_entry(storage, resolved, folder);
}

int card_get(Storage* storage, const std::string& source, const std::string& folder) {
    FileInfo info;
    FS_Error error = storage_common_stat(storage, source.c_str(), &info);
    if (error != FSE_OK)
        return fail(describe(error, source));
    return get_entry(storage, source, info, folder);
}

int card_rm(Storage* storage, const std::string& path, bool recursive) {
    if (path.size() == 4)
        return fail("refusing to remove the volume " + path + " itself");
    if (recursive)
        return remove_tree(storage, path);
    FS_Error error = storage_common_remove(storage, path.c_str());
    if (error == FSE_DENIED && volume_of(path) == "/ext") {
        return fail(path + " is a folder that is not empty (use rm -r)");
    }
    return error == FSE_OK ? 0 : fail(describe(error, path));
}

int card_mkdir(Storage* storage, const std::string& path, bool parents) {
    if (path.size() == 4)
        return fail(path + " is a volume, it exists");
    FS_Error error =
        parents ? make_folders(storage, path) : storage_common_mkdir(storage, path.c_str());
    return error == FSE_OK ? 0 : fail(describe(error, path));
}

int card_info(Storage* storage) {
    int status = 0;
    bool card_shown = false;
    for (const char* volume : {"/bkp", "/ext"}) {
        SDInfo info{};
        uint64_t total = 0, free_bytes = 0;
        bool read_only = false;
        FS_Error error = storage_sd_info(storage, volume, &info);
        if (error == FSE_OK)
            error = storage_common_fs_info(storage, volume, &total, &free_bytes, &read_only);
        if (error == FSE_OK && !card_shown) {
            std::printf(
                "card:  manufacturer 0x%02x, OEM %s, product %s rev %u.%u, serial 0x%08x, made "
                "%02u/%u\n",
                info.manufacturer_id,
                info.oem_id,
                info.product_name,
                info.product_revision_major,
                info.product_revision_minor,
                (unsigned)info.product_serial_number,
                info.manufacturing_month,
                info.manufacturing_year);
            card_shown = true;
        }
        if (error != FSE_OK) {
            std::printf("%s:  %s\n", volume, describe(error, volume).c_str());
            status = 1;
            continue;
        }
        std::printf(
            "%s:  %s, label \"%s\", %s, %s free, %u sectors per cluster%s\n",
            volume,
            fs_type_name(info.fs_type),
            info.label,
            megabytes(total).c_str(),
            megabytes(free_bytes).c_str(),
            info.cluster_size,
            read_only ? ", read-only" : "");
    }
    return status;
}

int card_make_partitions(Storage* storage) {
    FS_Error error = storage_sd_make_partitions(storage);
    if (error == FSE_DENIED)
        return fail("the card already holds mounted volumes; refusing to repartition it");
    return error == FSE_OK
               ? 0
               : fail("partitioning failed: " + std::string(storage_error_get_desc(error)));
}

} // namespace vornish_card
