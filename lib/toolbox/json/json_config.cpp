/*
 * Loads a JSON file into a cJSON tree, serves integer reads and writes from that tree in memory,
 * and prints it back to the file when the helper is freed. json_config_open has to succeed first;
 * without a root, reads and writes return an error. write_pending links the stages: a fresh
 * object, a written value or a stored default sets it, and json_config_free saves only when it is
 * set.
 */
#include "json_config.h"

#include <cjson/cJSON.h>
#include <kova/core/check.h>
#include <kova/core/kova_string.h>
#include <kova/core/record.h>
#include <services/storage/storage.h>
#include <stdlib.h>
#include <string.h>

#include "json_config_internal.h"
#include "json_depth.h"
#include "json_heap.h"

struct JsonConfig {
    KovaString* path; // NULL until opened
    cJSON* root;      // always an object once opened successfully
    bool write_pending;
};

JsonConfig* json_config_alloc(void) {
    JsonConfig* config = static_cast<JsonConfig*>(malloc(sizeof(JsonConfig)));
    config->path = NULL;
    config->root = NULL;
    config->write_pending = false;
    return config;
}

// Returns NULL for a file that is too large, read short or nested too deeply; otherwise the caller
// frees the text. The depth is checked before parsing because cJSON recurses for each nested
// level.
char* json_config_read_text(File* file, uint64_t size) {
    if (size > JSON_CONFIG_MAX_FILE_SIZE)
        return NULL;
    char* text = static_cast<char*>(malloc(size + 1));
    if (storage_file_read(file, text, size) != size ||
        !json_depth_within(text, size, JSON_DEPTH_LIMIT)) {
        free(text);
        return NULL;
    }
    text[size] = '\0';
    return text;
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* path) {
    kova_assert(config);
    kova_assert(path);
    kova_assert(config->path == NULL);
    json_heap_hooks_install();
    config->path = kova_string_alloc_set_str(path);

    Storage* storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;

    if (storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        uint64_t size = storage_file_size(file);
        char* text = size == 0 ? NULL : json_config_read_text(file, size);
        // A non-empty file whose text was refused skips this block: the root stays NULL and no
        // write is pending, so the file keeps its content and the status is an error.
        if (size == 0 || text) {
            config->root = text ? cJSON_Parse(text) : NULL;
            free(text);
            // False for NULL too, so an empty file, a syntax error and a root such as [1] all take
            // the else branch, where cJSON_Delete accepts NULL.
            if (cJSON_IsObject(config->root)) {
                status = JsonConfigStatusOk;
            } else {
                // Unreadable settings are started afresh rather than left to block every
                // later write.
                cJSON_Delete(config->root);
                config->root = cJSON_CreateObject();
                config->write_pending = true;
                status = JsonConfigStatusMissing;
            }
        }
    }

    storage_file_free(file);
    kova_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_read_int(
    JsonConfig* config, const char* key, int32_t* value, const int32_t* default_value) {
    kova_assert(config);
    kova_assert(key);
    kova_assert(value);
    if (!config->root)
        return JsonConfigStatusError;

    // The lookup ignores case, so "Brightness" in the file answers for "brightness".
    const cJSON* item = cJSON_GetObjectItem(config->root, key);
    if (cJSON_IsNumber(item)) {
        // cJSON keeps the truncated value, saturated at the limits of int.
        *value = item->valueint;
        return JsonConfigStatusOk;
    }
    if (default_value) {
        // The returned status can be dropped: this call fails only without a root, which was ruled
        // out above.
        json_config_write_int(config, key, *default_value);
        *value = *default_value;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value) {
    kova_assert(config);
    kova_assert(key);
    if (!config->root)
        return JsonConfigStatusError;

    // cJSON adds without looking for an existing key, so skipping the delete would leave two
    // entries and reads would keep finding the older one. A rewritten key moves to the end of the
    // object.
    cJSON_DeleteItemFromObject(config->root, key);
    cJSON_AddNumberToObject(config->root, key, value);
    config->write_pending = true;
    return JsonConfigStatusOk;
}

// Replaces the file's content with the printed root object.
static JsonConfigStatus json_config_save(const JsonConfig* config) {
    // Printed before the file is opened, since FSOM_CREATE_ALWAYS discards the old content.
    char* text = cJSON_Print(config->root);
    size_t size = strlen(text);

    Storage* storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok =
        storage_file_open(file, kova_string_get_cstr(config->path), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    ok = ok && storage_file_write(file, text, size) == size;
    // The close flushes the file; a failure there means the text may not be on the card.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    kova_record_close(RECORD_STORAGE);

    // The text came from cJSON's allocator, so it goes back through cJSON_free rather than free.
    cJSON_free(text);
    return ok ? JsonConfigStatusOk : JsonConfigStatusError;
}

// Everything is released even when the save fails, so the returned status is the only sign that
// changes were lost. A helper that was never opened can be freed as well.
JsonConfigStatus json_config_free(JsonConfig* config) {
    kova_assert(config);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (config->write_pending && config->root)
        status = json_config_save(config);
    cJSON_Delete(config->root);
    if (config->path)
        kova_string_free(config->path);
    free(config);
    return status;
}
