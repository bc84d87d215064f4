#include "update_config.h"

#include <hal/version/kova_hal_version.h>
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <services/storage/storage.h>
#include <stdlib.h>
#include <toolbox/crc32/crc32.h>
#include <toolbox/path/path.h>

#define TAG "Updater"

#define UPDATE_CONFIG_POINTER_MAX_SIZE 255u

struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* manifest;
};

UpdateConfig* update_config_alloc(void) {
    UpdateConfig* config = static_cast<UpdateConfig*>(malloc(sizeof(UpdateConfig)));
    config->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->manifest = updater_manifest_alloc();
    return config;
}

void update_config_free(UpdateConfig* config) {
    kova_check(config);
    updater_manifest_free(config->manifest);
    storage_file_free(config->file);
    kova_record_close(RECORD_STORAGE);
    free(config);
}

UpdateManifest* update_config_get_manifest(UpdateConfig* config) {
    kova_check(config);
    return config->manifest;
}

bool update_config_read_pointer_file(Storage* storage, KovaString* out_path) {
    kova_check(storage);
    kova_check(out_path);
    kova_string_reset(out_path);
    KOVA_LOG_D(TAG, "Reading ptr: %s", UPDATE_CONFIG_POINTER_FILE_PATH);

    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (!storage_file_open(file, UPDATE_CONFIG_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KOVA_LOG_E(
            TAG,
            "Ptr open failed: %s, Err: %s",
            UPDATE_CONFIG_POINTER_FILE_PATH,
            storage_error_get_desc(storage_file_get_error(file)));
    } else {
        char buffer[UPDATE_CONFIG_POINTER_MAX_SIZE + 1];
        size_t read = storage_file_read(file, buffer, UPDATE_CONFIG_POINTER_MAX_SIZE);
        FS_Error error = storage_file_get_error(file);
        if (error != FSE_OK || read == 0) {
            KOVA_LOG_E(
                TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), (int)read);
        } else {
            // No trimming: a line end left in the file stays part of the path.
            buffer[read] = '\0';
            kova_string_set_str(out_path, buffer);
            KOVA_LOG_D(TAG, "Update path read: '%s'", kova_string_get_cstr(out_path));
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

// Reads and parses the manifest file into config->manifest.
static UpdateConfigValidation update_config_read_manifest(UpdateConfig* config, const char* path) {
    if (!storage_file_open(config->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KOVA_LOG_E(TAG, "Failed to open manifest '%s'", path);
        storage_file_close(config->file);
        return UpdateConfigValidationManifestPathInvalid;
    }
    bool parsed = updater_manifest_init_from_file(config->manifest, config->file);
    storage_file_close(config->file);
    if (!parsed) {
        KOVA_LOG_E(TAG, "Failed to read manifest '%s'", path);
        return UpdateConfigValidationManifestInvalid;
    }
    return UpdateConfigValidationOK;
}

// Checks the stage file named by the manifest against its CRC-32.
static UpdateConfigValidation update_config_check_stage(UpdateConfig* config) {
    const char* stage =
        kova_string_get_cstr(updater_manifest_get_path(config->manifest, UpdateManifestPathStage));
    if (stage[0] == '\0') {
        KOVA_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if (!storage_file_open(config->file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KOVA_LOG_E(TAG, "Failed to open stage file %s", stage);
        storage_file_close(config->file);
        return UpdateConfigValidationStageMissing;
    }
    uint32_t crc = 0;
    const bool whole = crc32_calc_file_whole(config->file, NULL, NULL, &crc);
    const FS_Error error = storage_file_get_error(config->file);
    storage_file_close(config->file);
    if (!whole) {
        // Whatever CRC the manifest declares: the CRC of a part proves nothing of the whole.
        KOVA_LOG_E(TAG, "Failed to read stage file %s: %s", stage, storage_error_get_desc(error));
        return UpdateConfigValidationStageIntegrityError;
    }

    uint32_t expected = updater_manifest_get_updater_stage_crc32(config->manifest);
    if (crc != expected) {
        KOVA_LOG_E(
            TAG,
            "Stage %s CRC mismatch: expected %08lX, got %08lX",
            stage,
            (unsigned long)expected,
            (unsigned long)crc);
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path) {
    kova_check(config);
    kova_check(manifest_path);

    UpdateConfigValidation result = update_config_read_manifest(config, manifest_path);
    if (result != UpdateConfigValidationOK)
        return result;

    KovaString* folder = kova_string_alloc();
    path_extract_dirname(manifest_path, folder);
    updater_manifest_prefix_paths(config->manifest, kova_string_get_cstr(folder));
    kova_string_free(folder);
    KOVA_LOG_I(
        TAG,
        "Updater stage from manifest: %s",
        kova_string_get_cstr(updater_manifest_get_path(config->manifest, UpdateManifestPathStage)));

    uint32_t version = updater_manifest_get_version(config->manifest);
    if (version != UPDATE_CONFIG_MANIFEST_VERSION) {
        KOVA_LOG_E(
            TAG,
            "Manifest version mismatch: expected %d, got %lu",
            (int)UPDATE_CONFIG_MANIFEST_VERSION,
            (unsigned long)version);
        return UpdateConfigValidationOutdatedManifestVersion;
    }

    uint8_t target = updater_manifest_get_target(config->manifest);
    uint8_t device = kova_hal_version_get_hw_target();
    if (target != device) {
        KOVA_LOG_E(
            TAG,
            "Target mismatch: manifest for '%u', device is '%u'",
            (unsigned)target,
            (unsigned)device);
        return UpdateConfigValidationTargetMismatch;
    }

    return update_config_check_stage(config);
}
