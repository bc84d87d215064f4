#pragma once
// Names longer than a ustar header holds: GNU tar writes them in a long-name record ('L') before
// the entry, POSIX pax (Python's default format) as the "path" record of an extended header
// ('x'). Either one names the entry that follows it.

#include <stdbool.h>
#include <stdint.h>

#include <kova/core/kova_string.h>
#include <microtar.h>

#define TAR_TYPE_GNU_LONG_NAME 'L'
#define TAR_TYPE_GNU_LONG_LINK 'K'
#define TAR_TYPE_PAX_EXTENDED 'x'
#define TAR_TYPE_PAX_GLOBAL 'g'

// Longest name taken from such a record; a longer one refuses its entry.
#define TAR_LONG_NAME_MAX 1024
// Largest extended header read; pax records beyond the path (times, attributes) are small.
#define TAR_LONG_NAME_PAX_MAX 16384

// What the records before an entry said about its name.
typedef enum {
    TarLongNameStateNone,    // nothing: the header's own name holds
    TarLongNameStateGnu,     // a GNU long-name record gave it
    TarLongNameStatePax,     // a pax "path" record gave it (wins over a GNU one)
    TarLongNameStateRefused, // a record was damaged or over its limit: the entry has no sure name
} TarLongNameState;

// True for the types that describe the next entry rather than being entries themselves.
bool tar_long_name_is_meta(char type);

// Reads the current entry (one of the meta types) from tar and updates state and name. A pax
// extended header without "path" leaves them as they were.
void tar_long_name_read(
    mtar_t* tar, const mtar_header_t* header, TarLongNameState* state, KovaString* name);
