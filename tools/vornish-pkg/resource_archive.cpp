/*
 * Packs a host folder into a ustar archive that opens with its own listing. The tree is gathered
 * once into a list, and that list feeds the timestamp, the manifest text and the archive entries,
 * so all three agree on order, paths and sizes. Unfit names and file kinds are refused during the
 * walk, before the archive is created. File contents are read twice, once for the MD5 and once for
 * packing, and UstarWriter throws if a size no longer matches the list.
 */
#include "resource_archive.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#include "md5_file.h"
#include "pkg_error.h"
#include "ustar_writer.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

const char* const kManifestName = "Manifest";

// The manifest reader trims blanks and line ends from each line and reads a line per entry, so
// such characters at the end of a path, or anywhere as control characters, would change it.
void check_name(const std::string& path, const fs::path& source) {
    // As unsigned values, the UTF-8 bytes from 0x80 up pass; as signed ones they would be negative
    // and fall under 0x20.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            throw PkgError(
                "'" + source.string() + "': control characters cannot stand in resource names");
        }
    }
    // walk checks each child as it meets it, so the last character of the path is enough to cover
    // the folder names on the way too.
    if (path.back() == ' ')
        throw PkgError("'" + source.string() + "': resource names cannot end with a blank");
}

void walk(const fs::path& folder, const std::string& prefix, std::vector<ResourceEntry>* out) {
    std::vector<fs::path> children;
    std::error_code ec;
    // increment(ec) reports an error instead of throwing. The loop then ends and the check below
    // throws, so a partly listed folder is not packed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
    if (ec)
        throw PkgError("cannot list '" + folder.string() + "': " + ec.message());
    // Directory order depends on the file system, so names are sorted to make the archive
    // repeatable. Sorting within a folder gives a, a/x, a.txt; sorting whole paths would put a.txt
    // before a/x, since "." is below "/".
    std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    for (const fs::path& child : children) {
        std::string path = prefix + child.filename().string();
        check_name(path, child);
        // symlink_status looks at the link itself; a plain status would describe its target and
        // let the link pass as a file or folder.
        fs::file_status status = fs::symlink_status(child);
        if (fs::is_symlink(status)) {
            throw PkgError(
                "'" + child.string() + "' is a symbolic link; resources are folders and files");
        }
        if (fs::is_directory(status)) {
            out->push_back(ResourceEntry{path, true, 0, child});
            walk(child, path + "/", out);
        } else if (fs::is_regular_file(status)) {
            // Only the root is reserved: docs/Manifest is an ordinary resource.
            if (prefix.empty() && path == kManifestName) {
                throw PkgError(
                    "'" + child.string() +
                    "': the archive's own resource manifest is called "
                    "Manifest; rename this file");
            }
            out->push_back(ResourceEntry{path, false, fs::file_size(child), child});
        } else {
            throw PkgError("'" + child.string() + "' is not a regular file or folder");
        }
    }
}

} // namespace

std::vector<ResourceEntry> resource_tree(const fs::path& root) {
    if (!fs::is_directory(root))
        throw PkgError("--resources: '" + root.string() + "' is not a folder");
    std::vector<ResourceEntry> entries;
    walk(root, "", &entries);
    return entries;
}

std::string resource_manifest_text(const std::vector<ResourceEntry>& entries, uint32_t timestamp) {
    std::string text = "V:1\nT:" + std::to_string(timestamp) + "\n";
    for (const ResourceEntry& entry : entries) {
        if (entry.is_directory) {
            text += "D:" + entry.path + "\n";
        } else {
            text += "F:" + md5_hex_of_file(entry.source) + ":" + std::to_string(entry.size) + ":" +
                    entry.path + "\n";
        }
    }
    return text;
}

uint32_t resource_timestamp(const std::vector<ResourceEntry>& entries) {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        unsigned long long value = std::strtoull(epoch, &end, 10);
        // strtoull accepts a minus sign and wraps the value, hence the test for it. A number too
        // large for it comes back as the largest value and fails the 32-bit limit. A variable that
        // is set but empty is refused, not treated as unset.
        if (!*epoch || *end || value > 0xFFFFFFFFull || epoch[0] == '-')
            throw PkgError(
                std::string("SOURCE_DATE_EPOCH='") + epoch + "' is not a time in seconds");
        return (uint32_t)value;
    }
    long long newest = 0;
    for (const ResourceEntry& entry : entries) {
        struct stat info;
        if (lstat(entry.source.c_str(), &info) == 0)
            newest = std::max<long long>(newest, info.st_mtime);
    }
    // An empty tree gives 0, and so does one whose times all lie before 1970.
    return (uint32_t)std::clamp<long long>(newest, 0, 0xFFFFFFFFll);
}

void write_resource_archive(const fs::path& root, const fs::path& archive) {
    std::vector<ResourceEntry> entries = resource_tree(root);
    uint32_t timestamp = resource_timestamp(entries);
    std::string manifest = resource_manifest_text(entries, timestamp);
    UstarWriter writer(archive, timestamp);
    writer.add_file(kManifestName, std::vector<uint8_t>(manifest.begin(), manifest.end()));
    for (const ResourceEntry& entry : entries) {
        if (entry.is_directory)
            writer.add_directory(entry.path);
        else
            writer.add_file(entry.path, entry.source, entry.size);
    }
    // Needed to learn of a failed last write, as the writer's destructor reports nothing.
    writer.finish();
}

} // namespace vornish_pkg
