// The extended translator's grammar writer: the arena and its strings,
// errors with their JSON pointer, rule names, literals, counted repetition,
// UTF-8 byte sequences for sets of characters, and the shared JSON rules.
#include "base/alloc_internal.h"
#include "jsonschema/jsonschema_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace sx {

struct arena::block {
    block *next;
};

void *arena::alloc(size_t n) {
    n = (n + 15) & ~static_cast<size_t>(15);
    if (n > left) {
        size_t size = next_size;
        while (size < n + sizeof(block) + 16) size *= 2;
        if (spent != nullptr) {
            if (*spent + size > kMaxWorkBytes && owner != nullptr)
                fail(*owner, GM_E_TOO_LARGE, kNowhere,
                     "translation too large: more than %llu MB of working memory",
                     static_cast<unsigned long long>(kMaxWorkBytes >> 20));
            *spent += size;
        }
        block *b = static_cast<block *>(gr__mem_alloc(size));
        if (b == nullptr) {
            if (owner != nullptr) fail(*owner, GM_E_NOMEM, kNowhere, "out of memory");
            throw stop{};
        }
        b->next = head;
        head = b;
        cur = reinterpret_cast<char *>(b) + 16;
        left = size - 16;
        if (next_size < kArenaMaxBlock) next_size *= 2;
    }
    void *r = cur;
    cur += n;
    left -= n;
    return r;
}

char *arena::dup(const char *s, size_t n) {
    char *r = static_cast<char *>(alloc(n + 1));
    if (n) std::memcpy(r, s, n);
    r[n] = '\0';
    return r;
}

void arena::release() {
    while (head != nullptr) {
        block *n = head->next;
        gr__mem_release(head);
        head = n;
    }
    cur = nullptr;
    left = 0;
}

void text::put(arena &a, const char *s, size_t len) {
    if (n + len + 1 > cap) {
        size_t c = cap ? cap * 2 : 64;
        while (c < n + len + 1) c *= 2;
        char *q = static_cast<char *>(a.alloc(c));
        if (n) std::memcpy(q, p, n);
        p = q;
        cap = c;
    }
    if (len) std::memcpy(p + n, s, len);
    n += len;
    p[n] = '\0';
}

const char *text::c_str(arena &a) {
    if (p == nullptr) put(a, "", 0);
    return p;
}

// ---- errors ----

void fail(ctx &c, gm_code code, size_t offset, const char *fmt, ...) {
    if (c.err != nullptr && c.err->code == GM_OK) {
        va_list ap;
        va_start(ap, fmt);
        if (offset == kNowhere) {
            gm__error_vset(c.err, code, nullptr, 0, fmt, ap);
        } else {
            // placed in the text of the document the offset falls in
            const char *in = document_text(c, &offset);
            gm__error_vset(c.err, code, in, offset, fmt, ap);
        }
        va_end(ap);
    }
    throw stop{};
}

// RFC 6901: "~" as "~0", "/" as "~1", in a URI fragment; the root is "#".
// A NUL in a name is written "%00" and a "%" as "%25", as a fragment does.
// A node of another document has that document's URI before the '#'.
const char *pointer_of(ctx &c, const jv *node) {
    text t;
    if (const char *uri = document_of(c, node)) t.put(c.a, uri);
    t.put(c.a, "#");
    uint32_t depth = 0;
    for (const jv *v = node; v != nullptr && v->parent != nullptr; v = v->parent) depth++;
    const jv **chain = static_cast<const jv **>(c.a.alloc(sizeof(jv *) * (depth ? depth : 1)));
    uint32_t n = 0;
    for (const jv *v = node; v != nullptr && v->parent != nullptr; v = v->parent) chain[n++] = v;
    while (n-- > 0) {
        const jv *v = chain[n];
        t.put(c.a, "/");
        if (v->parent->kind == J_OBJ) {
            const jkey &k = v->parent->keys[v->index];
            for (size_t j = 0; j < k.len; j++) {
                switch (k.s[j]) {
                case '~': t.put(c.a, "~0"); break;
                case '/': t.put(c.a, "~1"); break;
                case '%': t.put(c.a, "%25"); break;
                case '\0': t.put(c.a, "%00"); break;
                default: t.put(c.a, k.s + j, 1);
                }
            }
        } else {
            char num[16];
            std::snprintf(num, sizeof num, "%u", v->index);
            t.put(c.a, num);
        }
    }
    return t.c_str(c.a);
}

// Where the keyword that a message opens with ("$ref" of "$ref cycle ...")
// stands in node; node's own offset when it has no such member.
static size_t keyword_offset(const jv *node, const char *what) {
    const size_t n = std::strcspn(what, " ");
    if (node->kind == J_OBJ)
        for (uint32_t i = 0; i < node->count; i++)
            if (node->keys[i].len == n && std::memcmp(node->keys[i].s, what, n) == 0)
                return node->keys[i].offset;
    return node->offset;
}

