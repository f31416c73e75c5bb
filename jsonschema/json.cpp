// Strict JSON reader for the extended translator: RFC 8259 text (UTF-8,
// nothing after the value but whitespace) into a tree in the arena. Malformed
// text is an error at its byte offset, never a different schema; a duplicate
// member name is an error too, since validators disagree on which one counts.
// Numbers keep their text, read later as exact decimals.
#include "jsonschema/jsonschema_internal.h"

namespace sx {
namespace {

uint32_t name_hash(const char *s, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
    return h;
}

// Put member i of keys into the table of mask + 1 slots; false when a
// member of the same name is there already.
bool slot_in(uint32_t *slots, uint32_t mask, const jkey *keys, uint32_t i) {
    const jkey &k = keys[i];
    for (uint32_t h = name_hash(k.s, k.len) & mask;; h = (h + 1) & mask) {
        if (slots[h] == 0) {
            slots[h] = i + 1;
            return true;
        }
        const jkey &o = keys[slots[h] - 1];
        if (o.len == k.len && std::memcmp(o.s, k.s, k.len) == 0) return false;
    }
}

struct reader {
    ctx &c;
    const unsigned char *p, *begin, *end;
    size_t base;     // offset of begin among the translation's documents
    const char *uri; // of a document other than the root, for messages
    uint32_t depth = 0;

    [[noreturn]] void error(const unsigned char *at, const char *what) {
        const size_t off = static_cast<size_t>(at - begin);
        if (uri != nullptr) {
            c.fail_pointer = uri;
            fail(c, GM_E_SYNTAX, base + off, "invalid JSON: %s at byte %zu of %s", what, off, uri);
        }
        fail(c, GM_E_SYNTAX, base + off, "invalid JSON: %s at byte %zu", what, off);
    }
    void skip_ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
    }
    bool at(char ch) const { return p < end && *p == static_cast<unsigned char>(ch); }

    // One UTF-8 sequence from the text, well-formed: no overlong forms, no
    // surrogates, nothing past U+10FFFF.
    void utf8(text &out) {
        const size_t n = gm_text::utf8_length(p, static_cast<size_t>(end - p));
        if (n == 0) error(p, "invalid UTF-8");
        out.put(c.a, reinterpret_cast<const char *>(p), n);
        p += n;
    }

    unsigned hex4(const unsigned char *start) {
        unsigned v = 0;
        for (int i = 0; i < 4; i++, p++) {
            if (p >= end) error(start, "invalid escape");
            const int d = hex_digit(*p);
            if (d < 0) error(start, "invalid escape");
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    }

    static void put_cp(ctx &c, text &out, uint32_t cp) {
        unsigned char b[4];
        const int n = gm_text::utf8_encode(cp, b);
        out.put(c.a, reinterpret_cast<const char *>(b), static_cast<size_t>(n));
    }

    /* string -> '"' ( char | '\' escape )* '"' ; a lone surrogate escape has
     * no UTF-8 form and is refused */
    void string(const char **s, size_t *len) {
        const unsigned char *open = p;
        p++;
        text out;
        out.put(c.a, "", 0);
        for (;;) {
            if (p >= end) error(open, "unterminated string");
            unsigned ch = *p;
            if (ch == '"') {
                p++;
                break;
            }
            if (ch < 0x20) error(p, "control character in string");
            if (ch != '\\') {
                utf8(out);
                continue;
            }
            const unsigned char *esc = p;
            p++;
            if (p >= end) error(esc, "invalid escape");
            ch = *p++;
            const char *simple = nullptr;
            switch (ch) {
            case '"': simple = "\""; break;
            case '\\': simple = "\\"; break;
            case '/': simple = "/"; break;
            case 'b': simple = "\b"; break;
            case 'f': simple = "\f"; break;
            case 'n': simple = "\n"; break;
            case 'r': simple = "\r"; break;
            case 't': simple = "\t"; break;
            case 'u': break;
            default: error(esc, "invalid escape");
            }
            if (simple != nullptr) {
                out.put(c.a, simple, 1);
                continue;
            }
            uint32_t cp = hex4(esc);
            if (cp >= 0xDC00 && cp <= 0xDFFF) error(esc, "lone surrogate escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (end - p < 6 || p[0] != '\\' || p[1] != 'u') error(esc, "lone surrogate escape");
                p += 2;
                uint32_t lo = hex4(esc);
                if (lo < 0xDC00 || lo > 0xDFFF) error(esc, "lone surrogate escape");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            if (cp == 0) {
                out.put(c.a, "\0", 1);
            } else {
                put_cp(c, out, cp);
            }
        }
        *s = out.p;
        *len = out.n;
    }

    /* number -> '-'? ( '0' | [1-9] [0-9]* ) ( '.' [0-9]+ )? ( [eE] [+-]? [0-9]+ )? */
    void number(jv *v) {
        const unsigned char *s = p;
        if (at('-')) p++;
        if (at('0')) {
            p++;
        } else if (p < end && *p >= '1' && *p <= '9') {
            while (p < end && *p >= '0' && *p <= '9') p++;
        } else {
            error(s, "invalid number");
        }
        if (at('.')) {
            p++;
            if (!(p < end && *p >= '0' && *p <= '9')) error(s, "invalid number");
            while (p < end && *p >= '0' && *p <= '9') p++;
        }
        if (at('e') || at('E')) {
            p++;
            if (at('+') || at('-')) p++;
            if (!(p < end && *p >= '0' && *p <= '9')) error(s, "invalid number");
            while (p < end && *p >= '0' && *p <= '9') p++;
        }
        v->kind = J_NUM;
        v->s = c.a.dup(reinterpret_cast<const char *>(s), static_cast<size_t>(p - s));
        v->len = static_cast<size_t>(p - s);
    }

    void word(const char *w, jkind k, jv *v) {
        size_t n = std::strlen(w);
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, w, n) != 0)
            error(p, "unexpected character");
        p += n;
        v->kind = k;
    }

