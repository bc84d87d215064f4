#pragma once
// A package folder given on the command line, and where it goes on a card.
#include <cstdint>
#include <filesystem>
#include <string>

namespace vornish_pkg {

struct PackageFolder {
    std::filesystem::path host; // the folder on the host, absolute
    std::string card;           // /ext/update/<folder name>
    std::string manifest;       // its update.json on the card
    uint64_t bytes = 0;         // everything in it
};

// PkgError for anything but a folder holding an update.json whose path on the card fits the
// pointer file (255 bytes).
PackageFolder package_folder_of(const std::string& dir);

} // namespace vornish_pkg
