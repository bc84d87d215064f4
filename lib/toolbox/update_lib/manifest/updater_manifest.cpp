#include "updater_manifest.h"

#include <cjson/cJSON.h>
#include <kova/core/check.h>
#include <services/storage/storage.h>
#include <stdlib.h>
#include <toolbox/json/json_depth.h>
#include <toolbox/json/json_heap.h>
#include <toolbox/path/path.h>

#define UPDATER_MANIFEST_PATH_COUNT 5u

struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    uint8_t target;
    // Indexed by UpdateManifestPath.
    KovaString* paths[UPDATER_MANIFEST_PATH_COUNT];
    KovaString* update_name;
};

// The manifest key of each path, in UpdateManifestPath order.
static const char* const updater_manifest_path_keys[UPDATER_MANIFEST_PATH_COUNT] = {
    "updater_stage",
    "updater_resources",
    "updater_sil_fw",
    "updater_sil_radio_fw",
    "updater_dfu",
};

static void updater_manifest_clear(UpdateManifest* manifest) {
    manifest->version = 0;
    manifest->updater_stage_crc32 = 0;
    manifest->target = 0;
    for (size_t i = 0; i < UPDATER_MANIFEST_PATH_COUNT; i++) {
        kova_string_reset(manifest->paths[i]);
    }
    kova_string_reset(manifest->update_name);
}

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* manifest = static_cast<UpdateManifest*>(malloc(sizeof(UpdateManifest)));
    for (size_t i = 0; i < UPDATER_MANIFEST_PATH_COUNT; i++) {
        manifest->paths[i] = kova_string_alloc();
    }
    manifest->update_name = kova_string_alloc();
    updater_manifest_clear(manifest);
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    kova_check(manifest);
    for (size_t i = 0; i < UPDATER_MANIFEST_PATH_COUNT; i++) {
        kova_string_free(manifest->paths[i]);
    }
    kova_string_free(manifest->update_name);
    free(manifest);
}

// The JSON number truncated toward zero and saturated to the unsigned 32-bit range: negative
// values read as 0, values of 2^32 and above (and infinities) as 0xFFFFFFFF. A plain cast would
// be undefined outside the range, and wrapping would let a huge "version" alias to a valid one.
static uint32_t updater_manifest_number_u32(const cJSON* item) {
    if (!cJSON_IsNumber(item))
        return 0;
    double number = item->valuedouble;
    if (!(number > -1.0))
        return 0; // also NaN
    if (number >= 4294967296.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(number);
}

static void updater_manifest_read_string(const cJSON* root, const char* key, KovaString* out) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    if (cJSON_IsString(item)) {
        kova_string_set_str(out, cJSON_GetStringValue(item));
    } else {
        kova_string_reset(out);
    }
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* data, size_t size) {
    kova_check(manifest);
    kova_check(data || size == 0);
    updater_manifest_clear(manifest);

    const char* text = reinterpret_cast<const char*>(data);
    if (!json_depth_within(text, size, JSON_DEPTH_LIMIT))
        return false;

    json_heap_hooks_install();
    cJSON* root = cJSON_ParseWithLength(text, size);
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }

    manifest->version = updater_manifest_number_u32(cJSON_GetObjectItem(root, "version"));
    manifest->target =
        static_cast<uint8_t>(updater_manifest_number_u32(cJSON_GetObjectItem(root, "target")));
    manifest->updater_stage_crc32 =
        updater_manifest_number_u32(cJSON_GetObjectItem(root, "updater_stage_crc32"));
    for (size_t i = 0; i < UPDATER_MANIFEST_PATH_COUNT; i++) {
        updater_manifest_read_string(root, updater_manifest_path_keys[i], manifest->paths[i]);
    }
    updater_manifest_read_string(root, "update_name", manifest->update_name);

    cJSON_Delete(root);
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    kova_check(manifest);
    kova_check(file);
    uint64_t size = storage_file_size(file);
    // A manifest is a few hundred bytes; a huge file on the card must not exhaust the heap.
    if (size == 0 || size > UPDATER_MANIFEST_MAX_SIZE)
        return false;

    uint8_t* buffer = static_cast<uint8_t*>(malloc(size + 1));
    bool ok = storage_file_read(file, buffer, size) == size;
    if (ok) {
        buffer[size] = '\0';
        ok = updater_manifest_init_from_memory(manifest, buffer, size);
    }
    free(buffer);
    return ok;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    kova_check(manifest);
    kova_check(prefix);
    KovaString* prefixed = kova_string_alloc();
    for (size_t i = 0; i < UPDATER_MANIFEST_PATH_COUNT; i++) {
        KovaString* path = manifest->paths[i];
        if (kova_string_empty(path))
            continue;
        path_concat(prefix, kova_string_get_cstr(path), prefixed);
        kova_string_set(path, prefixed);
    }
    kova_string_free(prefixed);
}

const KovaString*
updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath which) {
    kova_check(manifest);
    size_t index = static_cast<size_t>(which);
    if (index >= UPDATER_MANIFEST_PATH_COUNT)
        return NULL;
    return manifest->paths[index];
}

const KovaString* updater_manifest_get_update_name(const UpdateManifest* manifest) {
    kova_check(manifest);
    return manifest->update_name;
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    kova_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    kova_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    kova_check(manifest);
    return manifest->updater_stage_crc32;
}
