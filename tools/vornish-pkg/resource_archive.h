#pragma once
// The resource archive of a package: the tree of a host folder as a ustar archive, with the
// resource manifest "Manifest" at its root listing every folder and file of the tree.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vornish_pkg {

struct ResourceEntry {
    std::string path; // relative, "/"-separated
    bool is_directory = false;
    uint64_t size = 0;
    std::filesystem::path source;
};

// The tree under `root` in archive order: each folder right before its contents, names in
// byte order inside a folder. PkgError for links, special files, names the manifest cannot
// carry (control characters, blanks at the end) and a "Manifest" of the tree's own at its root.
std::vector<ResourceEntry> resource_tree(const std::filesystem::path& root);

// The manifest text: "V:1", "T:<timestamp>", then "D:<path>" and "F:<md5>:<size>:<path>" lines
// in archive order, each ending with a line feed.
std::string resource_manifest_text(const std::vector<ResourceEntry>& entries, uint32_t timestamp);

// The timestamp of the archive, its manifest and every entry: SOURCE_DATE_EPOCH when set,
// otherwise the newest modification time in the tree, so that the same inputs give the same
// archive.
uint32_t resource_timestamp(const std::vector<ResourceEntry>& entries);

// Writes the archive of `root` to `archive`: "Manifest" first, so that a device that stops
// half-way through unpacking already lists what it has unpacked, then the tree.
void write_resource_archive(
    const std::filesystem::path& root, const std::filesystem::path& archive);

} // namespace vornish_pkg