// A keyword's value for a message: a scalar as written (cut), a container
// by its brackets.
static void show_value(const jv *v, char *out, size_t cap) {
    switch (v->kind) {
    case J_NULL: std::snprintf(out, cap, "null"); break;
    case J_TRUE: std::snprintf(out, cap, "true"); break;
    case J_FALSE: std::snprintf(out, cap, "false"); break;
    case J_NUM:
        std::snprintf(out, cap, "%.*s", static_cast<int>(v->len < 24 ? v->len : 24), v->s);
        break;
    case J_STR: {
        size_t n = v->len < 24 ? v->len : 24;
        if (const void *nul = std::memchr(v->s, '\0', n))
            n = static_cast<size_t>(static_cast<const char *>(nul) - v->s);
        std::snprintf(out, cap, "\"%.*s%s\"", static_cast<int>(n), v->s, n < v->len ? "..." : "");
        break;
    }
    case J_ARR: std::snprintf(out, cap, v->count ? "[...]" : "[]"); break;
    case J_OBJ: std::snprintf(out, cap, v->count ? "{...}" : "{}"); break;
    }
}

void unsupported(ctx &c, const jv *node, const char *keyword, const char *hint) {
    const jv *value = node->kind == J_OBJ ? member(node, keyword) : nullptr;
    if (approximating(c) && value != nullptr && droppable(keyword) &&
        !is_dropped(c, node, keyword) && c.ndropped < kMaxRestarts &&
        std::strlen(keyword) < sizeof c.restart.keyword) {
        // start again without it (the caller notes the widening then)
        c.restart.offset = node->offset;
        std::snprintf(c.restart.keyword, sizeof c.restart.keyword, "%s", keyword);
        c.want_restart = true;
        throw stop{};
    }
    if (hint == nullptr && !approximating(c) && value != nullptr && droppable(keyword))
        hint = "option approximate drops it";
    char limit[72];
    if (approximating(c) && c.ndropped >= kMaxRestarts) {
        std::snprintf(limit, sizeof limit, "too many keywords to drop (limit is %u)", kMaxRestarts);
        hint = limit;
    }
    const char *where = pointer_of(c, node);
    char shown[40] = "";
    if (value != nullptr) show_value(value, shown, sizeof shown);
    c.fail_pointer = where;
    fail(c, GM_E_UNSUPPORTED, keyword_offset(node, keyword),
         "unsupported schema: %s%s%s%s at %s%s%s", keyword, shown[0] ? " (" : "", shown,
         shown[0] ? ")" : "", where, hint ? "; " : "", hint ? hint : "");
}

void unsupported(ctx &c, const jv *node, const char *keyword) {
    unsupported(c, node, keyword, nullptr);
}

void invalid(ctx &c, const jv *node, const char *what, const char *hint) {
    const char *where = pointer_of(c, node);
    c.fail_pointer = where;
    fail(c, GM_E_SCHEMA, keyword_offset(node, what), "invalid schema: %s at %s%s%s", what, where,
         hint ? "; " : "", hint ? hint : "");
}

void invalid(ctx &c, const jv *node, const char *what) {
    invalid(c, node, what, nullptr);
}

// ---- names and rules ----

static uint64_t hash_bytes(const char *s, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
    return h;
}

static bool name_taken(ctx &c, const char *name) {
    if (c.names_cap == 0) return false;
    uint32_t i = static_cast<uint32_t>(hash_bytes(name, std::strlen(name))) & (c.names_cap - 1);
    while (c.names[i] != nullptr) {
        if (std::strcmp(c.names[i], name) == 0) return true;
        i = (i + 1) & (c.names_cap - 1);
    }
    return false;
}

static void name_insert(ctx &c, const char *name) {
    if ((c.names_n + 1) * 2 > c.names_cap) {
        uint32_t cap = c.names_cap ? c.names_cap * 2 : 256;
        const char **t = static_cast<const char **>(c.a.alloc(sizeof(char *) * cap));
        std::memset(static_cast<void *>(t), 0, sizeof(char *) * cap);
        for (uint32_t j = 0; j < c.names_cap; j++) {
            if (c.names[j] == nullptr) continue;
            uint32_t i =
                static_cast<uint32_t>(hash_bytes(c.names[j], std::strlen(c.names[j]))) & (cap - 1);
            while (t[i] != nullptr) i = (i + 1) & (cap - 1);
            t[i] = c.names[j];
        }
        c.names = t;
        c.names_cap = cap;
    }
    uint32_t i = static_cast<uint32_t>(hash_bytes(name, std::strlen(name))) & (c.names_cap - 1);
    while (c.names[i] != nullptr) i = (i + 1) & (c.names_cap - 1);
    c.names[i] = name;
    c.names_n++;
}

