#include "package_info.h"

#include <cstdio>
#include <memory>
#include <set>

#include <cjson/cJSON.h>
#include <zlib.h>

#include "host_files.h"
#include "package_build.h"
#include "package_folder.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

// The manifest's file keys in the order the device runs their groups, the stage first.
struct NamedFile {
    const char* key;
    const char* group; // the stage group it makes the device run; NULL for the stage
};

const NamedFile kNamedFiles[] = {
    {"updater_stage", nullptr},
    {"updater_dfu", "Firmware"},
    {"updater_sil_radio_fw", "917Radio"},
    {"updater_sil_fw", "917"},
    {"updater_resources", "Resources"},
};

std::string text_of(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    return cJSON_IsString(item) ? item->valuestring : "";
}

std::string number_of(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    return cJSON_IsNumber(item) ? std::to_string((long long)item->valuedouble) : "(none)";
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

} // namespace

int print_package_info(const std::string& dir) {
    PackageFolder package = package_folder_of(dir);
    std::vector<uint8_t> json = read_host_file(package.host / kManifestFile, kManifestFile);
    cJSON_InitHooks(nullptr);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(
        cJSON_ParseWithLength(reinterpret_cast<const char*>(json.data()), json.size()),
        cJSON_Delete);
    std::printf("package %s\n", package.host.c_str());
    if (!cJSON_IsObject(root.get())) {
        std::printf("  %s is not a JSON object: the device refuses the package\n", kManifestFile);
        return 1;
    }
    std::printf(
        "  manifest: version %s, target %s, name \"%s\"\n",
        number_of(root.get(), "version").c_str(),
        number_of(root.get(), "target").c_str(),
        text_of(root.get(), "update_name").c_str());

    std::string groups;
    for (const NamedFile& named : kNamedFiles) {
        if (named.group && !text_of(root.get(), named.key).empty())
            groups += std::string(groups.empty() ? "" : ", ") + named.group;
    }
    std::printf("  groups: %s\n", groups.empty() ? "none" : groups.c_str());

    int status = 0;
    std::set<fs::path> named_paths = {fs::path(kManifestFile)};
    std::printf("  %-22s %-16s %10s  %s\n", "key", "file", "bytes", "CRC-32");
    for (const NamedFile& named : kNamedFiles) {
        std::string path = text_of(root.get(), named.key);
        if (path.empty())
            continue;
        fs::path relative = fs::path(path).lexically_normal().relative_path();
        named_paths.insert(relative);
        fs::path file = package.host / relative;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            std::printf("  %-22s %-16s %10s\n", named.key, path.c_str(), "missing");
            status = 1;
            continue;
        }
        std::vector<uint8_t> data = read_host_file(file, named.key);
        uint32_t crc = (uint32_t)crc32(0, data.data(), (uInt)data.size());
        std::string detail = hex32(crc);
        if (!named.group) {
            const cJSON* expected = cJSON_GetObjectItem(root.get(), "updater_stage_crc32");
            detail += cJSON_IsNumber(expected)
                          ? " (manifest: " + hex32((uint32_t)expected->valuedouble) + ")"
                          : " (manifest: none)";
        } else if (std::string(named.key) == "updater_dfu") {
            // A whole DfuSe file always comes to 0xFFFFFFFF when its checksum holds, which
            // tells one file from another by nothing: the bytes before the checksum do.
            uint32_t body =
                data.size() >= 4 ? (uint32_t)crc32(0, data.data(), (uInt)(data.size() - 4)) : crc;
            detail = hex32(body) + " without its DFU checksum, which " +
                     (crc == 0xFFFFFFFFu ? "holds" : "does not hold");
        }
        std::printf(
            "  %-22s %-16s %10zu  %s\n", named.key, path.c_str(), data.size(), detail.c_str());
    }
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(package.host, ec)) {
        fs::path relative = entry.path().lexically_relative(package.host);
        if (entry.is_regular_file() && !named_paths.count(relative)) {
            std::printf(
                "  %-22s %-16s %10ju  not named by the manifest\n",
                "",
                relative.c_str(),
                (uintmax_t)entry.file_size());
        }
    }
    return status;
}

} // namespace vornish_pkg
