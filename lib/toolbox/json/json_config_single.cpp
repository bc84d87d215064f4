#include "json_config.h"

#include <kova/core/check.h>

JsonConfigStatus json_config_read_single_int(
    const char* path, const char* key, int32_t* value, const int32_t* default_value) {
    kova_assert(value);
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, path);
    if (status != JsonConfigStatusError) {
        status = json_config_read_int(config, key, value, default_value);
    } else if (default_value) {
        *value = *default_value;
    }
    // A default that read_int added is written back here; the caller has its value either way.
    json_config_free(config);
    return status;
}

JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    json_config_write_int(config, key, value);
    return json_config_free(config);
}