// The suffix from which the names of base are tried (2: the base itself first).
static unsigned *base_suffix(ctx &c, const char *base, size_t n) {
    if ((c.suffixes_n + 1) * 2 > c.suffixes_cap) {
        uint32_t cap = c.suffixes_cap ? c.suffixes_cap * 2 : 64;
        name_suffix *t = static_cast<name_suffix *>(c.a.alloc(sizeof(name_suffix) * cap));
        std::memset(static_cast<void *>(t), 0, sizeof(name_suffix) * cap);
        for (uint32_t j = 0; j < c.suffixes_cap; j++) {
            if (c.suffixes[j].base == nullptr) continue;
            uint32_t i = static_cast<uint32_t>(c.suffixes[j].hash) & (cap - 1);
            while (t[i].base != nullptr) i = (i + 1) & (cap - 1);
            t[i] = c.suffixes[j];
        }
        c.suffixes = t;
        c.suffixes_cap = cap;
    }
    const uint64_t h = hash_bytes(base, n);
    uint32_t i = static_cast<uint32_t>(h) & (c.suffixes_cap - 1);
    for (; c.suffixes[i].base != nullptr; i = (i + 1) & (c.suffixes_cap - 1))
        if (c.suffixes[i].hash == h && std::strcmp(c.suffixes[i].base, base) == 0)
            return &c.suffixes[i].next;
    c.suffixes[i] = name_suffix{c.a.dup(base, n), h, 2};
    c.suffixes_n++;
    return &c.suffixes[i].next;
}

bool reserve_name(ctx &c, const char *name) {
    if (name_taken(c, name)) return false;
    name_insert(c, c.a.dup(name, std::strlen(name)));
    return true;
}

// Names keep letters, digits and '-', at most 40 of them; '_' is left to the
// names of repetition rules, so a schema's names never meet those.
const char *new_name(ctx &c, const char *hint) {
    char base[48];
    size_t n = 0;
    for (const char *s = hint; *s && n < 40; s++) {
        char ch = *s;
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!ok) ch = '-';
        if (ch == '-' && (n == 0 || base[n - 1] == '-')) continue;
        base[n++] = ch;
    }
    while (n > 0 && base[n - 1] == '-') n--;
    if (n == 0) {
        std::memcpy(base, "node", 4);
        n = 4;
    }
    base[n] = '\0';
    char cand[64];
    std::snprintf(cand, sizeof cand, "%s", base);
    unsigned *next = base_suffix(c, base, n);
    if (*next > 2) std::snprintf(cand, sizeof cand, "%s-%u", base, *next);
    for (unsigned k = *next; name_taken(c, cand); k++) {
        std::snprintf(cand, sizeof cand, "%s-%u", base, k);
        *next = k;
    }
    const char *name = c.a.dup(cand, std::strlen(cand));
    name_insert(c, name);
    return name;
}

// Appends body with every run of spaces outside literals and classes made
// one, and none at the ends: the pieces are joined loosely, the rule reads
// tidily.
static void put_tidy(ctx &c, text &out, const text &body) {
    char quote = 0;
    bool space = false, any = false;
    for (size_t i = 0; i < body.n; i++) {
        char ch = body.p[i];
        if (quote == 0 && ch == ' ') {
            space = true;
            continue;
        }
        if (space && any) out.put(c.a, " ", 1);
        space = false;
        any = true;
        out.put(c.a, &ch, 1);
        if (quote != 0) {
            if (ch == '\\' && i + 1 < body.n) {
                out.put(c.a, &body.p[++i], 1);
            } else if ((quote == '"' && ch == '"') || (quote == '[' && ch == ']')) {
                quote = 0;
            }
        } else if (ch == '"' || ch == '[') {
            quote = ch;
        }
    }
}

void add_rule(ctx &c, const char *name, const text &body) {
    if (++c.nrules > c.opt.max_rules)
        fail(c, GM_E_TOO_LARGE, kNowhere, "grammar too large: more than %u rules", c.opt.max_rules);
    c.rules.put(c.a, name);
    c.rules.put(c.a, " ::= ");
    put_tidy(c, c.rules, body);
    c.rules.put(c.a, "\n");
    if (c.rules.n + 1 > c.opt.max_text)
        fail(c, GM_E_TOO_LARGE, kNowhere, "grammar too large: more than %zu bytes", c.opt.max_text);
}

// A name given to a fixed rule of ours; marks it reserved on first use.
static const char *fixed(ctx &c, bool &flag, const char *name) {
    if (!flag) {
        flag = true;
        if (!name_taken(c, name)) name_insert(c, name);
    }
    return name;
}

