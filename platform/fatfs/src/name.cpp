// Names: UTF-8 <-> UTF-16, what a name may contain, case-blind comparison, FAT short names and
// the exFAT name hash.

#include "fat_internal.h"

FatNames fat_names;

// Short names hold OEM code page bytes; bytes from 0x80 are read as code page 437.
static const WORD cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

int fat_utf8_to_utf16(const TCHAR** s, WORD* out, UINT max, bool stop_at_separator) {
    const BYTE* p = (const BYTE*)*s;
    UINT n = 0;
    while (*p && !(stop_at_separator && (*p == '/' || *p == '\\'))) {
        DWORD cp, min;
        UINT more;
        BYTE b = *p++;
        if (b < 0x80) {
            cp = b;
            more = 0;
            min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            more = 1;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            more = 2;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            more = 3;
            min = 0x10000;
        } else {
            return -1;
        }
        for (; more; more--, p++) {
            if ((*p & 0xC0) != 0x80)
                return -1; // also stops at the terminating NUL
            cp = cp << 6 | (*p & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        if (cp >= 0x10000) {
            if (n + 2 > max)
                return -1;
            cp -= 0x10000;
            out[n++] = (WORD)(0xD800 | (cp >> 10));
            out[n++] = (WORD)(0xDC00 | (cp & 0x3FF));
        } else {
            if (n + 1 > max)
                return -1;
            out[n++] = (WORD)cp;
        }
    }
    *s = (const TCHAR*)p;
    return (int)n;
}

bool fat_utf16_to_utf8(const WORD* s, UINT n, TCHAR* out, UINT size) {
    UINT o = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        UINT len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (o + len + 1 > size)
            return false;
        if (len == 1) {
            out[o++] = (TCHAR)cp;
        } else {
            static const BYTE lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
            out[o++] = (TCHAR)(lead[len] | (cp >> (6 * (len - 1))));
            for (UINT k = len - 1; k > 0; k--)
                out[o++] = (TCHAR)(0x80 | ((cp >> (6 * (k - 1))) & 0x3F));
        }
    }
    out[o] = 0;
    return true;
}

static bool char_forbidden(WORD c) {
    if (c < 0x20 || c == 0x7F)
        return true;
    switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return false;
    }
}

// Length without trailing dots and spaces, which names never end with.
static UINT trimmed_length(const WORD* s, UINT n) {
    while (n && (s[n - 1] == '.' || s[n - 1] == ' '))
        n--;
    return n;
}

bool fat_name_usable(const WORD* s, UINT n) {
    if (trimmed_length(s, n) == 0)
        return false; // also ".", ".." and names of dots only
    for (UINT i = 0; i < n; i++) {
        if (char_forbidden(s[i]))
            return false;
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            i++;
        } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

FRESULT fat_name_parse(const TCHAR** path) {
    FatNames* nm = &fat_names;
    int n = fat_utf8_to_utf16(path, nm->key, FATFS_NAME_MAX, true);
    if (n < 0)
        return FR_INVALID_NAME;
    for (int i = 0; i < n; i++) {
        if (char_forbidden(nm->key[i]))
            return FR_INVALID_NAME;
    }
    n = (int)trimmed_length(nm->key, (UINT)n);
    if (n == 0)
        return FR_INVALID_NAME;
    nm->key_len = (UINT)n;
    for (int i = 0; i < n; i++)
        nm->key_up[i] = fat_upcase(nm->key[i]);
    nm->key_hash = fat_exfat_name_hash(nm->key_up, nm->key_len);
    while (**path == '/' || **path == '\\')
        (*path)++;
    return FR_OK;
}

bool fat_name_equal_key(const WORD* s, UINT n) {
    n = trimmed_length(s, n);
    if (n != fat_names.key_len)
        return false;
    for (UINT i = 0; i < n; i++) {
        if (fat_upcase(s[i]) != fat_names.key_up[i])
            return false;
    }
    return true;
}

DWORD fat_name_index_hash(const WORD* s, UINT n) {
    n = trimmed_length(s, n);
    DWORD h = 2166136261u; // FNV-1a over the up-cased units
    for (UINT i = 0; i < n; i++) {
        WORD u = fat_upcase(s[i]);
        h = (h ^ (u & 0xFF)) * 16777619u;
        h = (h ^ (u >> 8)) * 16777619u;
    }
    // Two values mark slots of an index: no name hashes to them.
    return h >= 0xFFFFFFFEu ? h - 2 : h;
}

WORD fat_exfat_name_hash(const WORD* up, UINT n) {
    WORD h = 0;
    for (UINT i = 0; i < n; i++) {
        h = (WORD)(((h & 1) ? 0x8000 : 0) + (h >> 1) + (up[i] & 0xFF));
        h = (WORD)(((h & 1) ? 0x8000 : 0) + (h >> 1) + (up[i] >> 8));
    }
    return h;
}

BYTE fat_sfn_checksum(const BYTE* sfn) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++)
        sum = (BYTE)(((sum & 1) ? 0x80 : 0) + (sum >> 1) + sfn[i]);
    return sum;
}

bool fat_sfn_byte_forbidden(BYTE b) {
    if (b < 0x20 || b == 0x7F)
        return true;
    switch (b) {
    case '"':
    case '*':
    case '+':
    case ',':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '|':
        return true;
    default:
        return false;
    }
}

bool fat_sfn_valid(const BYTE* sfn) {
    if (sfn[0] == ' ')
        return false;
    for (UINT i = 0; i < 11; i++) {
        BYTE b = (i == 0 && sfn[0] == 0x05) ? 0xE5 : sfn[i];
        if (fat_sfn_byte_forbidden(b))
            return false;
    }
    return true;
}

