// The commands' bodies: everything they do on the card goes through the storage client
// interface, as the firmware's own code does.
#include "card_commands.h"

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <cstdio>
#include <vector>

#include "card_common.h"
#include "exfat_times.h"
#include "interrupt.h"
#include "progress.h"

using host_tool::tool_fail;

namespace vornish_card {

namespace {

int remove_tree(Storage* storage, const std::string& path) {
    FileInfo info;
    FS_Error error = storage_common_stat(storage, path.c_str(), &info);
    if (error != FSE_OK)
        return tool_fail(card_describe(error, path));
    if (file_info_is_dir(&info)) {
        std::vector<CardEntry> entries;
        if (!card_list_folder(storage, path, &entries, &error))
            return tool_fail(card_describe(error, path));
        for (const CardEntry& entry : entries) {
            if (host_tool::interrupt_requested()) {
                tool_fail("interrupted: " + path + " is only partly removed");
                return host_tool::kInterruptedStatus;
            }
            if (int status = remove_tree(storage, path + "/" + entry.name))
                return status;
        }
    }
    error = storage_common_remove(storage, path.c_str());
    return error == FSE_OK ? 0 : tool_fail(card_describe(error, path));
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

int card_ls(Storage* storage, const std::string& path, bool long_listing, sim::BlockStore* image) {
    FileInfo info{};
    FS_Error error = FSE_OK;
    bool folder = card_is_folder(storage, path, &error);
    if (!folder && error == FSE_OK)
        error = storage_common_stat(storage, path.c_str(), &info);
    if (error != FSE_OK)
        return tool_fail(card_describe(error, path));
    std::optional<ExfatTimes> times;
    if (image)
        times.emplace(*image);
    auto show = [&](const std::string& card_path, const std::string& name, const FileInfo& entry) {
        std::string size = file_info_is_dir(&entry) ? "-" : std::to_string(entry.size);
        std::string date;
        if (long_listing) {
            date = "                  ";
            std::optional<std::time_t> mtime = times ? times->get(card_path) : std::nullopt;
            if (mtime) {
                char text[32];
                std::tm utc{};
                gmtime_r(&*mtime, &utc);
                std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
                date = std::string(text) + " ";
            }
        }
        host_tool::progress_result(
            std::string(12 - std::min<size_t>(12, size.size()), ' ') + size + "  " + date + name +
            (file_info_is_dir(&entry) ? "/" : ""));
    };
    if (!folder) {
        show(path, path, info);
        return 0;
    }
    std::vector<CardEntry> entries;
    if (!card_list_folder(storage, path, &entries, &error))
        return tool_fail(card_describe(error, path));
    for (const CardEntry& entry : entries)
        show(path + "/" + entry.name, entry.name, entry.info);
    return 0;
}

int card_rm(Storage* storage, const std::string& path, bool recursive) {
    if (path.size() == 4)
        return tool_fail("refusing to remove the volume " + path + " itself");
    if (recursive)
        return remove_tree(storage, path);
    FS_Error error = storage_common_remove(storage, path.c_str());
    if (error == FSE_DENIED && volume_of(path) == "/ext") {
        return tool_fail(path + " is a folder that is not empty (use rm -r)");
    }
    return error == FSE_OK ? 0 : tool_fail(card_describe(error, path));
}

int card_mkdir(Storage* storage, const std::string& path, bool parents) {
    if (path.size() == 4)
        return tool_fail(path + " is a volume, it exists");
    FS_Error error =
        parents ? card_make_folders(storage, path) : storage_common_mkdir(storage, path.c_str());
    if (error == FSE_NOT_EXIST) {
        return tool_fail(
            card_describe_missing_folder(storage, path.substr(0, path.rfind('/'))) +
            "; mkdir -p makes it");
    }
    return error == FSE_OK ? 0 : tool_fail(card_describe(error, path));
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
            std::printf("%s:  %s\n", volume, card_describe(error, volume).c_str());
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
        return tool_fail("the card already holds mounted volumes; refusing to repartition it");
    return error == FSE_OK
               ? 0
               : tool_fail("partitioning failed: " + std::string(storage_error_get_desc(error)));
}

} // namespace vornish_card
