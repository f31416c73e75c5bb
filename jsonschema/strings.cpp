// Strings: any JSON string, its length counted in characters (code points,
// an escape or a surrogate pair being one), a pattern or a format. Where
// several of them meet (a pattern and a length, two patterns, a format and
// a length or a pattern, a not of string values) the string is in all their
// languages at once, the automaton of automaton.cpp. Every raw byte sequence written is
// well-formed UTF-8.
#include "jsonschema/jsonschema_internal.h"

#include <algorithm>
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

// Strings a not leaves out are at most this many bytes: the expression of
// the other strings nests a group per character, and the pattern reader
// recurses once per group.
constexpr size_t kMaxExcludedBytes = 64;

// One character of a string (its bytes s[0..n)) in a pattern: letters,
// digits and other characters past ASCII as they are, the rest escaped.
void put_char(ctx &c, text &t, const char *s, size_t n) {
    const unsigned char ch = static_cast<unsigned char>(s[0]);
    const bool plain =
        n > 1 || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (plain) {
        t.put(c.a, s, n);
        return;
    }
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", ch);
    t.put(c.a, b);
}

// The strings other than v[lo, hi) (sorted by their bytes, sharing their
// first plen bytes), after that prefix: any first character none of them
// goes on with, followed by anything; or one they go on with, and the
// strings other than theirs after it; or nothing, where the prefix is none
// of them.
void put_except(ctx &c, text &t, const jv *const *v, uint32_t lo, uint32_t hi, size_t plen) {
    static const char kAny[] = "(?:[^\\n]|\\n)";
    bool whole = false;
    text first, rest;
    for (uint32_t i = lo; i < hi;) {
        const jv *k = v[i];
        if (k->len == plen) {
            whole = true;
            i++;
            continue;
        }
        size_t used = gm_text::utf8_length(reinterpret_cast<const unsigned char *>(k->s) + plen,
                                           k->len - plen);
        if (used == 0) used = 1;
        uint32_t j = i + 1;
        while (j < hi && v[j]->len >= plen + used &&
               std::memcmp(v[j]->s + plen, k->s + plen, used) == 0)
            j++;
        put_char(c, first, k->s + plen, used);
        rest.put(c.a, "|");
        put_char(c, rest, k->s + plen, used);
        put_except(c, rest, v, i, j, plen + used);
        i = j;
    }
    t.put(c.a, "(?:");
    if (first.n)
        t.cat(c.a, "[^", first, "]");
    else
        t.put(c.a, kAny);
    t.cat(c.a, kAny, "*", rest, ")", whole ? "" : "?");
}

// The strings other than f.excluded, as an anchored expression.
const rnode *except_strings(ctx &c, const facts &f) {
    const jv **v = static_cast<const jv **>(c.a.alloc(sizeof(jv *) * f.excluded.n));
    for (uint32_t i = 0; i < f.excluded.n; i++) {
        v[i] = f.excluded[i];
        if (v[i]->len > kMaxExcludedBytes) unsupported(c, f.excluded_at, "not");
    }
    std::sort(v, v + f.excluded.n, [](const jv *a, const jv *b) {
        const int d = std::memcmp(a->s, b->s, a->len < b->len ? a->len : b->len);
        return d != 0 ? d < 0 : a->len < b->len;
    });
    text t;
    t.put(c.a, "^");
    put_except(c, t, v, 0, f.excluded.n, 0);
    t.put(c.a, "$");
    return parse_regex(c, f.excluded_at, t.p, t.n);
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
    const bool excluded = f.excluded.n > 0;
    // a pattern whose every string has a length the bounds allow ("^[^\r\n]{3,4357}$" beside
    // minLength 3 and maxLength 4357): the pattern alone where the languages' rules pass their
    // limits (deterministic rules cost fewer parses where they fit)
    const rnode *implied = nullptr;
    if (f.patterns.n == 1 && formats.n == 0 && !excluded) {
        const jv *p = f.patterns[0];
        if (!lengths) {
            body.put(c.a, "\"\\\"\" ");
            emit_pattern(c, p->parent, p, body);
            body.put(c.a, " \"\\\"\"");
            return true;
        }
        const rnode *r = parse_regex(c, p->parent, p->s, p->len);
        uint64_t lo = 0, hi = UINT64_MAX;
        regex_lengths(r, &lo, &hi);
        if (f.min_len <= lo && hi <= f.max_len) implied = r;
    }
    if (formats.n == 1 && f.patterns.n == 0 && !excluded) {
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
    for (const jv *p : f.patterns) {
        const rnode *r = parse_regex(c, p->parent, p->s, p->len);
        langs.push(c.a, f.max_len != UINT64_MAX ? unbound_counts(c, r, f.max_len) : r);
    }
    for (const jv *fm : formats) {
        const rnode *r = format_regex(c, fm);
        if (r != nullptr) {
            langs.push(c.a, r);
            continue;
        }
        if (!approximating(c)) unsupported(c, fm->parent, "format");
        note_approximation(c, fm->parent, "format", widening_of("format"));
    }
    if (excluded) langs.push(c.a, except_strings(c, f));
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
    const jv *at = f.patterns.n ? f.patterns[0]->parent
                   : formats.n  ? formats[0]->parent
                                : f.excluded_at;
    const char *keyword = f.patterns.n ? "pattern" : formats.n ? "format" : "not";
    if (excluded) {
        text chars;
        if (!emit_regular(c, at, keyword, langs, f.min_len, f.max_len, chars)) return false;
        body.cat(c.a, "\"\\\"\" ", chars, " \"\\\"\"");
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
    text chars;
    bool gave_up = false;
    if (!emit_regular(c, at, keyword, langs, f.min_len, f.max_len, chars,
                      implied ? &gave_up : nullptr)) {
        if (!gave_up) {
            keep_named(c, key.p, key.n, "");
            return false;
        }
        // a tree with an assertion is written from its automaton
        if (regex_asserts(implied))
            emit_pattern(c, f.patterns[0]->parent, f.patterns[0], chars);
        else
            emit_regex(c, implied, chars);
    }
    const char *name = new_name(c, "strs");
    add_rule(c, name, chars);
    keep_named(c, key.p, key.n, name);
    body.cat(c.a, "\"\\\"\" ", name, " \"\\\"\"");
    return true;
}

} // namespace sx
