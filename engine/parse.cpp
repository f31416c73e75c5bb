// The engine's GBNF parser: one forward pass over a length-delimited text in the notation of
// gr_parse, with its messages, that numbers rules as gr_parse does and appends each alternative
// to the builder as soon as it is finished. Unlike gr_parse it has no rule cap, keeps names in
// full and places every error at a byte offset.
#include "engine/build_internal.h"
#include "base/text_internal.h"

#include <cstdarg>
#include <cstdio>

namespace gm {
namespace {

bool is_ident_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

uint32_t hash_bytes(const void *p, size_t n) {
    const unsigned char *s = static_cast<const unsigned char *>(p);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ s[i]) * 16777619u;
    return h;
}

// A byte set hashed a word at a time.
uint32_t hash_set(const set32 &s) {
    uint64_t w[4];
    std::memcpy(w, s.b, 32);
    uint64_t h = 0x9e3779b97f4a7c15u;
    for (uint64_t x : w) {
        h = (h ^ x) * 0xff51afd7ed558ccdu;
        h ^= h >> 29; // a product's low bits see only the low bits of its factors
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// The parser's cursor over the builder's text.
struct cursor {
    builder &b;
    size_t i;

    bool end() const { return i >= b.len; }
    unsigned char at(size_t k) const { return b.text[k]; }
    unsigned char cur() const { return at(i); }
};

// A byte quoted in a message: itself, as gr_parse writes it, but a NUL (which gr_parse never
// sees) would end the message, so it is spelled out.
int fail_byte(builder &b, size_t offset, const char *before) {
    unsigned char c = static_cast<unsigned char>(b.text[offset]);
    if (c == 0) return fail(b, GM_E_SYNTAX, offset, "%s'\\x00'", before);
    return fail(b, GM_E_SYNTAX, offset, "%s'%c'", before, c);
}

int too_large(builder &b, size_t offset) {
    return fail(b, GM_E_TOO_LARGE, offset, "grammar is too large");
}

int no_memory(builder &b, size_t offset) {
    return fail(b, GM_E_NOMEM, offset, "out of memory");
}

/* gap -> { whitespace | '#' { any byte but line feed } } */
void skip_gap(cursor &c) {
    while (!c.end()) {
        if (is_space(c.cur())) {
            c.i++;
        } else if (c.cur() == '#') {
            while (!c.end() && c.cur() != '\n') c.i++;
        } else {
            break;
        }
    }
}

/* identifier -> { A-Z | a-z | 0-9 | '_' | '-' }, maximal */
size_t ident_len(const cursor &c, size_t from) {
    size_t k = from;
    while (k < c.b.len && is_ident_char(c.at(k))) k++;
    return k - from;
}

// Whether a gap and "::=" follow offset `from`; *at receives where "::=" is or would be.
bool defines_after(const cursor &c, size_t from, size_t *at) {
    cursor look{c.b, from};
    skip_gap(look);
    *at = look.i;
    return look.i + 3 <= c.b.len && c.at(look.i) == ':' && c.at(look.i + 1) == ':' &&
           c.at(look.i + 2) == '=';
}

// Room for one more element of the program under max_bytes.
bool fits(builder &b) {
    return estimate(b) <= b.opt.max_bytes;
}

// A new rule record; -1 (with the error filled) when it would not fit or memory runs out.
int new_rule(builder &b, uint32_t name, uint32_t name_len, size_t offset) {
    if (b.rules.n >= (1u << 30) || !fits(b)) return too_large(b, offset);
    brule r{name, name_len, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset), 0};
    if (!b.rules.push(r)) return no_memory(b, offset);
    b.names_bytes += name_len;
    return static_cast<int>(b.rules.n - 1);
}

// Rebuild an open-addressing table (entries are index + 1, 0 empty) at twice its size, or its
// first size, from the count items it indexes; hash_of(i) is item i's hash, or nothing to skip
// it. On failure the old table stays.
template <class HashOf> bool grow_slots(Array<uint32_t> &table, uint32_t count, HashOf hash_of) {
    Array<uint32_t> slots;
    if (!slots.reserve(table.cap == 0 ? 64 : uint64_t{table.cap} * 2)) return false;
    slots.n = slots.cap;
    std::memset(slots.data, 0, sizeof(uint32_t) * slots.n);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t h;
        if (!hash_of(i, &h)) continue;
        h &= slots.n - 1;
        while (slots[h] != 0) h = (h + 1) & (slots.n - 1);
        slots[h] = i + 1;
    }
    table.swap(slots);
    return true;
}

bool grow_names(builder &b) {
    return grow_slots(b.name_slots, b.rules.n, [&](uint32_t r, uint32_t *h) {
        const brule &br = b.rules[r];
        *h = hash_bytes(b.text + br.name, br.name_len);
        return br.name_len > 0;
    });
}

// The rule named by the len bytes at offset `at`, created when new (numbered in order of first
// mention, as gr_parse numbers them). -1 with the error filled.
int rule_named(builder &b, size_t at, size_t len) {
    if (len >= (1u << 30)) return too_large(b, at);
    if ((b.rules.n + 1) * 2 > b.name_slots.cap && !grow_names(b)) return no_memory(b, at);
    const uint32_t mask = b.name_slots.cap - 1;
    uint32_t h = hash_bytes(b.text + at, len) & mask;
    while (b.name_slots[h] != 0) {
        const brule &r = b.rules[b.name_slots[h] - 1];
        if (r.name_len == len && std::memcmp(b.text + r.name, b.text + at, len) == 0)
            return static_cast<int>(b.name_slots[h] - 1);
        h = (h + 1) & mask;
    }
    const int r = new_rule(b, static_cast<uint32_t>(at), static_cast<uint32_t>(len), at);
    if (r >= 0) b.name_slots[h] = static_cast<uint32_t>(r) + 1;
    return r;
}

bool grow_sets(builder &b) {
    return grow_slots(b.set_slots, b.sets.n, [&](uint32_t k, uint32_t *h) {
        *h = hash_set(b.sets[k]);
        return true;
    });
}

// Index of the byte set, shared with every equal set met before. -1 with the error filled.
int64_t set_index(builder &b, const set32 &s, size_t offset) {
    if ((b.sets.n + 1) * 2 > b.set_slots.cap && !grow_sets(b)) return no_memory(b, offset);
    const uint32_t mask = b.set_slots.cap - 1;
    uint32_t h = hash_set(s) & mask;
    while (b.set_slots[h] != 0) {
        if (std::memcmp(b.sets[b.set_slots[h] - 1].b, s.b, 32) == 0) return b.set_slots[h] - 1;
        h = (h + 1) & mask;
    }
    if (!fits(b)) return too_large(b, offset);
    if (!b.sets.push(s)) return no_memory(b, offset);
    b.set_slots[h] = b.sets.n;
    uint64_t w[4];
    std::memcpy(w, s.b, 32);
    if ((w[0] | w[1] | w[2] | w[3]) == 0) b.empty_set = b.sets.n - 1;
    return b.sets.n - 1;
}

// The size is checked every SIZE_CHECK elements of one alternative (and at every alternative,
// rule and set), which bounds an overshoot of max_bytes to a few KiB.
constexpr uint32_t SIZE_CHECK = 256;

int push_elem(builder &b, gm_op op, uint32_t arg, size_t offset) {
    if (b.scratch.n % SIZE_CHECK == 0 && !fits(b)) return too_large(b, offset);
    return b.scratch.push(gm_elem{op, arg}) ? 0 : no_memory(b, offset);
}

int push_set(builder &b, const set32 &s, size_t offset) {
    const int64_t k = set_index(b, s, offset);
    return k < 0 ? -1 : push_elem(b, GM_OP_SET, static_cast<uint32_t>(k), offset);
}

// Close the alternative whose elements are scratch[from..] as the next alternative of rule:
// they move to elems, a reference in last position becomes a tail call, and an END follows.
int finish_alt(builder &b, uint32_t rule, uint32_t from, size_t offset) {
    const uint32_t k = b.scratch.n - from;
    if (!fits(b)) return too_large(b, offset);
    if (!b.elems.reserve(uint64_t{b.elems.n} + k + 1) ||
        !b.alts.push(balt{rule, static_cast<uint32_t>(b.elems.n)}))
        return no_memory(b, offset);
    if (k > 0) std::memcpy(b.elems.data + b.elems.n, b.scratch.data + from, sizeof(gm_elem) * k);
    b.elems.n += k;
    if (k > 0 && b.elems[b.elems.n - 1].op == GM_OP_CALL) b.elems[b.elems.n - 1].op = GM_OP_TAIL;
    b.elems.data[b.elems.n++] = gm_elem{GM_OP_END, rule};
    b.scratch.n = from;
    b.rules[rule].nalts++;
    return 0;
}

/* escape -> '"' | '-' | '[' | '\' | ']' | '^' | 'n' | 'r' | 't' | 'x' hex hex
 * The cursor is after the backslash; returns the byte, or -1 with the cursor unmoved. */
int escape(cursor &c) {
    if (c.end()) return -1;
    int v;
    switch (c.cur()) {
    case '"': v = 0x22; break;
    case '-': v = 0x2D; break;
    case '[': v = 0x5B; break;
    case '\\': v = 0x5C; break;
    case ']': v = 0x5D; break;
    case '^': v = 0x5E; break;
    case 'n': v = 0x0A; break;
    case 'r': v = 0x0D; break;
    case 't': v = 0x09; break;
    case 'x': {
        if (c.i + 1 >= c.b.len) return -1;
        const int hi = gm_text::hex_digit(c.at(c.i + 1));
        if (hi < 0 || c.i + 2 >= c.b.len) return -1;
        const int lo = gm_text::hex_digit(c.at(c.i + 2));
        if (lo < 0) return -1;
        c.i += 3;
        return hi * 16 + lo;
    }
    default: return -1;
    }
    c.i++;
    return v;
}

/* literal -> '"' { '\' escape | any byte but '"' } '"' : one byte-set element per byte */
int literal(cursor &c) {
    c.i++;
    for (;;) {
        if (c.end()) return fail(c.b, GM_E_SYNTAX, c.b.len, "unterminated literal");
        const size_t at = c.i;
        int v = c.cur();
        c.i++;
        if (v == '"') return 0;
        if (v == '\\') {
            v = escape(c);
            if (v < 0) return fail(c.b, GM_E_SYNTAX, at, "invalid escape in literal");
        }
        // The set of one byte is looked up once per byte value.
        if (c.b.single[v] == 0) {
            set32 s{};
            s.b[v >> 3] = static_cast<uint8_t>(1u << (v & 7));
            const int64_t k = set_index(c.b, s, at);
            if (k < 0) return -1;
            c.b.single[v] = static_cast<uint32_t>(k) + 1;
        }
        if (push_elem(c.b, GM_OP_SET, c.b.single[v] - 1, at) != 0) return -1;
    }
}

/* class-end -> '\' escape | any byte */
int class_end(cursor &c) {
    const int v = c.cur();
    c.i++;
    return v == '\\' ? escape(c) : v;
}

/* class -> '[' [ '^' ] { class-end [ '-' class-end ] } ']' : one byte-set element
 * A '-' before ']' or the end of the text is a plain member. */
int byte_class(cursor &c) {
    const size_t open = c.i;
    c.i++;
    const bool negate = !c.end() && c.cur() == '^';
    if (negate) c.i++;
    set32 s{};
    for (;;) {
        if (c.end()) return fail(c.b, GM_E_SYNTAX, c.b.len, "unterminated character class");
        if (c.cur() == ']') break;
        size_t at = c.i;
        int lo = class_end(c);
        if (lo < 0) return fail(c.b, GM_E_SYNTAX, at, "invalid escape in character class");
        int hi = lo;
        if (c.i + 1 < c.b.len && c.cur() == '-' && c.at(c.i + 1) != ']') {
            c.i++;
            at = c.i;
            hi = class_end(c);
            if (hi < 0) return fail(c.b, GM_E_SYNTAX, at, "invalid escape in character class");
            if (lo > hi) {
                const int t = lo;
                lo = hi;
                hi = t;
            }
        }
        for (int v = lo; v <= hi; v++) s.b[v >> 3] |= static_cast<uint8_t>(1u << (v & 7));
    }
    if (negate)
        for (uint8_t &byte : s.b) byte = static_cast<uint8_t>(~byte);
    c.i++;
    return push_set(c.b, s, open);
}

// X* -> A ::= X, B ::= A B | ; X+ -> B ::= A B | A ; X? -> B ::= A | ; X becomes a reference
// to B. A and B are numbered in that order, as gr_parse numbers them.
int postfix(cursor &c, uint32_t start, char op) {
    builder &b = c.b;
    const size_t at = c.i;
    if (b.scratch.n == start) return 0; // the empty literal: nothing to repeat
    const int a = new_rule(b, 0, 0, at);
    if (a < 0 || finish_alt(b, static_cast<uint32_t>(a), start, at) != 0) return -1;
    const int r = new_rule(b, 0, 0, at);
    if (r < 0) return -1;
    const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(r);
    const uint32_t base = b.scratch.n;
    if (push_elem(b, GM_OP_CALL, ua, at) != 0) return -1;
    if (op != '?' && push_elem(b, GM_OP_CALL, ub, at) != 0) return -1;
    if (finish_alt(b, ub, base, at) != 0) return -1;
    if (op == '+' && push_elem(b, GM_OP_CALL, ua, at) != 0) return -1;
    if (finish_alt(b, ub, base, at) != 0) return -1;
    return push_elem(b, GM_OP_CALL, ub, at);
}

int body(cursor &c, uint32_t rule, uint32_t nesting, bool in_group);

/* item -> ref | literal | class | '(' body ')'
 * Returns 1 after an item, 0 when a rule body ends at the next definition's identifier, -1 on
 * failure. */
int item(cursor &c, uint32_t nesting, bool in_group) {
    builder &b = c.b;
    const unsigned char ch = c.cur();
    if (ch == '"') return literal(c) == 0 ? 1 : -1;
    if (ch == '[') return byte_class(c) == 0 ? 1 : -1;
    if (ch == '(') {
        const size_t open = c.i;
        c.i++;
        const int group = new_rule(b, 0, 0, open);
        if (group < 0) return -1;
        if (nesting + 1 > b.opt.max_nesting)
            return fail(b, GM_E_TOO_LARGE, open, "groups are nested too deeply");
        if (body(c, static_cast<uint32_t>(group), nesting + 1, true) != 0) return -1;
        c.i++; // the ')' that ended the group's body
        return push_elem(b, GM_OP_CALL, static_cast<uint32_t>(group), open) == 0 ? 1 : -1;
    }
    if (is_ident_char(ch)) {
        const size_t len = ident_len(c, c.i);
        size_t def;
        if (!in_group && defines_after(c, c.i + len, &def)) return 0;
        const int ref = rule_named(b, c.i, len);
        if (ref < 0) return -1;
        if (push_elem(b, GM_OP_CALL, static_cast<uint32_t>(ref), c.i) != 0) return -1;
        c.i += len;
        return 1;
    }
    return fail_byte(b, c.i, "unexpected character ");
}

/* body -> alternative { '|' alternative }
 * alternative -> { item [ '*' | '+' | '?' ] }
 * A rule body ends at the end of the text or at the identifier of the next definition; a
 * group's body ends at its ')', which is left for the caller. */
int body(cursor &c, uint32_t rule, uint32_t nesting, bool in_group) {
    builder &b = c.b;
    const uint32_t from = b.scratch.n;
    for (;;) {
        skip_gap(c);
        if (c.end()) {
            if (in_group) return fail(b, GM_E_SYNTAX, b.len, "missing ')'");
            return finish_alt(b, rule, from, c.i);
        }
        const unsigned char ch = c.cur();
        if (ch == ')') {
            if (!in_group) return fail(b, GM_E_SYNTAX, c.i, "unexpected ')'");
            return finish_alt(b, rule, from, c.i);
        }
        if (ch == '|') {
            if (finish_alt(b, rule, from, c.i) != 0) return -1;
            c.i++;
            continue;
        }
        const uint32_t start = b.scratch.n;
        const int got = item(c, nesting, in_group);
        if (got < 0) return -1;
        if (got == 0) return finish_alt(b, rule, from, c.i);
        skip_gap(c);
        if (!c.end()) {
            const char op = static_cast<char>(c.cur());
            if (op == '*' || op == '+' || op == '?') {
                if (postfix(c, start, op) != 0) return -1;
                c.i++;
            }
        }
    }
}

} // namespace

