// Terminals: quoted literals and bracketed byte classes, with their shared
// backslash escapes. Both become byte-set elements.
#include "grammar/grammar_internal.h"

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void set_add(uint8_t set[32], unsigned b) {
    set[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
}

gr_elem byte_set() {
    gr_elem e{};
    e.kind = GR_ELEM_SET;
    return e;
}

/* class-end -> '\' escape | any byte but NUL */
int class_end(const char **cur) {
    unsigned char c = static_cast<unsigned char>(**cur);
    if (c != '\\') {
        (*cur)++;
        return c;
    }
    (*cur)++;
    return gr__esc(cur);
}

} // namespace

extern "C" {

/* escape -> '"' | '-' | '[' | '\' | ']' | '^' | 'n' | 'r' | 't' | 'x' hex hex */
int gr__esc(const char **cur) {
    const char *p = *cur;
    int b;
    switch (*p) {
    case '"': b = 0x22; break;
    case '-': b = 0x2D; break;
    case '[': b = 0x5B; break;
    case '\\': b = 0x5C; break;
    case ']': b = 0x5D; break;
    case '^': b = 0x5E; break;
    case 'n': b = 0x0A; break;
    case 'r': b = 0x0D; break;
    case 't': b = 0x09; break;
    case 'x': {
        // The second digit is looked at only after the first, so a NUL
        // right after "x" is never read past.
        int hi = hex_value(static_cast<unsigned char>(p[1]));
        if (hi < 0) return -1;
        int lo = hex_value(static_cast<unsigned char>(p[2]));
        if (lo < 0) return -1;
        *cur = p + 3;
        return hi * 16 + lo;
    }
    default: return -1;
    }
    *cur = p + 1;
    return b;
}

/* literal -> '"' { '\' escape | any byte but '"' and NUL } '"' */
int gr__lit(gr_grammar *g, int rule, int alt, const char **cur) {
    (*cur)++;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(**cur);
        if (c == '"') {
            (*cur)++;
            return 0;
        }
        if (c == '\0') return gr__error(g, "unterminated literal");
        int b = c;
        (*cur)++;
        if (c == '\\') {
            b = gr__esc(cur);
            if (b < 0) return gr__error(g, "invalid escape in literal");
        }
        gr_elem e = byte_set();
        set_add(e.set, static_cast<unsigned>(b));
        if (gr__elem_push(g, rule, alt, e) != 0) return gr__error(g, "out of memory");
    }
}

/* class -> '[' [ '^' ] { class-end [ '-' class-end ] } ']'
 * A '-' before ']' or the end of the text is a plain member. */
int gr__cls(gr_grammar *g, int rule, int alt, const char **cur) {
    (*cur)++;
    bool negate = **cur == '^';
    if (negate) (*cur)++;
    gr_elem e = byte_set();
    for (;;) {
        char c = **cur;
        if (c == '\0') return gr__error(g, "unterminated character class");
        if (c == ']') break;
        int lo = class_end(cur);
        if (lo < 0) return gr__error(g, "invalid escape in character class");
        int hi = lo;
        if ((*cur)[0] == '-' && (*cur)[1] != ']' && (*cur)[1] != '\0') {
            (*cur)++;
            hi = class_end(cur);
            if (hi < 0) return gr__error(g, "invalid escape in character class");
            if (lo > hi) {
                int t = lo;
                lo = hi;
                hi = t;
            }
        }
        for (int b = lo; b <= hi; b++) set_add(e.set, static_cast<unsigned>(b));
    }
    if (negate)
        for (uint8_t &byte : e.set) byte = static_cast<uint8_t>(~byte);
    (*cur)++;
    if (gr__elem_push(g, rule, alt, e) != 0) return gr__error(g, "out of memory");
    return 0;
}
}
