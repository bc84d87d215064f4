#include "path_same.h"

#include <stddef.h>

static bool path_same_is_separator(char c) {
    return c == '/' || c == '\\';
}

static char path_same_fold(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Moves at to the start of its next component that stands for a name; *length is the name's
// length without trailing dots and spaces. False at the end of the path.
static bool path_same_next(const char** at, size_t* length) {
    for (;;) {
        while (path_same_is_separator(**at))
            (*at)++;
        if (**at == '\0')
            return false;
        const char* end = *at;
        while (*end && !path_same_is_separator(*end))
            end++;
        size_t kept = (size_t)(end - *at);
        while (kept > 0 && ((*at)[kept - 1] == '.' || (*at)[kept - 1] == ' '))
            kept--;
        // ".." is a name of its own, not a name with its dots dropped.
        if ((size_t)(end - *at) == 2 && (*at)[0] == '.' && (*at)[1] == '.')
            kept = 2;
        if (kept > 0) {
            *length = kept;
            return true;
        }
        *at = end;
    }
}

static bool path_same_component(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (path_same_fold(a[i]) != path_same_fold(b[i]))
            return false;
    }
    return true;
}

// Walks both paths component by component. True when every component of `prefix` matches the one
// of `path` at its place; *path_longer tells whether path goes on beyond it.
static bool path_same_prefix(const char* path, const char* prefix, bool* path_longer) {
    size_t path_length = 0, prefix_length = 0;
    for (;;) {
        const bool more_path = path_same_next(&path, &path_length);
        const bool more_prefix = path_same_next(&prefix, &prefix_length);
        if (!more_prefix) {
            *path_longer = more_path;
            return true;
        }
        if (!more_path || path_length != prefix_length ||
            !path_same_component(path, prefix, path_length))
            return false;
        // Past the whole component, trailing dots and spaces included.
        while (*path && !path_same_is_separator(*path))
            path++;
        while (*prefix && !path_same_is_separator(*prefix))
            prefix++;
    }
}

bool path_same_entry(const char* a, const char* b) {
    bool longer = false;
    return path_same_prefix(a, b, &longer) && !longer;
}

bool path_is_within(const char* path, const char* folder) {
    bool longer = false;
    return path_same_prefix(path, folder, &longer);
}