    /* value -> object | array | string | number | true | false | null */
    void value(jv *v) {
        skip_ws();
        v->offset = base + static_cast<size_t>(p - begin);
        if (p >= end) error(p, "unexpected end of text");
        switch (*p) {
        case '{': container(v, true); break;
        case '[': container(v, false); break;
        case '"':
            v->kind = J_STR;
            string(&v->s, &v->len);
            break;
        case 't': word("true", J_TRUE, v); break;
        case 'f': word("false", J_FALSE, v); break;
        case 'n': word("null", J_NULL, v); break;
        default: number(v); break;
        }
    }

    // Whether the last of keys differs from the others by name. Past
    // kLinearMembers the names go into the table, which doubles when half
    // full (the keys' array moves as it grows, so it is read afresh).
    bool unique_name(const vec<jkey> &keys, uint32_t *&slots, uint32_t &mask) {
        const uint32_t last = keys.n - 1;
        if (keys.n <= kLinearMembers) {
            for (uint32_t i = 0; i < last; i++)
                if (keys[i].len == keys[last].len &&
                    std::memcmp(keys[i].s, keys[last].s, keys[last].len) == 0)
                    return false;
            if (keys.n < kLinearMembers) return true;
        }
        if (slots == nullptr || keys.n * 2 > mask + 1) {
            const uint32_t cap = slots == nullptr ? 4 * kLinearMembers : (mask + 1) * 2;
            slots = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * cap));
            std::memset(slots, 0, sizeof(uint32_t) * cap);
            mask = cap - 1;
            for (uint32_t i = 0; i < last; i++) slot_in(slots, mask, keys.p, i);
        }
        return slot_in(slots, mask, keys.p, last);
    }

    /* object -> '{' ( string ':' value ( ',' string ':' value )* )? '}'
     * array  -> '[' ( value ( ',' value )* )? ']' */
    void container(jv *v, bool object) {
        if (++depth > c.opt.max_depth) error(p, "nesting too deep");
        v->kind = object ? J_OBJ : J_ARR;
        const char close = object ? '}' : ']';
        p++;
        vec<jv> kids;
        vec<jkey> keys;
        uint32_t *slots = nullptr, mask = 0;
        skip_ws();
        if (at(close)) {
            p++;
        } else {
            for (;;) {
                jv kid{};
                if (object) {
                    skip_ws();
                    if (!at('"')) error(p, "expected a member name");
                    jkey k{};
                    k.offset = base + static_cast<size_t>(p - begin);
                    string(&k.s, &k.len);
                    keys.push(c.a, k);
                    if (!unique_name(keys, slots, mask))
                        error(begin + (k.offset - base), "duplicate member name");
                    skip_ws();
                    if (!at(':')) error(p, "expected ':'");
                    p++;
                }
                value(&kid);
                kids.push(c.a, kid);
                skip_ws();
                if (at(',')) {
                    p++;
                    continue;
                }
                if (at(close)) {
                    p++;
                    break;
                }
                error(p, object ? "expected ',' or '}'" : "expected ',' or ']'");
            }
        }
        v->count = kids.n;
        v->kids = kids.p;
        v->keys = keys.p;
        v->slots = slots;
        v->mask = mask;
        // Each kid was filled in a local before it was copied here, so its own
        // kids learn their parent's final place now.
        for (uint32_t i = 0; i < kids.n; i++) {
            kids.p[i].parent = v;
            kids.p[i].index = i;
            for (uint32_t j = 0; j < kids.p[i].count; j++) kids.p[i].kids[j].parent = &kids.p[i];
        }
        depth--;
    }
};

} // namespace

