#pragma once
// Helpers for storage paths held in a KovaString; the separator is "/".
#include <kova/core/kova_string.h>

#ifdef __cplusplus
extern "C" {
#endif

// Trim blanks, tabs and line ends from both ends, then drop every trailing "/".
void path_cleanup(KovaString* path);

// `dirname` becomes `path` cleaned up and cut before its last "/"; a path without "/" is
// copied whole.
void path_extract_dirname(const char* path, KovaString* dirname);

// Clean up `path`, then append "/" and `suffix` stripped of blanks, line ends and "/" at
// both ends.
void path_append(KovaString* path, const char* suffix);

// `out` becomes `path` with `suffix` appended as by path_append.
void path_concat(const char* path, const char* suffix, KovaString* out);

#ifdef __cplusplus
}
#endif