WORD fat_oem_to_unicode(BYTE b) {
    return b >= 0x80 ? cp437_high[b - 0x80] : b;
}

static WORD sfn_char_to_unicode(BYTE b, bool lower) {
    if (b >= 0x80)
        return fat_oem_to_unicode(b);
    if (lower && b >= 'A' && b <= 'Z')
        return (WORD)(b + 0x20);
    return b;
}

UINT fat_sfn_decode(const BYTE* sfn, BYTE ntres, WORD* out) {
    UINT n = 0;
    UINT base = 8, ext = 3;
    while (base && sfn[base - 1] == ' ')
        base--;
    while (ext && sfn[8 + ext - 1] == ' ')
        ext--;
    for (UINT i = 0; i < base; i++) {
        BYTE b = (i == 0 && sfn[0] == 0x05) ? 0xE5 : sfn[i];
        out[n++] = sfn_char_to_unicode(b, ntres & 0x08);
    }
    if (ext) {
        out[n++] = '.';
        for (UINT i = 0; i < ext; i++)
            out[n++] = sfn_char_to_unicode(sfn[8 + i], ntres & 0x10);
    }
    return n;
}

// Characters a short name may take over from a long name unchanged (after upper-casing).
static bool sfn_keeps(WORD c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return c < 0x80 && c > 0x20 && !fat_sfn_byte_forbidden((BYTE)c);
}

static BYTE sfn_char(WORD c) {
    if (c >= 'a' && c <= 'z')
        return (BYTE)(c - 0x20);
    return sfn_keeps(c) ? (BYTE)c : '_';
}

void fat_sfn_basis(BYTE* sfn, BYTE* ntres, bool* exact, bool* need_lfn) {
    const WORD* k = fat_names.key;
    UINT n = fat_names.key_len;
    int dot = -1;
    for (UINT i = 1; i < n; i++) {
        if (k[i] == '.')
            dot = (int)i; // a leading dot separates no extension
    }
    UINT base_end = dot > 0 ? (UINT)dot : n;
    UINT ext_len = dot > 0 ? n - (UINT)dot - 1 : 0;
    memset(sfn, ' ', 11);
    *ntres = 0;

    bool fits = base_end >= 1 && base_end <= 8 && ext_len <= 3;
    bool lower[2] = {false, false}, upper[2] = {false, false};
    for (UINT i = 0; i < n && fits; i++) {
        if ((int)i == dot)
            continue;
        if (!sfn_keeps(k[i]))
            fits = false;
        UINT part = (int)i > dot && dot > 0;
        if (k[i] >= 'a' && k[i] <= 'z')
            lower[part] = true;
        if (k[i] >= 'A' && k[i] <= 'Z')
            upper[part] = true;
    }
    *exact = fits;
    if (fits) {
        for (UINT i = 0; i < base_end; i++)
            sfn[i] = sfn_char(k[i]);
        for (UINT i = 0; i < ext_len; i++)
            sfn[8 + i] = sfn_char(k[base_end + 1 + i]);
        // One case per part is expressed by the entry's case flags; mixed case needs a long name.
        *need_lfn = (lower[0] && upper[0]) || (lower[1] && upper[1]);
        if (!*need_lfn)
            *ntres = (BYTE)((lower[0] ? 0x08 : 0) | (lower[1] ? 0x10 : 0));
        return;
    }
    *need_lfn = true;
    UINT bi = 0;
    for (UINT i = 0; i < base_end && bi < 8; i++) {
        if (k[i] != ' ' && k[i] != '.')
            sfn[bi++] = sfn_char(k[i]);
    }
    if (bi == 0)
        sfn[0] = '_';
    UINT ei = 0;
    for (UINT i = base_end + 1; dot > 0 && i < n && ei < 3; i++) {
        if (k[i] != ' ' && k[i] != '.')
            sfn[8 + ei++] = sfn_char(k[i]);
    }
}

void fat_sfn_tail(BYTE* sfn, const BYTE* basis, UINT n) {
    static const char hex[] = "0123456789ABCDEF";
    memcpy(sfn, basis, 11);
    UINT bl = 8;
    while (bl && basis[bl - 1] == ' ')
        bl--;
    char tail[8];
    UINT tl = 0;
    if (n > 4) {
        // Past a few numbers, a hash of the long name keeps the search short: "AB1F3C~1".
        WORD h = 0;
        for (UINT i = 0; i < fat_names.key_len; i++)
            h = (WORD)((h << 5 | h >> 11) ^ fat_names.key_up[i]);
        h = (WORD)(h + n * 0x9E37);
        UINT keep = bl < 2 ? bl : 2;
        for (UINT i = 0; i < 4; i++)
            sfn[keep + i] = (BYTE)hex[(h >> (12 - 4 * i)) & 0xF];
        bl = keep + 4;
        n = 1;
    }
    char digits[8];
    UINT nd = 0;
    do {
        digits[nd++] = (char)('0' + n % 10);
        n /= 10;
    } while (n && nd < 6);
    tail[tl++] = '~';
    while (nd)
        tail[tl++] = digits[--nd];
    UINT at = bl < 8 - tl ? bl : 8 - tl;
    for (UINT i = 0; i < tl; i++)
        sfn[at + i] = (BYTE)tail[i];
    for (UINT i = at + tl; i < 8; i++)
        sfn[i] = ' ';
}
