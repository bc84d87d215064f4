#pragma once
// Finding and checking an update package: the pointer file names the package's manifest, and
// loading the manifest checks its version, the hardware target and the updater stage's CRC-32.
// Everything is logged under the tag "Updater".
//
// Thread context only; the storage service must be running.
#include <kova/core/kova_string.h>
#include <stdbool.h>

#include "updater_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Storage Storage;
typedef struct UpdateConfig UpdateConfig;

// The one-line pointer file holding the manifest's full path, without a line end.
#define UPDATE_CONFIG_POINTER_FILE_PATH "/ext/.sys_update.txt"
// The manifest format this firmware reads.
#define UPDATE_CONFIG_MANIFEST_VERSION 1u

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

// Opens the "storage" record and holds an empty manifest.
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);

// Reads the pointer file into out_path, bytes as stored (at most 255). False, with an Error
// line, when it cannot be opened or yields nothing.
bool update_config_read_pointer_file(Storage* storage, KovaString* out_path);

// Loads the manifest at manifest_path, makes its paths relative to the manifest's folder and
// checks it. The manifest keeps what was parsed even when a later check fails.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path);

UpdateManifest* update_config_get_manifest(UpdateConfig* config);

#ifdef __cplusplus
}
#endif
