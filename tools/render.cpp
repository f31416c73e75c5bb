// The tool's rendering of bytes for people: diagnostics, classes and literals (see render.h).
#include "tools/render.h"

#include <bit>
#include <cstdio>

namespace cli {

namespace {

// Turns raw bytes into readable ASCII. Printable bytes stand for themselves and the rest become
// short escapes or two hex digits from hex_escape, whose prefix suits the notation. Byte sets are
// 32-byte bitmaps read through in_set, which render_class scans for runs.
std::string hex_escape(const char *prefix, uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%s%02x", prefix, b);
    return buf;
}

// One member of a class, escaped so the class reads back as the same set.
std::string class_member(uint8_t b) {
    // These four punctuation bytes have a role inside the brackets, so they are escaped to stand
    // for themselves.
    switch (b) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\\':
    case ']':
    case '^':
    case '-': return std::string{'\\', char(b)};
    }
    if (b >= 0x20 && b < 0x7f) return std::string(1, char(b));
    return hex_escape("\\x", b);
}

} // namespace

// The lowest bit comes first: b = 65 is bit 1 of set[8].
bool in_set(const uint8_t set[32], int b) {
    return (set[b >> 3] >> (b & 7)) & 1;
}

std::string show_byte(uint8_t b) {
    if (b >= 0x20 && b < 0x7f) return std::string{'\'', char(b), '\''};
    return hex_escape("0x", b);
}

std::string render_class(const uint8_t set[32]) {
    int count = 0;
    for (int i = 0; i < 32; ++i) count += std::popcount(unsigned(set[i]));
    // At exactly 128 members the plain form is kept.
    const bool negate = count > 128;
    std::string out = negate ? "[^" : "[";
    for (int b = 0; b < 256;) {
        // When negated, members are skipped and the gaps are listed.
        if (in_set(set, b) == negate) {
            ++b;
            continue;
        }
        int last = b;
        while (last < 255 && in_set(set, last + 1) != negate) ++last;
        out += class_member(uint8_t(b));
        // For a, b, c the difference is 2, giving "a-c"; for a, b it is 1, giving "ab".
        if (last - b >= 2) out += '-';
        if (last > b) out += class_member(uint8_t(last));
        b = last + 1;
    }
    return out + "]";
}

std::string render_literal(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        switch (b) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += (b >= 0x20 && b < 0x7f) ? std::string(1, c) : hex_escape("\\x", b);
        }
    }
    return out + "\"";
}

void put(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace cli
