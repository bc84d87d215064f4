#pragma once
// The firmware-side bodies of vornish-card's commands. Each runs on the board's "Card" thread
// against the storage service, reports what it did on standard output and what went wrong on
// standard error (under host_tool::tool_name()), and returns 0 on success and 1 on failure.
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <models/sdcard/block_store.h>
#include <services/storage/storage.h>

namespace vornish_card {

// Card paths handed to these are already checked and normalised (card_path_normalise).
// long_listing adds each entry's modification time, read from `image` (the card's blocks).
int card_ls(
    Storage* storage,
    const std::string& path,
    bool long_listing = false,
    sim::BlockStore* image = nullptr);

struct PutOptions {
    bool force = false;   // replace files the card holds already
    bool parents = false; // make the card folder and its parents when missing
    // When given, each file copied whole with its host modification time, to be set on the card
    // once the board has stopped (exfat_times.h).
    std::vector<std::pair<std::string, std::time_t>>* copied = nullptr;
};
// Copies the host file or folder tree `source` into the card folder `folder` under its own
// name. Refuses, before writing anything, names the card cannot hold or would merge (it ignores
// case), links, special and unreadable files, and files already on the card (unless
// options.force). Stops at a file it cannot finish, removing what it wrote of it; on
// host_tool::interrupt_requested() likewise, returning host_tool::kInterruptedStatus.
int card_put(
    Storage* storage,
    const std::string& source,
    const std::string& folder,
    const PutOptions& options = {});

struct GetOptions {
    bool force = false; // replace host files that exist already
    // When given, each fetched file gets its modification time from these blocks of the card.
    sim::BlockStore* image = nullptr;
};
// Copies the card file, folder tree or whole volume `source` into the host folder `folder`
// under its own name. A file that fails leaves nothing behind and the rest is still fetched.
int card_get(
    Storage* storage,
    const std::string& source,
    const std::string& folder,
    const GetOptions& options = {});
int card_rm(Storage* storage, const std::string& path, bool recursive);
int card_mkdir(Storage* storage, const std::string& path, bool parents);
// Makes every missing folder of path.
FS_Error card_make_folders(Storage* storage, const std::string& path);
int card_info(Storage* storage);
// Partitions and formats the whole card (a fresh image, whose volumes do not mount yet).
int card_make_partitions(Storage* storage);

// A card path as the storage service names it: "/ext" or "/bkp" followed by "/"-separated
// names, without empty, "." or ".." names and without a trailing "/". False (with a message in
// *error) for anything else.
bool card_path_normalise(const std::string& path, std::string* normalised, std::string* error);

} // namespace vornish_card
