#pragma once
// What the commands' bodies share: card folder listings and the messages for the storage
// service's codes, in words a user can act on with the service's own text after them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <services/storage/storage.h>

namespace vornish_card {

// Whole sectors per request, so that the FAT layer moves them straight to and from the card.
inline constexpr size_t kChunk = 0xFE00;

struct CardEntry {
    std::string name;
    FileInfo info;
};

inline std::string volume_of(const std::string& path) {
    return path.substr(0, 4);
}
inline bool is_volume(const std::string& path) {
    return path.size() == 4;
}

// The entries of a card folder, or false with *error.
bool card_list_folder(
    Storage* storage, const std::string& path, std::vector<CardEntry>* entries, FS_Error* error);

// The message for a failed request on path.
std::string card_describe(FS_Error error, const std::string& path);

// The message for a folder path that is not a folder: names the first folder on the way that
// does not exist, or the file that stands in its place.
std::string card_describe_missing_folder(Storage* storage, const std::string& path);

// Every folder (as "a/b/") and file below the card folder `root`, by its path below it, with the
// file's bytes (an empty vector for a folder); a file that cannot be read whole has none.
using CardTreeContents = std::map<std::string, std::optional<std::vector<uint8_t>>>;
void card_read_tree(Storage* storage, const std::string& root, CardTreeContents* tree);

// True for a folder on the card (a volume always is one, once mounted).
bool card_is_folder(Storage* storage, const std::string& path, FS_Error* error);

} // namespace vornish_card
