#pragma once
// Shared by the settings reader and writer and the read-only peek.
#include <stdint.h>

#include <services/storage/storage.h>

// A settings file is a handful of keys; anything far larger is not ours, and reading it whole
// would only exhaust the heap. Such a file is reported as an error and left as it is, as is one
// nested too deep to parse safely: both may be valid JSON holding the user's other keys, which
// starting afresh would throw away.
#define JSON_CONFIG_MAX_FILE_SIZE 16384u

// The whole open file of `size` bytes as a zero-terminated text from the heap, or NULL when it is
// too large, cannot be read in full or nests too deep to parse safely.
char* json_config_read_text(File* file, uint64_t size);
