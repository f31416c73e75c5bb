// Byte-level text helpers every reader and writer of the library shares: hexadecimal digits,
// and UTF-8 sequences checked on the way in and encoded on the way out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gm_text {

// The value of a hexadecimal digit, or -1 for any other byte or code point.
inline int hex_digit(uint32_t ch) {
    if (ch >= '0' && ch <= '9') return static_cast<int>(ch - '0');
    if (ch >= 'a' && ch <= 'f') return static_cast<int>(ch - 'a' + 10);
    if (ch >= 'A' && ch <= 'F') return static_cast<int>(ch - 'A' + 10);
    return -1;
}

// The length of the well-formed UTF-8 sequence at p, of at most avail bytes (at least one), or
// 0 when it is not one: overlong, a surrogate, above U+10FFFF, or cut short. The bounds on the
// second byte are what rule out the overlong forms, the surrogates and the code points past
// U+10FFFF without decoding.
inline size_t utf8_length(const unsigned char *p, size_t avail) {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    size_t k;
    unsigned lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf)
        k = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        k = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        k = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else
        return 0;
    if (avail < k) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < k; i++)
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    return k;
}

// Code point cp (at most U+10FFFF) as UTF-8 into b; returns the bytes written, 1 to 4.
inline int utf8_encode(uint32_t cp, unsigned char b[4]) {
    if (cp < 0x80) {
        b[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace gm_text
