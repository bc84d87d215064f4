#include "path.h"

#include <kova/core/check.h>

// Blanks and line ends that a hand-edited file or a manifest value may carry around a path.
static const char* const path_blank_chars = " \n\r\t";

void path_cleanup(KovaString* path) {
    kova_check(path);
    kova_string_trim(path, path_blank_chars);
    size_t size = kova_string_size(path);
    while (size > 0 && kova_string_get_char(path, size - 1) == '/') {
        size--;
        kova_string_left(path, size);
    }
}

void path_extract_dirname(const char* path, KovaString* dirname) {
    kova_check(path);
    kova_check(dirname);
    kova_string_set_str(dirname, path);
    path_cleanup(dirname);
    size_t last_slash = kova_string_search_rchar(dirname, '/', 0);
    if (last_slash != KovaStringFailure)
        kova_string_left(dirname, last_slash);
}

void path_append(KovaString* path, const char* suffix) {
    kova_check(path);
    kova_check(suffix);
    path_cleanup(path);
    KovaString* tail = kova_string_alloc_set_str(suffix);
    kova_string_trim(tail, path_blank_chars);
    kova_string_trim(tail, "/");
    kova_string_push_back(path, '/');
    kova_string_cat(path, tail);
    kova_string_free(tail);
}

void path_concat(const char* path, const char* suffix, KovaString* out) {
    kova_check(path);
    kova_check(out);
    kova_string_set_str(out, path);
    path_append(out, suffix);
}