int fail(builder &b, gm_code code, size_t offset, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    gm__error_vset(b.err, code, b.text, offset, fmt, ap);
    va_end(ap);
    return -1;
}

/* grammar -> gap { identifier gap '::=' body gap } */
int parse(builder &b) {
    cursor c{b, 0};
    for (;;) {
        skip_gap(c);
        if (c.end()) break;
        const size_t len = ident_len(c, c.i);
        if (len == 0) return fail_byte(b, c.i, "expected a rule, found ");
        size_t def;
        if (!defines_after(c, c.i + len, &def))
            return fail(b, GM_E_SYNTAX, def, "expected '::=' after '%.*s'", static_cast<int>(len),
                        b.text + c.i);
        const int rule = rule_named(b, c.i, len);
        if (rule < 0) return -1;
        if (b.rules[rule].nalts > 0)
            return fail(b, GM_E_SYNTAX, c.i, "duplicate rule '%.*s'", static_cast<int>(len),
                        b.text + c.i);
        b.rules[rule].offset = static_cast<uint32_t>(c.i);
        c.i = def + 3;
        if (body(c, static_cast<uint32_t>(rule), 0, false) != 0) return -1;
    }
    int root = -1;
    for (uint32_t r = 0; r < b.rules.n; ++r) {
        const brule &br = b.rules[r];
        if (br.name_len == 4 && std::memcmp(b.text + br.name, "root", 4) == 0)
            root = static_cast<int>(r);
        if (br.nalts == 0)
            return fail(b, GM_E_UNDEFINED, br.mention, "rule '%.*s' is used but never defined",
                        static_cast<int>(br.name_len), b.text + br.name);
    }
    if (root < 0) return fail(b, GM_E_UNDEFINED, b.len, "missing 'root' rule");
    return root;
}

} // namespace gm