const char *W(ctx &c) {
    if (c.opt.whitespace == SX_WS_NONE) return " ";
    fixed(c, c.need_ws, "ws");
    return " ws ";
}

bool pretty(const ctx &c) {
    return c.opt.whitespace == SX_WS_PRETTY;
}

// A line break and the indent of a level, as a literal.
static const char *newline(ctx &c, uint32_t level) {
    text raw;
    raw.put(c.a, "\n");
    for (uint32_t i = 0; i < level * c.opt.indent; i++) raw.put(c.a, " ");
    text lit;
    lit.put(c.a, " ");
    put_literal(c, lit, raw.p, raw.n);
    lit.put(c.a, " ");
    return lit.c_str(c.a);
}

layout layout_of(ctx &c) {
    if (!pretty(c)) {
        const char *w = W(c);
        return layout{w, " ", w, w, " ", w, w};
    }
    const char *inner = newline(c, c.level + 1);
    return layout{" ", inner, " ", inner, newline(c, c.level), " ", " \" \" "};
}

// ---- literals ----

void put_literal(ctx &, text &t, const char *s, size_t n);

void put_literal(ctx &c, text &t, const char *s, size_t n) {
    t.put(c.a, "\"");
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char esc[8];
        if (b == '"' || b == '\\') {
            esc[0] = '\\';
            esc[1] = static_cast<char>(b);
            t.put(c.a, esc, 2);
        } else if (b >= 0x20 && b < 0x7F) {
            t.put(c.a, reinterpret_cast<const char *>(&s[i]), 1);
        } else {
            std::snprintf(esc, sizeof esc, "\\x%02x", b);
            t.put(c.a, esc);
        }
    }
    t.put(c.a, "\"");
}

// The minimal JSON escapes: quote, backslash, and the controls (short forms
// where JSON has them, \u00xx otherwise). Everything else stays raw.
static void json_escape(ctx &c, text &out, const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        const char *e = nullptr;
        switch (b) {
        case '"': e = "\\\""; break;
        case '\\': e = "\\\\"; break;
        case '\b': e = "\\b"; break;
        case '\f': e = "\\f"; break;
        case '\n': e = "\\n"; break;
        case '\r': e = "\\r"; break;
        case '\t': e = "\\t"; break;
        default: break;
        }
        if (e != nullptr) {
            out.put(c.a, e);
        } else if (b < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", b);
            out.put(c.a, u);
        } else {
            out.put(c.a, &s[i], 1);
        }
    }
}

void put_string_literal(ctx &c, text &t, const char *s, size_t n) {
    text enc;
    enc.put(c.a, "\"");
    json_escape(c, enc, s, n);
    enc.put(c.a, "\"");
    put_literal(c, t, enc.p, enc.n);
}

// The canonical text of v in the layout: tokens with the separators of
// their container's level between them.
static void value_tokens(ctx &c, text &t, const jv *v) {
    auto tok = [&](const char *lit) { put_literal(c, t, lit, std::strlen(lit)); };
    switch (v->kind) {
    case J_NULL: tok("null"); break;
    case J_TRUE: tok("true"); break;
    case J_FALSE: tok("false"); break;
    case J_NUM: {
        decimal d;
        if (!parse_decimal(c.a, v, &d)) unsupported(c, v, "number out of range");
        text num;
        put_decimal_json(c.a, num, d);
        tok(num.c_str(c.a));
        break;
    }
    case J_STR: put_string_literal(c, t, v->s, v->len); break;
    case J_ARR:
    case J_OBJ: {
        const bool obj = v->kind == J_OBJ;
        layout l = layout_of(c);
        tok(obj ? "{" : "[");
        t.put(c.a, l.A);
        if (v->count > 0) t.put(c.a, l.B);
        c.level++;
        for (uint32_t i = 0; i < v->count; i++) {
            if (i) {
                t.put(c.a, l.C);
                tok(",");
                t.put(c.a, l.D);
            }
            if (obj) {
                put_string_literal(c, t, v->keys[i].s, v->keys[i].len);
                t.put(c.a, l.K1);
                tok(":");
                t.put(c.a, l.K2);
            }
            value_tokens(c, t, &v->kids[i]);
        }
        c.level--;
        if (v->count > 0) {
            t.put(c.a, l.C);
            t.put(c.a, l.E);
        }
        tok(obj ? "}" : "]");
        break;
    }
    }
}

void put_value_literal(ctx &c, text &t, const jv *v) {
    value_tokens(c, t, v);
}

// ---- counted repetition ----

