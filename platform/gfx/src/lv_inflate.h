#pragma once
// A zlib-stream (RFC 1950) decoder of DEFLATE data (RFC 1951) into a buffer of known size, for
// the PNG decoder. It allocates nothing and checks everything: the header, every code, every
// distance, the output bound and the Adler-32 sum.
#include <stdint.h>

// True when `in` holds a whole zlib stream that decodes to exactly out_len bytes.
bool lv_zlib_decode(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len);
