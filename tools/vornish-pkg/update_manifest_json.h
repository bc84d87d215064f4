#pragma once
// The package's JSON manifest, update.json, with the keys the device reads.
#include <cstdint>
#include <string>

namespace vornish_pkg {

struct UpdateManifestFields {
    uint8_t target = 0;
    std::string stage; // paths relative to the package folder; empty ones are left out
    uint32_t stage_crc32 = 0;
    std::string resources;
    std::string app_fw;   // "updater_sil_fw"
    std::string radio_fw; // "updater_sil_radio_fw"
    std::string dfu;
    std::string name;
};

// The manifest text (cJSON, formatted), ending with a line feed.
std::string update_manifest_json(const UpdateManifestFields& fields);

} // namespace vornish_pkg
