#pragma once
// The JSON manifest of an update package: the format version, the hardware target, the
// updater stage with its CRC-32 and the paths of the optional images, as read from the file.
//
// Thread context only (strings and cJSON allocate).
#include <kova/core/kova_string.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct File File;
typedef struct UpdateManifest UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,      // "updater_sil_fw"
    UpdateManifestPath917Radio = 3, // "updater_sil_radio_fw"
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

// All strings empty, all numbers 0.
UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);

// Reads the whole of an open file (non-empty, at most UPDATER_MANIFEST_MAX_SIZE bytes) and
// parses it. False when it cannot be read in full or does not hold a manifest.
#define UPDATER_MANIFEST_MAX_SIZE 16384u
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);

// Parses `size` bytes of JSON (never read beyond). Every field is set anew: a missing key or
// one of the wrong type reads as 0 or the empty string. False when the data is not JSON or its
// root is not an object, which leaves every field empty.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* data, size_t size);

// Makes every non-empty path `prefix`/path, dropping blanks and "/" around the manifest value.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

// The selected path (NULL for an unknown selector); empty when the manifest has none.
const KovaString*
updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath which);
// The free name of the package ("update_name").
const KovaString* updater_manifest_get_update_name(const UpdateManifest* manifest);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
