// One manifest line: bounded reading, trimming and the four kinds.
#include "resource_manifest_line.h"

#include <string.h>

#define RESOURCE_MANIFEST_READ_BLOCK 64u
#define RESOURCE_MANIFEST_TRIM " \n\r\t"
// "F:" is followed by the hash and its ':'.
#define RESOURCE_MANIFEST_HASH_DIGITS (2u * RESOURCE_MANIFEST_HASH_SIZE)

// Adds the bytes of a line (no line feed among them) to line, carriage returns dropped;
// *length counts them all, so that a line beyond the bound can be told.
static void
resource_manifest_line_add(KovaString* line, const uint8_t* bytes, size_t count, size_t* length) {
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] == '\r')
            continue;
        (*length)++;
        if (*length <= RESOURCE_MANIFEST_LINE_MAX)
            kova_string_push_back(line, (char)bytes[i]);
    }
}

static void resource_manifest_line_bound(KovaString* line, size_t length) {
    if (length > RESOURCE_MANIFEST_LINE_MAX)
        kova_string_reset(line);
}

bool resource_manifest_line_read(Stream* stream, KovaString* line) {
    kova_string_reset(line);
    uint8_t block[RESOURCE_MANIFEST_READ_BLOCK];
    size_t length = 0; // bytes of the line seen, carriage returns excluded
    bool any = false;
    for (;;) {
        const size_t count = stream_read(stream, block, sizeof(block));
        if (count == 0)
            break;
        any = true;
        const uint8_t* feed = (const uint8_t*)memchr(block, '\n', count);
        const size_t take = feed ? (size_t)(feed - block) : count;
        resource_manifest_line_add(line, block, take, &length);
        if (feed) {
            // Give back what was read beyond the line feed.
            stream_seek(stream, (int32_t)(take + 1) - (int32_t)count, StreamOffsetFromCurrent);
            break;
        }
    }
    resource_manifest_line_bound(line, length);
    return any;
}

void resource_manifest_line_take(KovaString* line, const uint8_t* bytes, size_t count) {
    kova_string_reset(line);
    size_t length = 0;
    resource_manifest_line_add(line, bytes, count, &length);
    resource_manifest_line_bound(line, length);
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static bool hash_decode(const char* digits, uint8_t* hash) {
    for (size_t i = 0; i < RESOURCE_MANIFEST_HASH_SIZE; i++) {
        const int high = hex_digit(digits[2 * i]);
        const int low = hex_digit(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        hash[i] = (uint8_t)((high << 4) | low);
    }
    return true;
}

// An unsigned 32-bit decimal number after optional blanks; *end is where it stops. False when
// there are no digits or the value does not fit.
static bool size_decode(const char* text, uint32_t* size, const char** end) {
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text < '0' || *text > '9')
        return false;
    uint64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (uint64_t)(*text - '0');
        if (value > UINT32_MAX)
            return false;
        text++;
    }
    *size = (uint32_t)value;
    *end = text;
    return true;
}

// The line after "F:": "<hash>:<size>:<path>".
static ResourceManifestLine file_parse(KovaString* line, ResourceManifestEntry* entry) {
    uint8_t hash[RESOURCE_MANIFEST_HASH_SIZE];
    if (kova_string_search_char(line, ':', 0) != RESOURCE_MANIFEST_HASH_DIGITS ||
        !hash_decode(kova_string_get_cstr(line), hash)) {
        return ResourceManifestLineSkip;
    }
    kova_string_right(line, RESOURCE_MANIFEST_HASH_DIGITS + 1);

    const char* text = kova_string_get_cstr(line);
    const char* end = NULL;
    uint32_t size = 0;
    if (!size_decode(text, &size, &end))
        return ResourceManifestLineEnd;
    // Without a separator after the size there is no path to speak of.
    const char* separator = strchr(end, ':');
    if (!separator)
        return ResourceManifestLineSkip;
    kova_string_right(line, (size_t)(separator - text) + 1);

    entry->type = ResourceManifestEntryTypeFile;
    kova_string_set(entry->name, line);
    entry->size = size;
    memcpy(entry->hash, hash, sizeof(hash));
    return ResourceManifestLineEntry;
}

void resource_manifest_entry_clear(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    kova_string_reset(entry->name);
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

ResourceManifestLine resource_manifest_line_parse(KovaString* line, ResourceManifestEntry* entry) {
    resource_manifest_entry_clear(entry);

    kova_string_trim(line, RESOURCE_MANIFEST_TRIM);
    if (kova_string_empty(line))
        return ResourceManifestLineSkip;

    ResourceManifestEntryType type = ResourceManifestEntryTypeUnknown;
    switch (kova_string_get_char(line, 0)) {
    case 'V':
        type = ResourceManifestEntryTypeVersion;
        break;
    case 'T':
        type = ResourceManifestEntryTypeTimestamp;
        break;
    case 'D':
        type = ResourceManifestEntryTypeDirectory;
        break;
    case 'F':
        type = ResourceManifestEntryTypeFile;
        break;
    default:
        return ResourceManifestLineSkip;
    }
    // The second character is the separator, taken as it comes.
    kova_string_right(line, 2);
    if (type == ResourceManifestEntryTypeFile)
        return file_parse(line, entry);
    kova_string_set(entry->name, line);
    entry->type = type;
    return ResourceManifestLineEntry;
}
