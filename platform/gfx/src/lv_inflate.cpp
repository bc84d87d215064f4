// DEFLATE decoding with canonical Huffman tables built per block.
#include "lv_inflate.h"

#define MAXBITS 15
#define MAXLCODES 286
#define MAXDCODES 30
#define FIXLCODES 288

typedef struct {
    const uint8_t* in;
    uint32_t in_len;
    uint32_t in_pos;
    uint32_t bit_buf;
    uint32_t bit_cnt;
    uint8_t* out;
    uint32_t out_len;
    uint32_t out_pos;
    bool failed;
} inflate_t;

typedef struct {
    uint16_t count[MAXBITS + 1]; // codes of each length
    uint16_t symbol[FIXLCODES];  // symbols in code order
} huffman_t;

static uint32_t bits(inflate_t* s, uint32_t need) {
    uint32_t val = s->bit_buf;
    while (s->bit_cnt < need) {
        if (s->in_pos >= s->in_len) {
            s->failed = true;
            return 0;
        }
        val |= (uint32_t)s->in[s->in_pos++] << s->bit_cnt;
        s->bit_cnt += 8;
    }
    s->bit_buf = val >> need;
    s->bit_cnt -= need;
    return val & ((1u << need) - 1);
}

// Canonical codes: codes of one length are consecutive, so walking the lengths finds the symbol.
static int decode(inflate_t* s, const huffman_t* h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAXBITS; len++) {
        code |= (int)bits(s, 1);
        if (s->failed)
            return -1;
        int count = h->count[len];
        if (code - count < first)
            return h->symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// False for an over-subscribed set of lengths; incomplete sets are allowed (a single code).
static bool build(huffman_t* h, const uint8_t* length, int n) {
    for (int len = 0; len <= MAXBITS; len++)
        h->count[len] = 0;
    for (int sym = 0; sym < n; sym++)
        h->count[length[sym]]++;
    int left = 1;
    for (int len = 1; len <= MAXBITS; len++) {
        left = (left << 1) - h->count[len];
        if (left < 0)
            return false;
    }
    uint16_t offs[MAXBITS + 1];
    offs[1] = 0;
    for (int len = 1; len < MAXBITS; len++)
        offs[len + 1] = offs[len] + h->count[len];
    for (int sym = 0; sym < n; sym++) {
        if (length[sym])
            h->symbol[offs[length[sym]]++] = (uint16_t)sym;
    }
    return true;
}

static const uint16_t len_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static bool codes(inflate_t* s, const huffman_t* lencode, const huffman_t* distcode) {
    for (;;) {
        int sym = decode(s, lencode);
        if (sym < 0)
            return false;
        if (sym < 256) {
            if (s->out_pos >= s->out_len)
                return false;
            s->out[s->out_pos++] = (uint8_t)sym;
        } else if (sym == 256) {
            return true;
        } else {
            sym -= 257;
            if (sym >= 29)
                return false;
            uint32_t len = len_base[sym] + bits(s, len_extra[sym]);
            int dsym = decode(s, distcode);
            if (dsym < 0 || dsym >= 30)
                return false;
            uint32_t dist = dist_base[dsym] + bits(s, dist_extra[dsym]);
            if (s->failed || dist > s->out_pos || len > s->out_len - s->out_pos)
                return false;
            for (uint32_t i = 0; i < len; i++, s->out_pos++)
                s->out[s->out_pos] = s->out[s->out_pos - dist];
        }
    }
}

static bool stored(inflate_t* s) {
    s->bit_buf = 0;
    s->bit_cnt = 0;
    if (s->in_len - s->in_pos < 4)
        return false;
    uint32_t len = s->in[s->in_pos] | (uint32_t)s->in[s->in_pos + 1] << 8;
    uint32_t nlen = s->in[s->in_pos + 2] | (uint32_t)s->in[s->in_pos + 3] << 8;
    s->in_pos += 4;
    if (len != (~nlen & 0xFFFF) || len > s->in_len - s->in_pos || len > s->out_len - s->out_pos)
        return false;
    for (uint32_t i = 0; i < len; i++)
        s->out[s->out_pos++] = s->in[s->in_pos++];
    return true;
}

static bool fixed(inflate_t* s) {
    static huffman_t lencode, distcode;
    uint8_t lengths[FIXLCODES];
    int sym = 0;
    for (; sym < 144; sym++)
        lengths[sym] = 8;
    for (; sym < 256; sym++)
        lengths[sym] = 9;
    for (; sym < 280; sym++)
        lengths[sym] = 7;
    for (; sym < FIXLCODES; sym++)
        lengths[sym] = 8;
    build(&lencode, lengths, FIXLCODES);
    for (sym = 0; sym < MAXDCODES; sym++)
        lengths[sym] = 5;
    build(&distcode, lengths, MAXDCODES);
    return codes(s, &lencode, &distcode);
}

static bool dynamic(inflate_t* s) {
    static const uint8_t order[19] = {
        16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    static huffman_t lencode, distcode;
    uint8_t lengths[MAXLCODES + MAXDCODES];
    int nlen = (int)bits(s, 5) + 257;
    int ndist = (int)bits(s, 5) + 1;
    int ncode = (int)bits(s, 4) + 4;
    if (s->failed || nlen > MAXLCODES || ndist > MAXDCODES)
        return false;
    int index = 0;
    for (; index < ncode; index++)
        lengths[order[index]] = (uint8_t)bits(s, 3);
    for (; index < 19; index++)
        lengths[order[index]] = 0;
    if (s->failed || !build(&lencode, lengths, 19))
        return false;
    index = 0;
    while (index < nlen + ndist) {
        int sym = decode(s, &lencode);
        if (sym < 0)
            return false;
        if (sym < 16) {
            lengths[index++] = (uint8_t)sym;
            continue;
        }
        uint8_t len = 0;
        int repeat;
        if (sym == 16) {
            if (index == 0)
                return false;
            len = lengths[index - 1];
            repeat = 3 + (int)bits(s, 2);
        } else if (sym == 17) {
            repeat = 3 + (int)bits(s, 3);
        } else {
            repeat = 11 + (int)bits(s, 7);
        }
        if (s->failed || index + repeat > nlen + ndist)
            return false;
        while (repeat--)
            lengths[index++] = len;
    }
    if (lengths[256] == 0)
        return false;
    if (!build(&lencode, lengths, nlen) || !build(&distcode, lengths + nlen, ndist))
        return false;
    return codes(s, &lencode, &distcode);
}

static uint32_t adler32(const uint8_t* data, uint32_t len) {
    uint32_t a = 1, b = 0;
    for (uint32_t i = 0; i < len; i++) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

bool lv_zlib_decode(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len) {
    if (in_len < 6)
        return false;
    uint8_t cmf = in[0], flg = in[1];
    // Method 8 (deflate), window up to 32 KiB, header check, no preset dictionary.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20))
        return false;
    inflate_t s = {};
    s.in = in + 2;
    s.in_len = in_len - 6;
    s.out = out;
    s.out_len = out_len;
    bool last;
    do {
        last = bits(&s, 1) != 0;
        uint32_t type = bits(&s, 2);
        bool ok = false;
        if (!s.failed) {
            if (type == 0)
                ok = stored(&s);
            else if (type == 1)
                ok = fixed(&s);
            else if (type == 2)
                ok = dynamic(&s);
        }
        if (!ok || s.failed)
            return false;
    } while (!last);
    if (s.out_pos != out_len)
        return false;
    const uint8_t* sum = in + in_len - 4;
    uint32_t want =
        (uint32_t)sum[0] << 24 | (uint32_t)sum[1] << 16 | (uint32_t)sum[2] << 8 | sum[3];
    return want == adler32(out, out_len);
}
