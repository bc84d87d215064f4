// The manifest check and the order of the checks.
#include "verify_checks.h"

#include <kova/core/log.h>
#include <toolbox/update_lib/manifest/update_config.h>

namespace vornish_pkg {

namespace {

const char* validation_name(UpdateConfigValidation result) {
    switch (result) {
    case UpdateConfigValidationOK:
        return "OK";
    case UpdateConfigValidationManifestPathInvalid:
        return "ManifestPathInvalid";
    case UpdateConfigValidationManifestFolderNotFound:
        return "ManifestFolderNotFound";
    case UpdateConfigValidationManifestInvalid:
        return "ManifestInvalid";
    case UpdateConfigValidationStageMissing:
        return "StageMissing";
    case UpdateConfigValidationStageIntegrityError:
        return "StageIntegrityError";
    case UpdateConfigValidationManifestPointerCreateError:
        return "ManifestPointerCreateError";
    case UpdateConfigValidationManifestPointerCheckError:
        return "ManifestPointerCheckError";
    case UpdateConfigValidationTargetMismatch:
        return "TargetMismatch";
    case UpdateConfigValidationOutdatedManifestVersion:
        return "OutdatedManifestVersion";
    case UpdateConfigValidationUnspecifiedError:
        return "UnspecifiedError";
    }
    return "unknown result";
}

struct NamedPath {
    UpdateManifestPath which;
    const char* key;
};

const NamedPath kOptionalPaths[] = {
    {UpdateManifestPathDfu, "updater_dfu"},
    {UpdateManifestPath917Radio, "updater_sil_radio_fw"},
    {UpdateManifestPath917, "updater_sil_fw"},
    {UpdateManifestPathResources, "updater_resources"},
};

std::string path_of(const UpdateManifest* manifest, UpdateManifestPath which) {
    return kova_string_get_cstr(updater_manifest_get_path(manifest, which));
}

} // namespace

void VerifyReport::complete_current() {
    for (; completed_ < checks_.size(); completed_++) {
        if (done_)
            done_(completed_);
    }
}

void VerifyReport::finish() {
    complete_current();
}

VerifyCheck& VerifyReport::begin(const std::string& name) {
    complete_current();
    KOVA_LOG_I(kVerifyLogTag, "check %u", (unsigned)checks_.size());
    checks_.emplace_back().name = name;
    return checks_.back();
}

void VerifyReport::problem(const std::string& text) {
    checks_.back().ok = false;
    checks_.back().problems.push_back(text);
}

void VerifyReport::note(const std::string& text) {
    checks_.back().notes.push_back(text);
}

void VerifyReport::warn(const std::string& text) {
    checks_.back().warnings.push_back(text);
}

File* verify_open_file(Storage* storage, const std::string& path, VerifyReport* report) {
    File* file = storage_file_alloc(storage);
    if (storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING))
        return file;
    report->problem(
        "cannot open it: " + std::string(storage_error_get_desc(storage_file_get_error(file))));
    storage_file_free(file);
    return nullptr;
}

void verify_on_board(
    Storage* storage,
    const std::string& manifest_path,
    const std::string& scratch,
    VerifyReport* report) {
    report->begin("manifest " + manifest_path);
    UpdateConfig* config = update_config_alloc();
    UpdateConfigValidation result = update_config_load(config, manifest_path.c_str());
    if (result != UpdateConfigValidationOK)
        report->problem(std::string("the device refuses the package: ") + validation_name(result));
    const UpdateManifest* manifest = update_config_get_manifest(config);
    bool parsed = result != UpdateConfigValidationManifestPathInvalid &&
                  result != UpdateConfigValidationManifestInvalid;

    if (parsed) {
        // The load stops at its first failure; the groups below are independent of it, and a
        // release engineer wants to hear of every problem at once.
        report->begin("files named by the manifest");
        for (const NamedPath& named : kOptionalPaths) {
            std::string path = path_of(manifest, named.which);
            if (!path.empty() && !storage_file_exists(storage, path.c_str()))
                report->problem(std::string(named.key) + " names " + path + ", which is missing");
        }
        // The device only checks the stage's CRC-32, which an empty file matches with 0; the
        // main firmware would then have no updater to start.
        std::string stage = path_of(manifest, UpdateManifestPathStage);
        FileInfo info;
        if (!stage.empty() && storage_common_stat(storage, stage.c_str(), &info) == FSE_OK &&
            info.size == 0)
            report->warn("updater_stage names " + stage + ", which is empty");
        std::string dfu = path_of(manifest, UpdateManifestPathDfu);
        if (!dfu.empty() && storage_file_exists(storage, dfu.c_str()))
            verify_dfu_on_board(storage, dfu, report);
        for (bool radio : {true, false}) {
            std::string image =
                path_of(manifest, radio ? UpdateManifestPath917Radio : UpdateManifestPath917);
            if (!image.empty() && storage_file_exists(storage, image.c_str()))
                verify_coprocessor_image_on_board(storage, image, radio, report);
        }
        std::string resources = path_of(manifest, UpdateManifestPathResources);
        if (!resources.empty() && storage_file_exists(storage, resources.c_str()))
            verify_resources_on_board(storage, resources, scratch, report);
    }
    update_config_free(config);
}

} // namespace vornish_pkg
