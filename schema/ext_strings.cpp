// Strings: any JSON string, its length counted in characters (code points,
// an escape or a surrogate pair being one), a pattern or a format. Every
// raw byte sequence written is well-formed UTF-8.
#include "schema/ext_internal.h"

namespace sx {

bool emit_string(ctx &c, const facts &f, text &body) {
    bool lengths = f.min_len > 0 || f.max_len != UINT64_MAX;
    if (f.min_len > f.max_len) return false;
    // Under approximate, what cannot be joined is dropped here: the patterns
    // beside another pattern, a length or a format, then the formats beside
    // another format or a length.
    bool patterns = f.patterns.n > 0;
    if (patterns && (f.patterns.n > 1 || lengths || f.formats.n) && approximating(c)) {
        for (const jv *p : f.patterns)
            note_approximation(c, p->parent, "pattern", widening_of("pattern"));
        patterns = false;
    }
    bool formats = f.formats.n > 0;
    if (!patterns && formats && (f.formats.n > 1 || lengths) && approximating(c)) {
        for (const jv *fm : f.formats)
            note_approximation(c, fm->parent, "format", widening_of("format"));
        formats = false;
    }
    if (patterns) {
        if (f.patterns.n > 1) unsupported(c, f.patterns[1]->parent, "pattern");
        if (lengths || f.formats.n) unsupported(c, f.patterns[0]->parent, "pattern");
        body.put(c.a, "\"\\\"\" ");
        emit_pattern(c, f.patterns[0]->parent, f.patterns[0], body);
        body.put(c.a, " \"\\\"\"");
        return true;
    }
    if (formats) {
        if (f.formats.n > 1 || lengths) unsupported(c, f.formats[0]->parent, "format");
        body.put(c.a, "\"\\\"\" ");
        emit_format(c, f.formats[0], body);
        body.put(c.a, " \"\\\"\"");
        return true;
    }
    if (!lengths) {
        body.put(c.a, rule_str(c));
        return true;
    }
    if (f.min_len > 0xFFFFFFF0ull) unsupported(c, f.first, "minLength");
    uint32_t hi = f.max_len >= 0xFFFFFFF0ull ? UINT32_MAX : static_cast<uint32_t>(f.max_len);
    body.put(c.a, "\"\\\"\" ");
    put_repeat(c, body, rule_char(c), static_cast<uint32_t>(f.min_len), hi);
    body.put(c.a, " \"\\\"\"");
    return true;
}

} // namespace sx
