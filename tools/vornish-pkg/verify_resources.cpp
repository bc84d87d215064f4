// The resources group: the archive unpacked by the firmware's tar code, then its resource
// manifest held against what came out, since the next update removes exactly what it lists.
#include "verify_checks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <openssl/evp.h>

#include <toolbox/tar/tar_archive.h>
#include <toolbox/update_lib/resource/resource_manifest.h>
#include <toolbox/update_lib/resource/resource_manifest_line.h>

namespace vornish_pkg {

namespace {

const char* const kResourceManifest = "Manifest";

// Entry names as the archive holds them, relative to the destination; true for folders.
using Listing = std::map<std::string, bool>;

std::string relative_name(const char* name) {
    std::string text = name;
    while (text.rfind("./", 0) == 0 || text.rfind('/', 0) == 0)
        text.erase(0, text[0] == '.' ? 2 : 1);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

bool list_entry(const char* name, bool is_directory, void* context) {
    // The archive's root folder ("./") is the destination itself, not an entry of its own.
    std::string relative = relative_name(name);
    if (!relative.empty())
        (*static_cast<Listing*>(context))[relative] = is_directory;
    return true;
}

// The MD5 of a card file, or false when it cannot be read.
bool md5_of_card_file(Storage* storage, const std::string& path, uint8_t digest[16]) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ok = ok && context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    std::vector<uint8_t> buffer(0xFE00);
    while (ok) {
        size_t count = storage_file_read(file, buffer.data(), buffer.size());
        if (count == 0) {
            ok = storage_file_get_error(file) == FSE_OK;
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), count);
    }
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == 16;
    storage_file_free(file);
    return ok;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

void check_file_entry(
    Storage* storage,
    const ResourceManifestEntry& entry,
    const std::string& name,
    const std::string& scratch,
    VerifyReport* report) {
    std::string card_path = scratch + "/" + name;
    FileInfo info;
    if (storage_common_stat(storage, card_path.c_str(), &info) != FSE_OK ||
        file_info_is_dir(&info)) {
        report->problem("Manifest lists the file " + name + ", which the archive does not hold");
        return;
    }
    if (info.size != entry.size) {
        report->problem(
            "Manifest gives " + name + " " + std::to_string(entry.size) + " bytes; it has " +
            std::to_string(info.size));
    }
    uint8_t digest[16];
    if (!md5_of_card_file(storage, card_path, digest))
        report->problem("cannot read back " + name + " from the card");
    else if (std::memcmp(digest, entry.hash, sizeof(digest)) != 0)
        report->problem("Manifest's MD5 of " + name + " does not match its contents");
}

// What the device's reader passes over without a word: a missing version line, and lines over
// its limit, which it reads as empty and skips.
void check_manifest_lines(Storage* storage, const std::string& path, VerifyReport* report) {
    File* file = storage_file_alloc(storage);
    std::string text;
    if (storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        std::vector<char> buffer(0xFE00);
        while (size_t count = storage_file_read(file, buffer.data(), buffer.size()))
            text.append(buffer.data(), count);
    }
    storage_file_free(file);
    size_t number = 0;
    bool versioned = false;
    for (size_t start = 0; start < text.size(); number++) {
        size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (number == 0)
            versioned = line.rfind("V:", 0) == 0;
        if (line.size() > RESOURCE_MANIFEST_LINE_MAX) {
            report->problem(
                "Manifest line " + std::to_string(number + 1) + " is " +
                std::to_string(line.size()) + " bytes, over the device's " +
                std::to_string(RESOURCE_MANIFEST_LINE_MAX) + ": the device skips it");
        }
    }
    if (!versioned)
        report->problem("Manifest does not start with its version line (V:1)");
}

void check_resource_manifest(
    Storage* storage, const std::string& scratch, Listing listing, VerifyReport* report) {
    ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
    std::string path = scratch + "/" + kResourceManifest;
    if (storage_file_exists(storage, path.c_str()))
        check_manifest_lines(storage, path, report);
    if (!resource_manifest_reader_open(reader, path.c_str())) {
        report->problem(
            "the archive has no Manifest at its root: the next update cannot remove these "
            "resources");
        resource_manifest_reader_free(reader);
        return;
    }
    listing.erase(kResourceManifest);
    std::map<std::string, bool> folders_seen;
    size_t files = 0, folders = 0;
    while (ResourceManifestEntry* entry = resource_manifest_reader_next(reader)) {
        if (entry->type != ResourceManifestEntryTypeDirectory &&
            entry->type != ResourceManifestEntryTypeFile)
            continue;
        bool is_directory = entry->type == ResourceManifestEntryTypeDirectory;
        std::string name = kova_string_get_cstr(entry->name);
        std::string parent = parent_of(name);
        if (!parent.empty() && !folders_seen.count(parent)) {
            report->problem(
                "Manifest lists " + name + " before its folder " + parent +
                ": the clean-up removes folders in reverse order and would keep it");
        }
        auto listed = listing.find(name);
        if (listed == listing.end() || listed->second != is_directory) {
            report->problem(
                "Manifest lists the " + std::string(is_directory ? "folder " : "file ") + name +
                ", which the archive does not hold");
        } else if (!is_directory) {
            check_file_entry(storage, *entry, name, scratch, report);
        }
        if (listed != listing.end())
            listing.erase(listed);
        if (is_directory) {
            folders_seen[name] = true;
            folders++;
        } else {
            files++;
        }
    }
    for (const auto& [name, is_directory] : listing) {
        report->problem(
            std::string(is_directory ? "the folder " : "the file ") + name +
            " is not in Manifest: the next update would leave it behind");
    }
    report->note(
        "Manifest lists " + std::to_string(folders) + " folder(s) and " + std::to_string(files) +
        " file(s)");
    resource_manifest_reader_free(reader);
}

} // namespace

void verify_resources_on_board(
    Storage* storage, const std::string& path, const std::string& scratch, VerifyReport* report) {
    report->begin("resource archive " + path);
    if (!storage_simply_mkdir(storage, scratch.c_str())) {
        report->problem("cannot make the folder " + scratch + " on the temporary card");
        return;
    }
    TarArchive* archive = tar_archive_alloc(storage);
    Listing listing;
    bool ok = tar_archive_open(archive, path.c_str(), TarOpenModeRead);
    if (!ok) {
        report->problem("the device cannot open it as an archive");
    } else {
        tar_archive_set_file_callback(archive, list_entry, &listing);
        ok = tar_archive_unpack_to(archive, scratch.c_str(), nullptr);
        if (!ok)
            report->problem("unpacking fails on the device: it would stop half-way");
    }
    tar_archive_free(archive);
    if (ok) {
        report->note(std::to_string(listing.size()) + " entries unpacked");
        check_resource_manifest(storage, scratch, listing, report);
    }
}

} // namespace vornish_pkg