// Units written out inline up to this count; past it, rules that double, so
// a bound of n costs about 2 log2 n rules instead of n.
constexpr uint32_t kInlineRepeat = 4;
// From this count on, repetition is written in base 16 instead of base 2. A
// matcher keeps one parse alive per digit of the bound that the count has
// not passed yet, each as deep as the digits below it, so a bound of a
// million in base 2 had it carry some twenty parses twenty frames deep per
// item (an array of 100,000 items took seconds to check where it took
// milliseconds unbounded); in base 16 there are five of five. Below it the
// base-2 rules stay: they are shorter, and whitespace runs and string
// lengths use them.
constexpr uint32_t kRadixRepeat = 256;

static const char *exact_rule(ctx &c, const char *unit, uint32_t n);

static void put_exact(ctx &c, text &t, const char *unit, uint32_t n) {
    if (n <= kInlineRepeat) {
        for (uint32_t i = 0; i < n; i++) {
            if (i) t.put(c.a, " ");
            t.put(c.a, unit);
        }
        return;
    }
    t.put(c.a, exact_rule(c, unit, n));
}

static const char *rep_name(ctx &c, const char *unit, const char *kind, uint32_t n, bool *made) {
    char nm[96];
    std::snprintf(nm, sizeof nm, "%s_%s%u", unit, kind, n);
    if (name_taken(c, nm)) {
        *made = false;
        return c.a.dup(nm, std::strlen(nm));
    }
    *made = true;
    const char *name = c.a.dup(nm, std::strlen(nm));
    name_insert(c, name);
    return name;
}

/* unit_xN -> unit_x(N/2) unit_x(N/2) unit?                 below kRadixRepeat
 * unit_xN -> unit_x(N/16) ... 16 times ... unit_x(N%16)      from it on */
static const char *exact_rule(ctx &c, const char *unit, uint32_t n) {
    bool made;
    const char *name = rep_name(c, unit, "x", n, &made);
    if (!made) return name;
    text body;
    const uint32_t base = n >= kRadixRepeat ? 16 : 2;
    for (uint32_t i = 0; i < base; i++) {
        if (i) body.put(c.a, " ");
        put_exact(c, body, unit, n / base);
    }
    if (n % base) {
        body.put(c.a, " ");
        put_exact(c, body, unit, n % base);
    }
    add_rule(c, name, body);
    return name;
}

static void put_upto(ctx &c, text &t, const char *unit, uint32_t n);

/* at most n units, n >= kRadixRepeat, in base 16: with B the largest power
 * of 16 <= n, d = n / B and r = n % B,
 *   unit_uptoN -> X0 , Xj -> unit_xB ( Xj+1 ) | unit_upto(B-1) for j < d ,
 *   Xd -> unit_upto(r)
 * one parse for each count: j blocks of B, then fewer than B, or d of them
 * and at most r */
static void put_upto_radix(ctx &c, text &t, const char *unit, uint32_t n) {
    uint32_t b = 16;
    while (b <= n / 16) b *= 16;
    const uint32_t d = n / b;
    text below; // unit_upto(B-1)
    put_upto(c, below, unit, b - 1);
    text x; // Xd, then each Xj in turn
    put_upto(c, x, unit, n % b);
    for (uint32_t j = d; j-- > 0;) {
        text outer;
        put_exact(c, outer, unit, b);
        if (x.n) outer.cat(c.a, " ( ", x, " )");
        outer.cat(c.a, " | ", below);
        x = outer;
    }
    t.put(c.a, x);
}

/* at most n units, one parse for each count:
 * unit_uptoN -> unit_xB unit_upto(N-B) | unit_upto(B-1) , B the largest power
 * of two <= N */
static void put_upto(ctx &c, text &t, const char *unit, uint32_t n) {
    if (n == 0) return;
    if (n <= kInlineRepeat) {
        for (uint32_t i = 0; i < n; i++) {
            t.cat(c.a, "( ", unit, " ");
        }
        for (uint32_t i = 0; i < n; i++) t.put(c.a, i + 1 < n ? ")? " : ")?");
        return;
    }
    bool made;
    const char *name = rep_name(c, unit, "upto", n, &made);
    t.put(c.a, name);
    if (!made) return;
    text body;
    if (n >= kRadixRepeat) {
        put_upto_radix(c, body, unit, n);
        add_rule(c, name, body);
        return;
    }
    uint32_t b = 1;
    while (b <= n / 2) b *= 2;
    if (n == 2 * b - 1) {
        body.put(c.a, "( ");
        put_exact(c, body, unit, b);
        body.put(c.a, " )? ");
        put_upto(c, body, unit, b - 1);
    } else {
        put_exact(c, body, unit, b);
        body.put(c.a, " ");
        put_upto(c, body, unit, n - b);
        body.put(c.a, " | ");
        put_upto(c, body, unit, b - 1);
    }
    add_rule(c, name, body);
}

