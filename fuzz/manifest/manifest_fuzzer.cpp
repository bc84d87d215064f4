// The update manifest over arbitrary bytes, two ways: parsed from memory and made absolute, and
// loaded from a card as the update does (pointer file, manifest, stage file and its CRC-32).
// The loader must keep its promises: only the results it can produce, the Error line that goes
// with each, OK only for version 1, this board's target and a stage whose CRC matches (judged
// by zlib), paths under the package folder, no handle left open and nothing written.
//
// The choices come from the end of the input (FuzzedDataProvider takes integers from there), so
// a plain manifest file is a good seed: its final line feed picks the card load with an empty
// stage file, whose CRC-32 is 0.

#include <toolbox/update_lib/manifest/update_config.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include "fuzz_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kFolder = "/ext/update/pkg";
constexpr const char* kManifestPath = "/ext/update/pkg/update.json";
constexpr const char* kStagePath = "/ext/update/pkg/stage.bin";

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "manifest contract broken: %s\n", what);
    abort();
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string path_of(const UpdateManifest* manifest, int which) {
    return kova_string_get_cstr(
        updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(which)));
}

// Every path is empty or lies under the folder.
void check_paths(const UpdateManifest* manifest, const char* folder) {
    for (int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; which++) {
        std::string path = path_of(manifest, which);
        if (!path.empty() && !starts_with(path, std::string(folder) + "/"))
            broken("a path outside the package folder");
    }
    if (updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(5)) != nullptr)
        broken("an unknown selector gave a path");
}

void fuzz_memory(const std::vector<uint8_t>& data) {
    UpdateManifest* manifest = updater_manifest_alloc();
    bool parsed = updater_manifest_init_from_memory(manifest, data.data(), data.size());
    if (!parsed) {
        bool clear = updater_manifest_get_version(manifest) == 0 &&
                     updater_manifest_get_target(manifest) == 0 &&
                     updater_manifest_get_updater_stage_crc32(manifest) == 0 &&
                     kova_string_empty(updater_manifest_get_update_name(manifest));
        for (int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; which++)
            clear = clear && path_of(manifest, which).empty();
        if (!clear)
            broken("a manifest that did not parse left fields set");
    }
    updater_manifest_prefix_paths(manifest, kFolder);
    check_paths(manifest, kFolder);
    updater_manifest_free(manifest);
}

// The last Error line under "Updater", without its prefix.
std::string last_error() {
    std::string found;
    for (const std::string& line : fuzz_log_lines()) {
        if (starts_with(line, "[E][Updater] "))
            found = line.substr(strlen("[E][Updater] "));
    }
    return found;
}

// The start of the Error line each result must come with.
const char* error_for(UpdateConfigValidation result) {
    switch (result) {
    case UpdateConfigValidationManifestPathInvalid:
        return "Failed to open manifest '";
    case UpdateConfigValidationManifestInvalid:
        return "Failed to read manifest '";
    case UpdateConfigValidationOutdatedManifestVersion:
        return "Manifest version mismatch: expected 1, got ";
    case UpdateConfigValidationTargetMismatch:
        return "Target mismatch: manifest for '";
    case UpdateConfigValidationStageMissing:
        return "";
    case UpdateConfigValidationStageIntegrityError:
        return "Stage ";
    default:
        broken("a result the loader never gives");
    }
}

void fuzz_card(
    const std::vector<uint8_t>& manifest_data, const std::vector<uint8_t>& stage, int pointer) {
    fuzz_fs_reset();
    const std::string pointers[] = {kManifestPath, std::string(kManifestPath) + "\n", ""};
    const std::string& pointer_text = pointers[pointer];
    fuzz_fs_put(UPDATE_CONFIG_POINTER_FILE_PATH, pointer_text.data(), pointer_text.size());
    fuzz_fs_put(kManifestPath, manifest_data.data(), manifest_data.size());
    fuzz_fs_put(kStagePath, stage.data(), stage.size());
    const std::vector<std::string> before = fuzz_fs_list();

    KovaString* path = kova_string_alloc();
    bool pointer_ok = update_config_read_pointer_file(fuzz_storage(), path);
    if (pointer_ok != !pointer_text.empty())
        broken("the pointer file read gave the wrong result");
    if (pointer_ok) {
        if (kova_string_get_cstr(path) != pointer_text)
            broken("the pointer file was not taken as stored");
        fuzz_log_clear();
        UpdateConfig* config = update_config_alloc();
        UpdateConfigValidation result = update_config_load(config, kova_string_get_cstr(path));
        const UpdateManifest* manifest = update_config_get_manifest(config);
        if (result == UpdateConfigValidationOK) {
            uint32_t crc =
                static_cast<uint32_t>(crc32(0L, stage.data(), static_cast<uInt>(stage.size())));
            if (updater_manifest_get_version(manifest) != 1 ||
                updater_manifest_get_target(manifest) != 7 ||
                updater_manifest_get_updater_stage_crc32(manifest) != crc ||
                // The stage may be named in any spelling the card resolves to the file whose
                // CRC was checked ("STAGE.BIN.", "stage.bin\\").
                !fuzz_fs_same_entry(path_of(manifest, UpdateManifestPathStage).c_str(), kStagePath))
                broken("OK for a manifest that fails a check");
            if (!last_error().empty())
                broken("an Error line on success");
        } else if (!starts_with(last_error(), error_for(result)) || last_error().empty()) {
            broken("a failure without its Error line");
        }
        if (result > UpdateConfigValidationManifestPathInvalid)
            check_paths(manifest, kFolder);
        update_config_free(config);
    }
    kova_string_free(path);

    if (fuzz_fs_open_handles() != 0)
        broken("a handle left open");
    if (fuzz_fs_list() != before)
        broken("the card changed");
    for (const std::string& file : {std::string(kManifestPath), std::string(kStagePath)}) {
        if (!fuzz_fs_get(file.c_str()))
            broken("a package file went missing");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Larger inputs only repeat what the size cap of the reader already covers.
    if (size > 64 * 1024)
        return 0;
    FuzzedDataProvider provider(data, size);
    // One byte of choices; a manifest file ending in a line feed picks the card load through a
    // correct pointer with an empty stage file.
    uint8_t choice = provider.ConsumeIntegral<uint8_t>();
    bool memory_only = (choice & 0x80u) != 0;
    int pointer = ((choice >> 5) & 3u) % 3;
    size_t stage_size = (choice & 0x10u) ? provider.ConsumeIntegralInRange<size_t>(0, 1500) : 0;
    std::vector<uint8_t> manifest = provider.ConsumeRemainingBytes<uint8_t>();

    if (memory_only) {
        fuzz_memory(manifest);
    } else {
        std::vector<uint8_t> stage(stage_size);
        for (size_t i = 0; i < stage_size; i++)
            stage[i] = static_cast<uint8_t>(i * 131u + 7u);
        fuzz_card(manifest, stage, pointer);
    }
    return 0;
}
