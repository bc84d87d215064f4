/*
 * Builds the manifest with cJSON in a fixed key order, so equal fields give equal text; after the
 * first failed add the rest are skipped and a PkgError follows.
 */
#include "update_manifest_json.h"

#include <memory>

#include <cjson/cJSON.h>

#include "pkg_error.h"

namespace vornish_pkg {

std::string update_manifest_json(const UpdateManifestFields& fields) {
    // Firmware run on a simulated board points cJSON's hooks at the firmware heap; the tool's
    // own documents live on the host heap.
    cJSON_InitHooks(nullptr);
    // The root owns what is added to it, so one cJSON_Delete frees the whole tree, also on a
    // throw.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    bool ok = root != nullptr;
    auto add_number = [&](const char* key, double value) {
        ok = ok && cJSON_AddNumberToObject(root.get(), key, value);
    };
    auto add_path = [&](const char* key, const std::string& value) {
        // An empty path leaves its key out, while update_name below is written even when empty.
        if (!value.empty())
            ok = ok && cJSON_AddStringToObject(root.get(), key, value.c_str());
    };
    add_number("version", 1);
    add_number("target", fields.target);
    add_path("updater_stage", fields.stage);
    // A double holds every 32-bit value exactly, so a checksum up to 4294967295 loses nothing.
    add_number("updater_stage_crc32", fields.stage_crc32);
    add_path("updater_resources", fields.resources);
    add_path("updater_sil_fw", fields.app_fw);
    add_path("updater_sil_radio_fw", fields.radio_fw);
    add_path("updater_dfu", fields.dfu);
    ok = ok && cJSON_AddStringToObject(root.get(), "update_name", fields.name.c_str());
    char* printed = ok ? cJSON_Print(root.get()) : nullptr;
    if (!printed)
        throw PkgError("cJSON could not build the manifest (out of memory?)");
    std::string text = std::string(printed) + "\n";
    // The printed text is not part of the tree and has to be freed separately.
    cJSON_free(printed);
    return text;
}

} // namespace vornish_pkg
