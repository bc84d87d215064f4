// PNG decoding into ARGB8888: every colour type and bit depth of the format, without
// interlacing. Chunk CRCs are checked; anything damaged, truncated or too large is refused.
#include <string.h>

#include "lv_inflate.h"
#include "lv_private.h"

// Far beyond both displays; keeps a forged header from asking for the whole heap.
#define LV_PNG_MAX_PIXELS (512u * 512u)

// Decodes in two stages around one heap-allocated png_info_t. First lv_png_decode walks the
// chunks, filling in header, palette and colour key and joining the IDAT bodies into one buffer.
// Then it inflates that buffer, undoes the row filters in place, checks palette indices and lets
// convert write the pixels. The key stays at the image's own bit depth, because it is compared
// with raw samples. The caller owns the returned buffer; any failure gives NULL and a log warning.
typedef struct {
    uint32_t w, h;
    uint8_t depth, color_type;
    uint8_t palette[256][4]; // r, g, b, a
    uint32_t palette_size;
    bool has_key;
    uint16_t key[3]; // colour key of grey / truecolour images
} png_info_t;

// The cast comes before the shift because a top byte of 0x80 or more would otherwise shift into
// the sign bit of an int.
static uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Inverts on entry and on exit, so a result can be passed back in to continue over more data; a
// fresh sum starts from 0.
static uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t len) {
    crc = ~crc;
    for (uint32_t i = 0; i < len; i++) {
        crc ^= data[i];
        // Bitwise, without a table: the mask 0 - (crc & 1) is all ones when the low bit is set and
        // 0 otherwise, which applies the polynomial without a branch.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Samples per pixel: grey and palette index 1, truecolour 3, grey with alpha 2, truecolour with
// alpha 4. The 0 for other types does not reach the size arithmetic, since parse_header refuses
// them.
static uint32_t channels(uint8_t color_type) {
    switch (color_type) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

static bool depth_allowed(uint8_t color_type, uint8_t depth) {
    switch (color_type) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. The sum is an int
// because it ranges from -255 to 510. For a = 100, b = 50, c = 60 it is 90, and a is closest.
static uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Works in place, top to bottom and left to right, since a, b and c must be bytes already
// restored. Each row is one filter byte followed by row_bytes of data. An unknown filter type
// returns false and leaves raw half done.
static bool unfilter(uint8_t* raw, uint32_t h, uint32_t row_bytes, uint32_t bpp) {
    uint8_t* prev = NULL;
    for (uint32_t y = 0; y < h; y++) {
        uint8_t* line = raw + y * (row_bytes + 1);
        uint8_t type = line[0];
        uint8_t* px = line + 1;
        for (uint32_t i = 0; i < row_bytes; i++) {
            // a is the byte one pixel to the left, b the one above and c the one above left;
            // outside the image they count as 0.
            uint8_t a = i >= bpp ? px[i - bpp] : 0;
            uint8_t b = prev ? prev[i] : 0;
            uint8_t c = prev && i >= bpp ? prev[i - bpp] : 0;
            switch (type) {
            case 0:
                break;
            case 1:
                // Additions wrap at 256, as the filters are defined modulo 256.
                px[i] += a;
                break;
            case 2:
                px[i] += b;
                break;
            case 3:
                // The sum is formed as an int, so its ninth bit is kept: 200 and 100 average to
                // 150.
                px[i] += (uint8_t)((a + b) / 2);
                break;
            case 4:
                px[i] += paeth(a, b, c);
                break;
            default:
                return false;
            }
        }
        prev = px;
    }
    return true;
}

// Sample `index` of a row at the image's bit depth (16-bit samples give their high byte).
static uint32_t sample(const uint8_t* row, uint32_t index, uint8_t depth) {
    if (depth == 8)
        return row[index];
    // Both bytes are kept so that convert can compare a 16-bit colour key exactly; to8 drops the
    // low one afterwards.
    if (depth == 16)
        return (uint32_t)row[index * 2] << 8 | row[index * 2 + 1];
    // Packed samples start at the high end of a byte. At depth 2, index 5 is bit 10: byte 1,
    // shifted right by 8 - 2 - 2 = 4 and masked with 3.
    uint32_t bit = index * depth;
    return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

// Scales so that the largest sample becomes 255: at depth 2, the value 2 gives 2 * 255 / 3 = 170.
// At depth 8 the value is unchanged.
static uint8_t to8(uint32_t v, uint8_t depth) {
    if (depth == 16)
        return (uint8_t)(v >> 8);
    return (uint8_t)(v * 255 / ((1u << depth) - 1));
}

static void
convert(const png_info_t* info, const uint8_t* raw, uint32_t row_bytes, lv_draw_buf_t* out) {
    uint32_t ch = channels(info->color_type);
    for (uint32_t y = 0; y < info->h; y++) {
        // The extra 1 steps over the filter byte, which is still in the buffer after unfilter.
        const uint8_t* row = raw + y * (row_bytes + 1) + 1;
        uint8_t* dst = out->data + y * out->header.stride;
        for (uint32_t x = 0; x < info->w; x++, dst += 4) {
            uint32_t s[4] = {0, 0, 0, 0};
            for (uint32_t c = 0; c < ch; c++)
                s[c] = sample(row, x * ch + c, info->depth);
            uint8_t r, g, b, a = 255;
            switch (info->color_type) {
            case 3: {
                const uint8_t* e = info->palette[s[0]];
                r = e[0], g = e[1], b = e[2], a = e[3];
                break;
            }
            case 0:
                r = g = b = to8(s[0], info->depth);
                // Compares the raw sample, not r: scaled to 8 bits, different 16-bit greys could
                // match the key.
                if (info->has_key && s[0] == info->key[0])
                    a = 0;
                break;
            case 4:
                r = g = b = to8(s[0], info->depth);
                a = to8(s[1], info->depth);
                break;
            case 2:
                r = to8(s[0], info->depth), g = to8(s[1], info->depth), b = to8(s[2], info->depth);
                if (info->has_key && s[0] == info->key[0] && s[1] == info->key[1] &&
                    s[2] == info->key[2])
                    a = 0;
                break;
            default:
                r = to8(s[0], info->depth), g = to8(s[1], info->depth), b = to8(s[2], info->depth);
                a = to8(s[3], info->depth);
                break;
            }
            // ARGB8888 is a little-endian 32-bit value, so blue comes first in memory.
            dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = a;
        }
    }
}

static bool parse_header(const uint8_t* d, uint32_t len, png_info_t* info) {
    if (len != 13)
        return false;
    info->w = be32(d);
    info->h = be32(d + 4);
    info->depth = d[8];
    info->color_type = d[9];
    // The product is taken in 64 bits. The limit is on area, not on shape: 1024 by 256 is exactly
    // 262144 pixels and passes.
    if (info->w == 0 || info->h == 0 || info->w > 0xFFFF || info->h > 0xFFFF ||
        (uint64_t)info->w * info->h > LV_PNG_MAX_PIXELS)
        return false;
    // Compression 0, filter method 0, no interlacing.
    return depth_allowed(info->color_type, info->depth) && d[10] == 0 && d[11] == 0 && d[12] == 0;
}

lv_draw_buf_t* lv_png_decode(const uint8_t* data, uint32_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!data || size < 8 || memcmp(data, signature, 8) != 0) {
        LV_LOG_WARN("PNG: no signature");
        return NULL;
    }
    png_info_t* info = (png_info_t*)lv_malloc_zeroed(sizeof(png_info_t));
    uint8_t* idat = NULL;
    uint32_t idat_len = 0;
    bool have_header = false, ended = false, ok = true;
    uint32_t pos = 8;
    while (ok && !ended) {
        // 12 bytes is the smallest chunk: length, type and CRC with no data. pos never exceeds
        // size, so the subtraction cannot wrap.
        if (size - pos < 12) {
            ok = false;
            break;
        }
        uint32_t len = be32(data + pos);
        const uint8_t* type = data + pos + 4;
        // Subtracts from what is left instead of adding to len, because len + 12 would wrap for a
        // length near the 32-bit limit.
        if (len > size - pos - 12) {
            ok = false;
            break;
        }
        const uint8_t* body = type + 4;
        // The CRC covers the type and the data but not the length field.
        if (crc32_update(0, type, len + 4) != be32(body + len)) {
            ok = false;
            break;
        }
        // IHDR must come first, so the later branches can rely on color_type; a second one is
        // refused below.
        if (!have_header && memcmp(type, "IHDR", 4) != 0) {
            ok = false;
        } else if (memcmp(type, "IHDR", 4) == 0) {
            ok = !have_header && parse_header(body, len, info);
            have_header = true;
        } else if (memcmp(type, "PLTE", 4) == 0) {
            // At most 256 entries, the size of the palette array. Entries start opaque, and a tRNS
            // chunk may lower their alpha.
            ok = len % 3 == 0 && len / 3 >= 1 && len / 3 <= 256;
            for (uint32_t i = 0; ok && i < len / 3; i++) {
                memcpy(info->palette[i], body + i * 3, 3);
                info->palette[i][3] = 255;
            }
            info->palette_size = len / 3;
        } else if (memcmp(type, "tRNS", 4) == 0) {
            if (info->color_type == 3) {
                // May be shorter than the palette; the remaining entries stay opaque. Before PLTE
                // the palette size is 0, so a tRNS with data is refused there.
                ok = len <= info->palette_size;
                for (uint32_t i = 0; ok && i < len; i++)
                    info->palette[i][3] = body[i];
            } else if (info->color_type == 0 || info->color_type == 2) {
                uint32_t n = info->color_type == 0 ? 1 : 3;
                ok = len == n * 2;
                for (uint32_t i = 0; ok && i < n; i++)
                    info->key[i] = (uint16_t)(body[i * 2] << 8 | body[i * 2 + 1]);
                info->has_key = ok;
            }
        } else if (memcmp(type, "IDAT", 4) == 0) {
            // The compressed stream may be split at any byte, so the pieces are joined in file
            // order before inflating.
            idat = (uint8_t*)lv_realloc(idat, idat_len + len);
            memcpy(idat + idat_len, body, len);
            idat_len += len;
        } else if (memcmp(type, "IEND", 4) == 0) {
            ended = true;
        } else if (!(type[0] & 0x20)) {
            ok = false; // an unknown chunk the image cannot be shown without
        }
        // Optional chunks of unknown type arrive here unread and are skipped.
        pos += len + 12;
    }
    lv_draw_buf_t* out = NULL;
    if (ok && ended && idat_len && !(info->color_type == 3 && info->palette_size == 0)) {
        uint32_t bits_per_px = channels(info->color_type) * info->depth;
        // Rows end on a whole byte: 10 pixels of 1 bit take 2 bytes.
        uint32_t row_bytes = (info->w * bits_per_px + 7) / 8;
        // The filters look back one whole pixel, or one byte when several pixels share it.
        uint32_t bpp = bits_per_px >= 8 ? bits_per_px / 8 : 1;
        // Stays within 32 bits thanks to the pixel limit: at most 8 bytes a pixel plus one filter
        // byte a row.
        uint32_t raw_len = (row_bytes + 1) * info->h;
        uint8_t* raw = (uint8_t*)lv_malloc(raw_len);
        bool palette_ok = true;
        if (lv_zlib_decode(idat, idat_len, raw, raw_len) &&
            unfilter(raw, info->h, row_bytes, bpp)) {
            if (info->color_type == 3) {
                // Every index must name a palette entry.
                for (uint32_t y = 0; palette_ok && y < info->h; y++) {
                    const uint8_t* row = raw + y * (row_bytes + 1) + 1;
                    for (uint32_t x = 0; x < info->w; x++) {
                        // convert looks up the palette without a check of its own, so a single
                        // index out of range refuses the whole image.
                        if (sample(row, x, info->depth) >= info->palette_size) {
                            palette_ok = false;
                            break;
                        }
                    }
                }
            }
            if (palette_ok) {
                // Allocated after the last check that can fail, so no error path has an output
                // buffer to release.
                out =
                    lv_draw_buf_create(info->w, info->h, LV_COLOR_FORMAT_ARGB8888, LV_STRIDE_AUTO);
                convert(info, raw, row_bytes, out);
            }
        }
        lv_free(raw);
    }
    if (!out)
        LV_LOG_WARN("PNG: damaged or unsupported image");
    lv_free(idat);
    lv_free(info);
    return out;
}
