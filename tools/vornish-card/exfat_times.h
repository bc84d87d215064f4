#pragma once
// Modification times of files on a card image's exFAT volumes, read and set straight in the
// image while no board runs on it (or, for reading, while nothing is written). The storage
// service's entries carry no times, and the device's clock cannot be set to a host file's;
// this is how `put` keeps the host files' times, `get` restores them and `ls -l` shows them.
// Times are stored as the firmware stores them: calendar fields in UTC, 2-second steps.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include <models/sdcard/block_store.h>

namespace vornish_card {

// The time of the entry at a card path ("/ext/a/b.txt"), or nullopt when it cannot be found
// (no such entry, not an exFAT volume).
std::optional<std::time_t> exfat_get_mtime(sim::BlockStore& store, const std::string& path);

// Sets the time of the entry at a card path, with its entry set's checksum; false when the entry
// cannot be found.
bool exfat_set_mtime(sim::BlockStore& store, const std::string& path, std::time_t mtime);

} // namespace vornish_card
