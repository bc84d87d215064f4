// A read that never changes the file: for settings whose bad or missing value must be replaced
// by a default in memory only, leaving the file as the user made it.
#include "json_config.h"

#include <cjson/cJSON.h>
#include <kova/core/check.h>
#include <kova/core/record.h>
#include <math.h>
#include <stdlib.h>

#include "json_config_internal.h"
#include "json_heap.h"

static JsonConfigStatus json_config_peek_text(const char* text, const char* key, int32_t* value) {
    cJSON* root = cJSON_Parse(text);
    const cJSON* item = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, key) : NULL;
    JsonConfigStatus status = JsonConfigStatusMissing;
    // Only an integer that int32 holds is a value; 50.5 or 1e12 is not one rounded or clipped.
    if (cJSON_IsNumber(item) && item->valuedouble == floor(item->valuedouble) &&
        item->valuedouble >= INT32_MIN && item->valuedouble <= INT32_MAX) {
        *value = (int32_t)item->valuedouble;
        status = JsonConfigStatusOk;
    }
    cJSON_Delete(root);
    return status;
}

JsonConfigStatus json_config_peek_single_int(const char* path, const char* key, int32_t* value) {
    kova_assert(path);
    kova_assert(key);
    kova_assert(value);
    json_heap_hooks_install();
    Storage* storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        uint64_t size = storage_file_size(file);
        char* text = size == 0 ? NULL : json_config_read_text(file, size);
        if (size == 0) {
            status = JsonConfigStatusMissing;
        } else if (text) {
            status = json_config_peek_text(text, key, value);
            free(text);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    kova_record_close(RECORD_STORAGE);
    return status;
}
