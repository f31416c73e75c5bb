// Strings: any JSON string, its length counted in characters (code points,
// an escape or a surrogate pair being one), a pattern or a format. Where
// several of them meet (a pattern and a length, two patterns, a format and
// a length or a pattern) the string is in all their languages at once, the
// automaton of automaton.cpp. Every raw byte sequence written is
// well-formed UTF-8.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>

namespace sx {
namespace {

// A value's text with its length before it, so that texts side by side read back one way.
text text_of(ctx &c, const char *s, size_t n) {
    text t;
    char len[24];
    std::snprintf(len, sizeof len, "%zu:", n);
    t.put(c.a, len);
    t.put(c.a, s, n);
    return t;
}

} // namespace

bool emit_string(ctx &c, const facts &f, text &body) {
    bool lengths = f.min_len > 0 || f.max_len != UINT64_MAX;
    if (f.min_len > f.max_len) return false;
    // a format named again (through allOf, say) asks nothing more; one with
    // no expression cannot meet anything else, and under approximate is
    // dropped there
    vec<const jv *> formats;
    for (const jv *fm : f.formats) {
        bool again = false;
        for (const jv *g : formats)
            again = again || (g->len == fm->len && std::memcmp(g->s, fm->s, fm->len) == 0);
        if (!again) formats.push(c.a, fm);
    }
    if (f.patterns.n == 1 && !lengths && formats.n == 0) {
        body.put(c.a, "\"\\\"\" ");
        emit_pattern(c, f.patterns[0]->parent, f.patterns[0], body);
        body.put(c.a, " \"\\\"\"");
        return true;
    }
    if (formats.n == 1 && f.patterns.n == 0) {
        // lengths that every string of the format has already say nothing
        const rnode *r = lengths ? format_regex(c, formats[0]) : nullptr;
        uint64_t lo = 0, hi = UINT64_MAX;
        if (r != nullptr) regex_lengths(r, &lo, &hi);
        if (!lengths || (f.min_len <= lo && hi <= f.max_len)) {
            body.put(c.a, "\"\\\"\" ");
            emit_format(c, formats[0], body);
            body.put(c.a, " \"\\\"\"");
            return true;
        }
    }
    // the languages at once
    vec<const rnode *> langs;
    for (const jv *p : f.patterns) langs.push(c.a, parse_regex(c, p->parent, p->s, p->len));
    for (const jv *fm : formats) {
        const rnode *r = format_regex(c, fm);
        if (r != nullptr) {
            langs.push(c.a, r);
            continue;
        }
        if (!approximating(c)) unsupported(c, fm->parent, "format");
        note_approximation(c, fm->parent, "format", widening_of("format"));
    }
    if (langs.n == 0) {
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
    // the same languages and bounds elsewhere in the schema (AWS repeats its ARN fields)
    // are the same rule: the key is every pattern's and format's text, and the bounds
    text key;
    key.put(c.a, "\x01", 1);
    for (const jv *p : f.patterns) key.cat(c.a, "p", text_of(c, p->s, p->len));
    for (const jv *fm : formats) key.cat(c.a, "f", text_of(c, fm->s, fm->len));
    char bounds[48];
    std::snprintf(bounds, sizeof bounds, "%llu,%llu", static_cast<unsigned long long>(f.min_len),
                  static_cast<unsigned long long>(f.max_len));
    key.put(c.a, bounds);
    if (const char *name = named_text(c, key.p, key.n)) {
        if (name[0] == '\0') return false; // no string
        body.cat(c.a, "\"\\\"\" ", name, " \"\\\"\"");
        return true;
    }
    const jv *at = (f.patterns.n ? f.patterns[0] : formats[0])->parent;
    text chars;
    if (!emit_regular(c, at, f.patterns.n ? "pattern" : "format", langs, f.min_len, f.max_len,
                      chars)) {
        keep_named(c, key.p, key.n, "");
        return false;
    }
    const char *name = new_name(c, "strs");
    add_rule(c, name, chars);
    keep_named(c, key.p, key.n, name);
    body.cat(c.a, "\"\\\"\" ", name, " \"\\\"\"");
    return true;
}

} // namespace sx
