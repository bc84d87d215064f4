#include "tar_long_name.h"

#include <stdlib.h>
#include <string.h>

bool tar_long_name_is_meta(char type) {
    return type == TAR_TYPE_GNU_LONG_NAME || type == TAR_TYPE_GNU_LONG_LINK ||
           type == TAR_TYPE_PAX_EXTENDED || type == TAR_TYPE_PAX_GLOBAL;
}

// The entry's whole data, NUL-terminated, in a heap block; NULL when it is over max or the read
// fails.
static char* tar_long_name_read_data(mtar_t* tar, uint32_t size, uint32_t max) {
    if (size > max)
        return NULL;
    char* data = (char*)malloc(size + 1);
    uint32_t done = 0;
    while (done < size) {
        const int count = mtar_read_data(tar, data + done, size - done);
        if (count <= 0) {
            free(data);
            return NULL;
        }
        done += (uint32_t)count;
    }
    data[size] = '\0';
    return data;
}

// Finds "path" among the pax records "<length> <key>=<value>\n", where length counts the whole
// record. PaxPathFound sets name; an empty value takes the keyword back, so the header's name
// holds again.
typedef enum {
    PaxPathNone,
    PaxPathFound,
    PaxPathCleared,
    PaxPathDamaged,
} PaxPath;

static PaxPath tar_long_name_parse_pax(const char* data, uint32_t size, KovaString* name) {
    PaxPath result = PaxPathNone;
    uint32_t at = 0;
    while (at < size) {
        uint32_t length = 0;
        uint32_t digits = 0;
        while (at + digits < size && data[at + digits] >= '0' && data[at + digits] <= '9') {
            length = length * 10 + (uint32_t)(data[at + digits] - '0');
            digits++;
            if (digits > 9)
                return PaxPathDamaged;
        }
        if (digits == 0 || length > size - at || length < digits + 4 || data[at + digits] != ' ' ||
            data[at + length - 1] != '\n')
            return PaxPathDamaged;
        const char* key = data + at + digits + 1;
        const char* end = data + at + length - 1;
        const char* equals = (const char*)memchr(key, '=', (size_t)(end - key));
        if (!equals)
            return PaxPathDamaged;
        if ((size_t)(equals - key) == 4 && memcmp(key, "path", 4) == 0) {
            const size_t value_length = (size_t)(end - equals - 1);
            if (value_length > TAR_LONG_NAME_MAX || memchr(equals + 1, '\0', value_length))
                return PaxPathDamaged;
            kova_string_reset(name);
            for (const char* c = equals + 1; c < end; c++)
                kova_string_push_back(name, *c);
            result = value_length ? PaxPathFound : PaxPathCleared;
        }
        at += length;
    }
    return result;
}

void tar_long_name_read(
    mtar_t* tar, const mtar_header_t* header, TarLongNameState* state, KovaString* name) {
    if (header->type == TAR_TYPE_GNU_LONG_NAME) {
        char* data = tar_long_name_read_data(tar, header->size, TAR_LONG_NAME_MAX + 1);
        // The record holds the name and its terminator; a name that fills it wholly is whole too.
        if (!data || data[0] == '\0' || strlen(data) > TAR_LONG_NAME_MAX) {
            *state = TarLongNameStateRefused;
        } else if (*state != TarLongNameStatePax && *state != TarLongNameStateRefused) {
            kova_string_set_str(name, data);
            *state = TarLongNameStateGnu;
        }
        free(data);
    } else if (header->type == TAR_TYPE_PAX_EXTENDED) {
        char* data = tar_long_name_read_data(tar, header->size, TAR_LONG_NAME_PAX_MAX);
        KovaString* path = kova_string_alloc();
        const PaxPath found =
            data ? tar_long_name_parse_pax(data, header->size, path) : PaxPathDamaged;
        if (found == PaxPathDamaged) {
            *state = TarLongNameStateRefused;
        } else if (*state != TarLongNameStateRefused) {
            if (found == PaxPathFound) {
                kova_string_set(name, path);
                *state = TarLongNameStatePax;
            } else if (found == PaxPathCleared) {
                kova_string_reset(name);
                *state = TarLongNameStateNone;
            }
        }
        kova_string_free(path);
        free(data);
    }
    // Long link names name link targets, and links are never made; global pax headers hold
    // defaults for every entry, of which a name makes no sense.
}
