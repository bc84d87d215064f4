// The container header in front of a heatshrink stream.
#include "compress.h"

#include <kova/core/check.h>

// Recognises a container header by its length and magic, and only then copies out its one-byte
// fields.
bool compress_header_parse(
    const uint8_t* header, size_t size, CompressConfigHeatshrink* config, uint8_t* version) {
    kova_check(header);
    kova_check(config);
    if (size < COMPRESS_HEADER_SIZE)
        return false;
    // Assembled byte by byte, so host byte order and the alignment of header do not matter: 48 53
    // 44 53 gives 0x53445348.
    const uint32_t magic = (uint32_t)header[0] | ((uint32_t)header[1] << 8) |
                           ((uint32_t)header[2] << 16) | ((uint32_t)header[3] << 24);
    if (magic != COMPRESS_HEADER_MAGIC)
        return false;
    if (version)
        *version = header[4];
    config->window_sz2 = header[5];
    config->lookahead_sz2 = header[6];
    return true;
}
