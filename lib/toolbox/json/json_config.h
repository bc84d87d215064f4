#pragma once
// Integer settings kept in a small JSON file (for example "brightness" in /data/config.json).
// The file is read once when opened and written back, as formatted JSON, when the helper is
// freed after a change. Other content of the file's root object is kept.
//
// Thread context only; the storage service must be running.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    // The file was empty or not a JSON object, or the key was absent: a default was taken.
    JsonConfigStatusMissing = 1,
    // The file could not be opened, read or written.
    JsonConfigStatusError = 2,
} JsonConfigStatus;

JsonConfig* json_config_alloc(void);

// Reads the file at `path`, creating it when missing. Stops the system for a NULL argument or
// a helper that was opened before. An empty or unparsable file (or one whose root is not an
// object) starts an empty object that will be written on free.
JsonConfigStatus json_config_open(JsonConfig* config, const char* path);

// The integer under `key` into *value. When the key holds no number: with a default, the
// default is stored under the key and into *value; without one (NULL), *value is untouched.
// Either way the result is JsonConfigStatusMissing.
JsonConfigStatus json_config_read_int(
    JsonConfig* config, const char* key, int32_t* value, const int32_t* default_value);

// Stores `value` under `key` (replacing what was there).
JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value);

// Writes the file anew if anything changed, then frees the helper. Error when that write
// failed.
JsonConfigStatus json_config_free(JsonConfig* config);

// One-shot read: open, read, free (keeping a default that was added). If the file cannot be
// opened and a default is given, *value is set to the default. Returns the open or read status.
JsonConfigStatus json_config_read_single_int(
    const char* path, const char* key, int32_t* value, const int32_t* default_value);

// One-shot write: open, write, free; the status of the final write.
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value);

// Read-only one-shot read: never creates, rewrites or repairs the file. Ok with *value set when
// the key holds an integer; Missing (value untouched) for a missing or non-integer key, an empty
// file or one that is not a JSON object; Error when the file cannot be opened or read.
JsonConfigStatus json_config_peek_single_int(const char* path, const char* key, int32_t* value);

#ifdef __cplusplus
}
#endif
