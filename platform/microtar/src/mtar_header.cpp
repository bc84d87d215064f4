#include "mtar_header.h"

#include <string.h>

namespace {

// Field offsets and widths of the ustar header record.
struct Field {
    uint16_t offset;
    uint8_t size;
};
constexpr Field FieldName = {0, 100};
constexpr Field FieldMode = {100, 8};
constexpr Field FieldUid = {108, 8};
constexpr Field FieldGid = {116, 8};
constexpr Field FieldSize = {124, 12};
constexpr Field FieldMtime = {136, 12};
constexpr Field FieldChecksum = {148, 8};
constexpr uint16_t TypeOffset = 156;
constexpr Field FieldLinkname = {157, 100};
constexpr Field FieldMagic = {257, 6};
constexpr Field FieldPrefix = {345, 155};

bool is_blank(uint8_t c) {
    return c == ' ' || c == '\0';
}

// A numeric field: optional leading spaces, octal digits, then only spaces and NULs to the end
// of the field (which the digits may also fill). Anything else, such as the base-256 form some
// writers use for large values, is refused. An empty field is refused when digits are required
// and reads as 0 otherwise, as some writers leave unused fields blank.
bool parse_octal(const uint8_t* record, Field field, bool digits_required, uint64_t* value) {
    const uint8_t* p = record + field.offset;
    const uint8_t* end = p + field.size;
    while (p < end && *p == ' ') {
        p++;
    }
    uint64_t result = 0;
    bool any_digit = false;
    // A field holds at most 12 digits (36 bits), so the sum cannot overflow.
    while (p < end && *p >= '0' && *p <= '7') {
        result = (result << 3) | (uint64_t)(*p - '0');
        any_digit = true;
        p++;
    }
    for (; p < end; p++) {
        if (!is_blank(*p))
            return false;
    }
    if (!any_digit && digits_required)
        return false;
    *value = result;
    return true;
}

bool parse_u32(const uint8_t* record, Field field, uint32_t* value) {
    uint64_t wide = 0;
    if (!parse_octal(record, field, false, &wide) || wide > UINT32_MAX)
        return false;
    *value = (uint32_t)wide;
    return true;
}

// Copies a text field that ends at its first NUL or fills the whole field; returns its length.
size_t copy_text(const uint8_t* record, Field field, char* out) {
    const char* text = (const char*)record + field.offset;
    size_t length = 0;
    while (length < field.size && text[length] != '\0') {
        length++;
    }
    memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

// The sum of the record's bytes as unsigned values with the checksum field counted as spaces.
uint32_t record_checksum(const uint8_t* record) {
    uint32_t sum = 0;
    for (size_t i = 0; i < MTAR_RECORD_SIZE; i++) {
        const bool in_checksum =
            i >= FieldChecksum.offset && i < (size_t)(FieldChecksum.offset + FieldChecksum.size);
        sum += in_checksum ? (uint32_t)' ' : record[i];
    }
    return sum;
}

bool is_zero_record(const uint8_t* record) {
    for (size_t i = 0; i < MTAR_RECORD_SIZE; i++) {
        if (record[i] != 0)
            return false;
    }
    return true;
}

// Only POSIX ustar headers ("ustar" NUL) have a prefix field; the older GNU form ("ustar" space
// space NUL) keeps other data in that place.
bool has_prefix_field(const uint8_t* record) {
    return memcmp(record + FieldMagic.offset, "ustar", 6) == 0;
}

void copy_name(const uint8_t* record, char* out) {
    size_t length = 0;
    if (has_prefix_field(record)) {
        length = copy_text(record, FieldPrefix, out);
        if (length > 0 && out[length - 1] != '/') {
            out[length++] = '/';
        }
    }
    copy_text(record, FieldName, out + length);
}

} // namespace

int mtar_header_parse(const uint8_t record[MTAR_RECORD_SIZE], mtar_header_t* header) {
    // A zero record, not merely a zero checksum field, ends the archive: a damaged header must
    // not pass for a clean end.
    if (is_zero_record(record))
        return MTAR_END;
    uint64_t checksum = 0;
    if (!parse_octal(record, FieldChecksum, true, &checksum) ||
        checksum != record_checksum(record)) {
        return MTAR_ERR_CHECKSUM;
    }
    memset(header, 0, sizeof(*header));
    if (!parse_u32(record, FieldMode, &header->mode) ||
        !parse_u32(record, FieldUid, &header->uid) || !parse_u32(record, FieldGid, &header->gid) ||
        !parse_u32(record, FieldSize, &header->size) ||
        !parse_octal(record, FieldMtime, false, &header->mtime)) {
        return MTAR_ERR_HEADER;
    }
    const char type = (char)record[TypeOffset];
    header->type = type == '\0' ? MTAR_TYPE_REGULAR : type;
    copy_name(record, header->name);
    copy_text(record, FieldLinkname, header->linkname);
    return MTAR_OK;
}
