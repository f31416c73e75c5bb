// Canonical text of a compiled rule table; see dump.h.
#include "testing/dump.h"

#include <cstdio>

namespace {

// Byte b is bit b & 7 of set[b >> 3]: 'A' (65) is bit 1 of set[8].
bool has(const uint8_t set[32], int b) {
    return (set[b >> 3] >> (b & 7)) & 1;
}

std::string byte_text(int b, bool in_class) {
    // Space, control and non-ASCII bytes are escaped, as are characters the surrounding quotes or
    // brackets would make ambiguous; a newline gives \x0a.
    bool plain = b > 0x20 && b < 0x7F && b != '\\' && b != '\'' &&
                 !(in_class && (b == ']' || b == '-' || b == '^'));
    if (plain) return std::string(1, static_cast<char>(b));
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", b);
    return buf;
}

} // namespace

std::string dump_set(const uint8_t set[32]) {
    int count = 0, only = -1;
    for (int b = 0; b < 256; b++)
        if (has(set, b)) count++, only = b;
    // A lone plain byte is quoted, a lone escaped one stands bare; an empty set falls through to
    // "[]".
    if (count == 1) {
        std::string t = byte_text(only, false);
        return t.size() == 1 ? "'" + t + "'" : t;
    }
    std::string out = "[";
    for (int b = 0; b < 256; b++) {
        if (!has(set, b)) continue;
        int e = b;
        while (e + 1 < 256 && has(set, e + 1)) e++;
        out += byte_text(b, true);
        if (e > b) out += "-" + byte_text(e, true);
        // Resumes after the run: a, b, c and x give [a-cx].
        b = e;
    }
    return out + "]";
}

// Rule references print as indexes, matching the number that opens each line, as in "0 root ::=
// 'a' <1> | ()".
std::string dump_grammar(const gr_grammar &g) {
    std::string out;
    for (int i = 0; i < g.nrules; i++) {
        const gr_rule &r = g.rules[i];
        out += std::to_string(i) + " " + r.name + " ::=";
        for (int j = 0; j < r.nalts; j++) {
            if (j > 0) out += " |";
            const gr_alt &a = r.alts[j];
            if (a.nelems == 0) out += " ()";
            for (int k = 0; k < a.nelems; k++) {
                const gr_elem &e = a.elems[k];
                out += " ";
                out += e.kind == GR_ELEM_SET ? dump_set(e.set) : "<" + std::to_string(e.rule) + ">";
            }
        }
        out += "\n";
    }
    return out;
}