const jv *read_json(ctx &c, const char *text, size_t len, size_t base, const char *uri) {
    reader r{c,
             reinterpret_cast<const unsigned char *>(text),
             reinterpret_cast<const unsigned char *>(text),
             reinterpret_cast<const unsigned char *>(text) + len,
             base,
             uri};
    jv *root = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    *root = jv{};
    r.value(root);
    r.skip_ws();
    if (r.p != r.end) r.error(r.p, "unexpected text after the value");
    for (uint32_t j = 0; j < root->count; j++) root->kids[j].parent = root;
    return root;
}

bool key_is(const jkey &k, const char *name) {
    size_t n = std::strlen(name);
    return k.len == n && std::memcmp(k.s, name, n) == 0;
}

const jv *member(const jv *obj, const char *name, size_t len) {
    if (obj == nullptr || obj->kind != J_OBJ) return nullptr;
    if (obj->slots != nullptr) {
        for (uint32_t h = name_hash(name, len) & obj->mask; obj->slots[h] != 0;
             h = (h + 1) & obj->mask) {
            const uint32_t i = obj->slots[h] - 1;
            if (obj->keys[i].len == len && std::memcmp(obj->keys[i].s, name, len) == 0)
                return &obj->kids[i];
        }
        return nullptr;
    }
    for (uint32_t i = 0; i < obj->count; i++)
        if (obj->keys[i].len == len && std::memcmp(obj->keys[i].s, name, len) == 0)
            return &obj->kids[i];
    return nullptr;
}

const jv *member(const jv *obj, const char *name) {
    return member(obj, name, std::strlen(name));
}

uint64_t json_hash(ctx &c, const jv *v) {
    auto mix = [](uint64_t h, uint64_t x) {
        h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return h * 0xBF58476D1CE4E5B9ull;
    };
    auto bytes = [](const char *s, size_t n) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < n; i++)
            h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
        return h;
    };
    uint64_t h = v->kind;
    switch (v->kind) {
    case J_NULL:
    case J_TRUE:
    case J_FALSE: return h;
    case J_STR: return mix(h, bytes(v->s, v->len));
    case J_NUM: {
        // by value where json_equal compares values, by text where it compares texts
        decimal d;
        if (!parse_decimal(c.a, v, &d)) return mix(h, bytes(v->s, v->len));
        return mix(mix(mix(h, d.neg), static_cast<uint64_t>(d.exp)), bytes(d.digits, d.ndigits));
    }
    case J_ARR:
        for (uint32_t i = 0; i < v->count; i++) h = mix(h, json_hash(c, &v->kids[i]));
        return h;
    case J_OBJ: {
        // members in any order: a sum of what each member mixes to
        uint64_t sum = 0;
        for (uint32_t i = 0; i < v->count; i++)
            sum += mix(bytes(v->keys[i].s, v->keys[i].len), json_hash(c, &v->kids[i]));
        return mix(h, sum);
    }
    }
    return h;
}

// JSON Schema's equality: numbers by value (1 equals 1.0), objects whatever
// their member order, strings byte for byte.
bool json_equal(ctx &c, const jv *a, const jv *b) {
    if (a->kind != b->kind) return false;
    switch (a->kind) {
    case J_NULL:
    case J_TRUE:
    case J_FALSE: return true;
    case J_STR: return a->len == b->len && std::memcmp(a->s, b->s, a->len) == 0;
    case J_NUM: {
        decimal x, y;
        if (parse_decimal(c.a, a, &x) && parse_decimal(c.a, b, &y)) return compare(x, y) == 0;
        return a->len == b->len && std::memcmp(a->s, b->s, a->len) == 0;
    }
    case J_ARR:
        if (a->count != b->count) return false;
        for (uint32_t i = 0; i < a->count; i++)
            if (!json_equal(c, &a->kids[i], &b->kids[i])) return false;
        return true;
    case J_OBJ:
        // names are unique in each, so as many members, each found in b, is the same set
        if (a->count != b->count) return false;
        for (uint32_t i = 0; i < a->count; i++) {
            const jv *other = member(b, a->keys[i].s, a->keys[i].len);
            if (other == nullptr || !json_equal(c, &a->kids[i], other)) return false;
        }
        return true;
    }
    return false;
}

} // namespace sx