void put_repeat(ctx &c, text &t, const char *unit, uint32_t min, uint32_t max) {
    size_t start = t.n;
    put_exact(c, t, unit, min);
    if (max == UINT32_MAX) {
        if (t.n > start) t.put(c.a, " ");
        t.put(c.a, unit);
        t.put(c.a, "*");
    } else if (max > min) {
        if (t.n > start) t.put(c.a, " ");
        put_upto(c, t, unit, max - min);
    }
    if (t.n == start) t.put(c.a, "\"\"");
}

// ---- sets of characters ----

void cps_add(ctx &c, cpset &s, uint32_t lo, uint32_t hi) {
    if (lo <= hi) s.push(c.a, cp_range{lo, hi});
}

cpset cps_normal(ctx &c, const cpset &s) {
    cpset sorted;
    for (const cp_range &r : s) sorted.push(c.a, r);
    // property escapes bring hundreds of ranges, a class several of them
    std::sort(sorted.begin(), sorted.end(),
              [](const cp_range &x, const cp_range &y) { return x.lo < y.lo; });
    cpset out;
    for (const cp_range &r0 : sorted) {
        // surrogates are no characters: split them out
        cp_range parts2[2] = {r0, {1, 0}};
        if (r0.lo <= 0xDFFF && r0.hi >= 0xD800) {
            parts2[0] = {r0.lo, 0xD7FF};
            parts2[1] = {0xE000, r0.hi};
            if (r0.lo >= 0xD800) parts2[0] = {1, 0};
            if (r0.hi <= 0xDFFF) parts2[1] = {1, 0};
        }
        for (const cp_range &r : parts2) {
            if (r.lo > r.hi || r.lo > 0x10FFFF) continue;
            cp_range q{r.lo, r.hi > 0x10FFFF ? 0x10FFFF : r.hi};
            if (out.n > 0 && q.lo <= out[out.n - 1].hi + 1) {
                if (q.hi > out[out.n - 1].hi) out[out.n - 1].hi = q.hi;
            } else {
                out.push(c.a, q);
            }
        }
    }
    return out;
}

cpset cps_complement(ctx &c, const cpset &s) {
    cpset n = cps_normal(c, s);
    cpset out;
    uint32_t next = 0;
    for (const cp_range &r : n) {
        if (r.lo > next) cps_add(c, out, next, r.lo - 1);
        next = r.hi + 1;
    }
    if (next <= 0x10FFFF) cps_add(c, out, next, 0x10FFFF);
    return cps_normal(c, out);
}

// The UTF-8 forms of a run of code points: byte k in lo[k]..hi[k], k < n.
struct utf8_piece {
    unsigned char lo[4], hi[4];
    int n;
};

// The pieces of code points lo..hi whose UTF-8 forms have the same length,
// split where the lead bytes differ, in order.
static void utf8_pieces(ctx &c, vec<utf8_piece> &out, uint32_t lo, uint32_t hi) {
    utf8_piece p;
    unsigned char b[4];
    p.n = gm_text::utf8_encode(lo, p.lo);
    gm_text::utf8_encode(hi, b);
    // the first byte where they differ; bytes after it must span whole
    // continuation ranges for a single piece
    int i = 0;
    while (i < p.n && p.lo[i] == b[i]) i++;
    bool tail_full = true;
    for (int k = i + 1; k < p.n; k++)
        if (p.lo[k] != 0x80 || b[k] != 0xBF) tail_full = false;
    if (i == p.n || tail_full) {
        for (int k = 0; k < p.n; k++) {
            p.hi[k] = k <= i ? b[k] : 0xBF;
            if (k > i) p.lo[k] = 0x80;
        }
        out.push(c.a, p);
        return;
    }
    // split at the block boundary of byte i+1 onward: lo's block, hi's block
    uint32_t span = 1u << (6 * (p.n - 1 - i)); // code points per value of byte i
    uint32_t lo_end = (lo / span) * span + span - 1;
    uint32_t hi_start = (hi / span) * span;
    utf8_pieces(c, out, lo, lo_end);
    if (lo_end + 1 <= hi_start - 1) utf8_pieces(c, out, lo_end + 1, hi_start - 1);
    utf8_pieces(c, out, hi_start, hi);
}

