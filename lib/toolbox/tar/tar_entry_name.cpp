#include "tar_entry_name.h"

#include <string.h>

static bool tar_entry_name_is_separator(char c) {
    return c == '/' || c == '\\';
}

bool tar_entry_name_relative(const char* name, KovaString* relative) {
    kova_string_reset(relative);
    const char* at = name;
    while (*at) {
        while (tar_entry_name_is_separator(*at))
            at++;
        const char* end = at;
        while (*end && !tar_entry_name_is_separator(*end))
            end++;
        const size_t length = (size_t)(end - at);
        if (length == 2 && at[0] == '.' && at[1] == '.')
            return false;
        if (length > 0 && !(length == 1 && at[0] == '.')) {
            if (!kova_string_empty(relative))
                kova_string_push_back(relative, '/');
            for (const char* c = at; c < end; c++)
                kova_string_push_back(relative, *c);
        }
        at = end;
    }
    return true;
}