// The alternatives for pieces p[b..e), alike in their bytes before d, from
// byte d on: pieces with the same range at d share it, and the ranges whose
// rests read alike are one class, so that a set of hundreds of ranges (a
// property escape's) is written as a small tree of lead bytes. Returns the
// number of alternatives written.
static uint32_t put_pieces(ctx &c, text &t, const utf8_piece *p, uint32_t b, uint32_t e, int d) {
    struct alt {
        text ranges, rest;
    };
    vec<alt> alts;
    for (uint32_t g = b; g < e;) {
        uint32_t h = g + 1;
        while (h < e && p[h].lo[d] == p[g].lo[d] && p[h].hi[d] == p[g].hi[d]) h++;
        text rest;
        if (d < 3 && d + 1 < p[g].n) {
            text inner;
            if (put_pieces(c, inner, p, g, h, d + 1) > 1)
                rest.cat(c.a, "( ", inner, " )");
            else
                rest.put(c.a, inner);
        }
        alt *same = nullptr;
        for (alt &x : alts)
            if (x.rest.n == rest.n && (rest.n == 0 || std::memcmp(x.rest.p, rest.p, rest.n) == 0))
                same = &x;
        if (same == nullptr) {
            alts.push(c.a, alt{{}, rest});
            same = &alts[alts.n - 1];
        }
        char r[16];
        if (p[g].lo[d] == p[g].hi[d])
            std::snprintf(r, sizeof r, "\\x%02x", p[g].lo[d]);
        else
            std::snprintf(r, sizeof r, "\\x%02x-\\x%02x", p[g].lo[d], p[g].hi[d]);
        same->ranges.put(c.a, r);
        g = h;
    }
    for (uint32_t k = 0; k < alts.n; k++) {
        t.cat(c.a, k ? " | [" : "[", alts[k].ranges, "]");
        if (alts[k].rest.n) t.cat(c.a, " ", alts[k].rest);
    }
    return alts.n;
}

static uint32_t named_slot(const ctx &c, uint64_t h, const char *key, size_t n) {
    uint32_t k = static_cast<uint32_t>(h) & (c.classes_cap - 1);
    for (; c.classes[k].name != nullptr; k = (k + 1) & (c.classes_cap - 1))
        if (c.classes[k].hash == h && c.classes[k].len == n &&
            std::memcmp(c.classes[k].body, key, n) == 0)
            break;
    return k;
}

const char *named_text(ctx &c, const char *key, size_t n) {
    if (c.classes_cap == 0) return nullptr;
    return c.classes[named_slot(c, hash_bytes(key, n), key, n)].name;
}

void keep_named(ctx &c, const char *key, size_t n, const char *name) {
    if ((c.classes_n + 1) * 2 > c.classes_cap) {
        uint32_t cap = c.classes_cap ? c.classes_cap * 2 : 16;
        class_rule *slots = static_cast<class_rule *>(c.a.alloc(sizeof(class_rule) * cap));
        std::memset(static_cast<void *>(slots), 0, sizeof(class_rule) * cap);
        for (uint32_t i = 0; i < c.classes_cap; i++) {
            if (c.classes[i].name == nullptr) continue;
            uint32_t k = static_cast<uint32_t>(c.classes[i].hash) & (cap - 1);
            while (slots[k].name != nullptr) k = (k + 1) & (cap - 1);
            slots[k] = c.classes[i];
        }
        c.classes = slots;
        c.classes_cap = cap;
    }
    const uint64_t h = hash_bytes(key, n);
    c.classes[named_slot(c, h, key, n)] = class_rule{h, c.a.dup(key, n), n, name};
    c.classes_n++;
}

// The rule of the alternatives alts, written the first time they stand.
static const char *named_class(ctx &c, const text &alts) {
    if (const char *name = named_text(c, alts.p, alts.n)) return name;
    const char *name = new_name(c, "class");
    add_rule(c, name, alts);
    keep_named(c, alts.p, alts.n, name);
    return name;
}

// One ASCII member of a class: printable ones as themselves (escaped where the
// class notation gives them a meaning), the rest in hexadecimal.
static void put_class_member(ctx &c, text &t, uint32_t b) {
    char s[8];
    if (b == ']' || b == '\\' || b == '^' || b == '-')
        std::snprintf(s, sizeof s, "\\%c", static_cast<char>(b));
    else if (b > 0x20 && b < 0x7F)
        std::snprintf(s, sizeof s, "%c", static_cast<char>(b));
    else
        std::snprintf(s, sizeof s, "\\x%02x", b);
    t.put(c.a, s);
}

void put_cpset(ctx &c, text &t, const cpset &s0) {
    cpset s = cps_normal(c, s0);
    if (s.n == 0) {
        t.put(c.a, "[]");
        return;
    }
    // Controls, the quote and the backslash are written in their escapes,
    // other ASCII as one class, the rest as UTF-8 pieces.
    // The parts of a class that holds all escapes or all characters past ASCII are named by
    // short keys once written, so that the next such class does not spell them again.
    auto covers = [&](uint32_t lo, uint32_t hi) {
        for (const cp_range &r : s)
            if (r.lo <= lo && hi <= r.hi) return true;
        return false;
    };
    static const char kAllEscapes[] = "\x02escapes", kAllMultibyte[] = "\x02multibyte";
    const bool all_escapes = covers(0, 0x1F) && covers('"', '"') && covers('\\', '\\');
    const bool all_multibyte = covers(0x80, 0xD7FF) && covers(0xE000, 0x10FFFF);
    const char *escapes_rule =
        all_escapes ? named_text(c, kAllEscapes, sizeof kAllEscapes - 1) : nullptr;
    const char *multibyte_rule =
        all_multibyte ? named_text(c, kAllMultibyte, sizeof kAllMultibyte - 1) : nullptr;
    text escapes, cls, multibyte;
    for (const cp_range &r : s) {
        for (uint32_t cp = r.lo; cp <= r.hi && cp < 0x80 && !escapes_rule; cp++) {
            if (cp < 0x20 || cp == '"' || cp == '\\') {
                text enc;
                char ch = static_cast<char>(cp);
                json_escape(c, enc, &ch, 1);
                if (escapes.n) escapes.put(c.a, " | ");
                put_literal(c, escapes, enc.p, enc.n);
            }
        }
        // raw ASCII pieces
        uint32_t lo = r.lo, hi = r.hi < 0x7F ? r.hi : 0x7F;
        for (uint32_t a = lo; a <= hi;) {
            if (a < 0x20 || a == '"' || a == '\\') {
                a++;
                continue;
            }
            uint32_t b = a;
            while (b + 1 <= hi && !(b + 1 == '"' || b + 1 == '\\')) b++;
            put_class_member(c, cls, a);
            if (b > a) {
                if (b > a + 1) cls.put(c.a, "-");
                put_class_member(c, cls, b);
            }
            a = b + 1;
        }
    }
    static const uint32_t kLen[4][2] = {
        {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}, {0, 0}};
    vec<utf8_piece> pieces;
    for (const cp_range &r : s) {
        for (int k = 0; k < 3 && !multibyte_rule; k++) {
            uint32_t lo = r.lo > kLen[k][0] ? r.lo : kLen[k][0];
            uint32_t hi = r.hi < kLen[k][1] ? r.hi : kLen[k][1];
            if (lo <= hi) utf8_pieces(c, pieces, lo, hi);
        }
    }
    if (pieces.n) put_pieces(c, multibyte, pieces.p, 0, pieces.n, 0);
    // the escapes and the other characters stand whole in most classes (every node of a
    // trie of declared keys takes all but a few characters): written once as rules
    text alts;
    // the part p (or the rule already written for it), and its rule when it has one
    auto part = [&](const text &p, const char *rule) -> const char * {
        if (p.n == 0 && !rule) return nullptr;
        if (alts.n) alts.put(c.a, " | ");
        if (!rule && p.n <= kClassPartBytes) {
            alts.put(c.a, p);
            return nullptr;
        }
        if (!rule) rule = named_class(c, p);
        alts.put(c.a, rule);
        return rule;
    };
    const char *e = part(escapes, escapes_rule);
    if (all_escapes && !escapes_rule) keep_named(c, kAllEscapes, sizeof kAllEscapes - 1, e);
    if (cls.n) {
        text bracket;
        bracket.cat(c.a, "[", cls, "]");
        part(bracket, nullptr);
    }
    const char *m = part(multibyte, multibyte_rule);
    if (all_multibyte && !multibyte_rule) keep_named(c, kAllMultibyte, sizeof kAllMultibyte - 1, m);
    if (alts.n <= kClassRuleBytes) {
        t.cat(c.a, "( ", alts, " )");
        return;
    }
    // a large class (a property escape's), written once as a rule and named
    // wherever it stands
    t.put(c.a, named_class(c, alts));
}

// ---- the shared rules ----

const char *rule_value(ctx &c) {
    rule_str(c);
    rule_num(c);
    if (pretty(c)) {
        // one any-value rule per level: value_0, value_1, ...
        if (c.level > SX_PRETTY_MAX_LEVEL) return "[]";
        c.value_levels |= 1u << c.level;
        char n[24];
        std::snprintf(n, sizeof n, "value_%u", c.level);
        reserve_name(c, n);
        return c.a.dup(n, std::strlen(n));
    }
    return fixed(c, c.need_value, "value");
}
const char *rule_str(ctx &c) {
    rule_char(c);
    return fixed(c, c.need_str, "str");
}
const char *rule_char(ctx &c) {
    return fixed(c, c.need_char, "char");
}
const char *rule_num(ctx &c) {
    return fixed(c, c.need_num, "num");
}
const char *rule_int(ctx &c) {
    return fixed(c, c.need_int, "int");
}
const char *rule_kchar(ctx &c) {
    return fixed(c, c.need_kchar, "kchar");
}

} // namespace sx
