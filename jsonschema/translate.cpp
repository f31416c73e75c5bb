// The extended translator's entry and its walk: read the schema strictly,
// give each distinct conjunction of schema nodes one rule, gather what the
// keywords of a conjunction say per JSON type, and write one alternative per
// type that admits a document. Keywords the dialect does not define are
// annotations (dialect.cpp).
#include "base/alloc_internal.h"
#include "base/limits_internal.h"
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace sx {

uint64_t count_value(ctx &c, const jv *node, const jv *v, const char *kw) {
    decimal d;
    uint64_t n;
    if (v->kind != J_NUM || !parse_decimal(c.a, v, &d)) invalid(c, node, kw);
    if (d.neg || !is_integer(d)) invalid(c, node, kw);
    if (!fits_u64(d, &n)) return UINT64_MAX - 1;
    return n;
}

namespace {

uint64_t hash_parts(const parts &ps) {
    // order-independent: a conjunction is a set
    uint64_t h = 0;
    for (const part &p : ps) {
        uint64_t x = reinterpret_cast<uintptr_t>(p.node) * 0x9E3779B97F4A7C15ull ^ p.done;
        x ^= x >> 29;
        h += x * 0xBF58476D1CE4E5B9ull;
    }
    return h ^ ps.n;
}

bool contains_part(const parts &ps, const part &p) {
    for (const part &q : ps)
        if (q.node == p.node && q.done == p.done) return true;
    return false;
}

bool same_parts(const part *a, uint32_t na, const parts &b) {
    // (the level is compared by the caller)
    if (na != b.n) return false;
    for (uint32_t i = 0; i < na; i++)
        if (!contains_part(b, a[i])) return false;
    return true;
}

// A rule is written once per level only where the layout depends on it.
uint32_t memo_level(const ctx &c) {
    return pretty(c) ? c.level : 0;
}

memo_entry *memo_find(ctx &c, const parts &ps, uint64_t h) {
    if (c.memo_cap == 0) return nullptr;
    for (uint32_t i = static_cast<uint32_t>(h) & (c.memo_cap - 1); c.memo[i].key != nullptr;
         i = (i + 1) & (c.memo_cap - 1))
        if (c.memo[i].hash == h && same_parts(c.memo[i].key, c.memo[i].nkey, ps)) return &c.memo[i];
    return nullptr;
}

memo_entry *memo_add(ctx &c, const parts &ps, uint64_t h, const char *name) {
    if ((c.memo_n + 1) * 2 > c.memo_cap) {
        uint32_t cap = c.memo_cap ? c.memo_cap * 2 : 256;
        memo_entry *t = static_cast<memo_entry *>(c.a.alloc(sizeof(memo_entry) * cap));
        std::memset(static_cast<void *>(t), 0, sizeof(memo_entry) * cap);
        for (uint32_t j = 0; j < c.memo_cap; j++) {
            if (c.memo[j].key == nullptr) continue;
            uint32_t i = static_cast<uint32_t>(c.memo[j].hash) & (cap - 1);
            while (t[i].key != nullptr) i = (i + 1) & (cap - 1);
            t[i] = c.memo[j];
        }
        c.memo = t;
        c.memo_cap = cap;
    }
    part *key = static_cast<part *>(c.a.alloc(sizeof(part) * (ps.n ? ps.n : 1)));
    for (uint32_t i = 0; i < ps.n; i++) key[i] = ps[i];
    uint32_t i = static_cast<uint32_t>(h) & (c.memo_cap - 1);
    while (c.memo[i].key != nullptr) i = (i + 1) & (c.memo_cap - 1);
    c.memo[i] = memo_entry{h, key, ps.n, name, false, memo_level(c), c.containers + 1};
    c.memo_n++;
    return &c.memo[i];
}

void set_lo(ctx &c, bound &b, const jv *v, bool open, const jv *node, const char *kw) {
    decimal d;
    if (v->kind != J_NUM) invalid(c, node, kw);
    if (!parse_decimal(c.a, v, &d)) unsupported(c, node, kw);
    int cmp = b.set ? compare(d, b.v) : 1;
    if (cmp > 0 || (cmp == 0 && open)) b = bound{true, open, d};
}

void set_hi(ctx &c, bound &b, const jv *v, bool open, const jv *node, const char *kw) {
    decimal d;
    if (v->kind != J_NUM) invalid(c, node, kw);
    if (!parse_decimal(c.a, v, &d)) unsupported(c, node, kw);
    int cmp = b.set ? compare(d, b.v) : -1;
    if (cmp < 0 || (cmp == 0 && open)) b = bound{true, open, d};
}

void put_shared(ctx &c, text &out);

const char kExclusiveForm[] = "a boolean beside minimum or maximum in draft 4 and OpenAPI 3.0, "
                              "a number from draft 6 on";

// The target of a node that says nothing but its $ref (before 2019-09 a
// $ref replaces its siblings, so any node with one), or null.
const jv *ref_target_alone(ctx &c, const jv *n) {
    if (n->kind != J_OBJ) return nullptr;
    const jv *ref = member(n, "$ref");
    if (ref == nullptr || is_dropped(c, n, "$ref")) return nullptr;
    for (uint32_t i = 0; i < n->count && c.draft >= 2019; i++)
        if (!key_is(n->keys[i], "$ref") && !passed_over(c, n, n->keys[i])) return nullptr;
    return resolve_ref(c, n, ref);
}

// The first node along a chain of references that is not itself a lone
// reference. A chain that comes back on itself refers to nothing else, so
// it is refused at a node of its loop. Brent's loop finding: the node kept
// is moved to the walker each time the steps since reach a power of two,
// so a loop is met within twice its length plus the way into it.
const jv *end_of_ref_chain(ctx &c, const jv *n) {
    const jv *kept = n;
    uint32_t steps = 0, power = 1;
    while (const jv *next = ref_target_alone(c, n)) {
        n = next;
        if (n == kept) invalid(c, n, "$ref cycle without an object or array");
        if (++steps == power) {
            kept = n;
            power *= 2;
            steps = 0;
        }
    }
    return n;
}

// The OpenAPI formats of numbers: int32 and int64 admit the integers of
// their widths; float, double, and the string formats password and binary
// constrain nothing a JSON value can show. True when format is one of them.
bool numeric_format(ctx &c, const jv *format, facts &f) {
    auto is = [&](const char *name) {
        return format->len == std::strlen(name) && std::memcmp(format->s, name, format->len) == 0;
    };
    const char *lo = nullptr, *hi = nullptr;
    if (is("int32")) {
        lo = "-2147483648";
        hi = "2147483647";
    } else if (is("int64")) {
        lo = "-9223372036854775808";
        hi = "9223372036854775807";
    } else {
        return is("float") || is("double") || is("password") || is("binary");
    }
    // integers only: a number with a fraction is no int32 (other types pass)
    f.types &= static_cast<uint8_t>(~T_FRAC);
    jv l{}, h{};
    l.kind = h.kind = J_NUM;
    l.s = lo;
    l.len = std::strlen(lo);
    h.s = hi;
    h.len = std::strlen(hi);
    set_lo(c, f.lo, &l, false, format->parent, "format");
    set_hi(c, f.hi, &h, false, format->parent, "format");
    return true;
}

} // namespace

uint8_t type_bits(ctx &c, const jv *node, const jv *name) {
    if (name->kind != J_STR) invalid(c, node, "type");
    struct {
        const char *n;
        uint8_t bits;
    } const kTypes[] = {{"null", T_NULL},  {"boolean", T_BOOL}, {"object", T_OBJ},
                        {"array", T_ARR},  {"string", T_STR},   {"number", T_INT | T_FRAC},
                        {"integer", T_INT}};
    for (const auto &t : kTypes)
        if (name->len == std::strlen(t.n) && std::memcmp(name->s, t.n, name->len) == 0)
            return t.bits;
    invalid(c, node, "type");
}

bool flatten(ctx &c, const parts &in, parts &out) {
    // a work list: each part is expanded once
    vec<part> work;
    for (const part &p : in) work.push(c.a, p);
    for (uint32_t i = 0; i < work.n; i++) {
        part p = work[i];
        const jv *n = p.node;
        if (n->kind == J_TRUE) continue;
        if (n->kind == J_FALSE) return false;
        if (n->kind != J_OBJ) invalid(c, n, "schema");
        // A node met again (an allOf or $ref of another part leads back to
        // it) is the one part: its combinators done in either are done, as
        // the chosen alternative stands beside it.
        bool again = false;
        for (part &q : out)
            if (q.node == n) {
                q.done |= p.done;
                again = true;
                break;
            }
        if (again) continue;
        const jv *ref = member(n, "$ref");
        if (ref != nullptr && is_dropped(c, n, "$ref")) {
            note_approximation(c, n, "$ref", widening_of("$ref"));
            // before 2019-09 the $ref was the whole schema
            if (c.draft < 2019) continue;
            ref = nullptr;
        }
        if (ref != nullptr) {
            const jv *target = resolve_ref(c, n, ref);
            work.push(c.a, part{target, 0});
            // Before 2019-09 a $ref replaces its whole schema.
            if (c.draft < 2019) continue;
        }
        out.push(c.a, p);
        if (const jv *all = member(n, "allOf")) {
            if (all->kind != J_ARR || all->count == 0) invalid(c, n, "allOf");
            for (uint32_t k = 0; k < all->count; k++) work.push(c.a, part{&all->kids[k], 0});
        }
        if (work.n > 4096) unsupported(c, n, "allOf");
    }
    return true;
}

int first_combinator(ctx &c, const parts &ps, const char **which) {
    for (uint32_t i = 0; i < ps.n; i++) {
        const jv *n = ps[i].node;
        if (!(ps[i].done & DONE_IF) && member(n, "if") &&
            (member(n, "then") || member(n, "else")) && !is_dropped(c, n, "if")) {
            *which = "if";
            return static_cast<int>(i);
        }
        if (!(ps[i].done & DONE_ANYOF) && member(ps[i].node, "anyOf")) {
            *which = "anyOf";
            return static_cast<int>(i);
        }
        if (!(ps[i].done & DONE_ONEOF) && member(ps[i].node, "oneOf")) {
            *which = "oneOf";
            return static_cast<int>(i);
        }
    }
    return -1;
}

// For a not whose schema is {"required": [p]} alone: a properties object
// {p: false} (its parent a true schema, for the undeclared members); null
// for any other not.
static const jv *absent_member(ctx &c, const jv *no) {
    if (no->kind != J_OBJ) return nullptr;
    const jv *req = nullptr;
    for (uint32_t i = 0; i < no->count; i++) {
        if (passed_over(c, no, no->keys[i])) continue;
        if (!key_is(no->keys[i], "required")) return nullptr;
        req = &no->kids[i];
    }
    if (req == nullptr || req->kind != J_ARR || req->count != 1 || req->kids[0].kind != J_STR)
        return nullptr;
    jv *any = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    *any = jv{};
    any->kind = J_TRUE;
    any->parent = no;
    any->offset = no->offset;
    jv *props = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    *props = jv{};
    props->kind = J_OBJ;
    props->count = 1;
    props->offset = no->offset;
    props->parent = any;
    props->kids = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    props->keys = static_cast<jkey *>(c.a.alloc(sizeof(jkey)));
    props->keys[0] = jkey{req->kids[0].s, req->kids[0].len, req->kids[0].offset};
    props->kids[0] = jv{};
    props->kids[0].kind = J_FALSE;
    props->kids[0].parent = props;
    props->kids[0].offset = no->offset;
    return props;
}

// A keyword widened away is not among them: under a not, dropping it would narrow.
bool asserts_nothing(const ctx &c, const jkey &k) {
    const kw_role r = keyword_role(c, k);
    return r == KW_ANNOTATION || (r == KW_UNKNOWN && !c.opt.strict_keywords);
}

// Whether a type names integer: its negation would leave the numbers with a
// fraction alone, which emit_number refuses.
static bool names_integer(const jv *type) {
    auto is = [](const jv &t) {
        return t.kind == J_STR && t.len == 7 && std::memcmp(t.s, "integer", 7) == 0;
    };
    if (type->kind != J_ARR) return is(*type);
    for (uint32_t i = 0; i < type->count; i++)
        if (is(type->kids[i])) return true;
    return false;
}

static bool excluded_strings(ctx &c, const parts &nf, facts *f);

bool negation_kept(ctx &c, const jv *s) {
    return negation_kept_whole(c, s) || negation_splits(c, s);
}

bool negation_kept_whole(ctx &c, const jv *s) {
    if (s->kind != J_OBJ) return s->kind == J_TRUE || s->kind == J_FALSE;
    bool required = false, values = false;
    for (uint32_t i = 0; i < s->count; i++) {
        if (key_is(s->keys[i], "required")) {
            required = true;
        } else if (key_is(s->keys[i], "enum") || key_is(s->keys[i], "const")) {
            values = true;
        } else if (!asserts_nothing(c, s->keys[i]) &&
                   !(key_is(s->keys[i], "type") || key_is(s->keys[i], "$ref"))) {
            return false;
        }
    }
    if (values && !required) {
        // of string values: every other string (emit_conj, excluded_strings)
        parts one, nf;
        one.push(c.a, part{s, 0});
        return !flatten(c, one, nf) || excluded_strings(c, nf, nullptr);
    }
    if (required) {
        for (uint32_t i = 0; i < s->count; i++)
            if (!key_is(s->keys[i], "required") && !asserts_nothing(c, s->keys[i])) return false;
        return absent_member(c, s) != nullptr;
    }
    // of types alone, as emit_conj takes them, through references none of
    // which was widened away
    const jv *n = s;
    for (uint32_t depth = 0; depth <= c.opt.max_depth; depth++) {
        if (n->kind != J_OBJ) return n->kind == J_TRUE || n->kind == J_FALSE;
        const jv *ref = nullptr;
        for (uint32_t i = 0; i < n->count; i++) {
            const jkey &k = n->keys[i];
            if (key_is(k, "$ref"))
                ref = &n->kids[i];
            else if (key_is(k, "type") ? names_integer(&n->kids[i]) : !asserts_nothing(c, k))
                return false;
        }
        if (ref == nullptr) return true;
        if (is_dropped(c, n, "$ref")) return false;
        n = resolve_ref(c, n, ref);
    }
    return false;
}

const jv *negation(ctx &c, const jv *node, uint32_t at, const jv *s) {
    jv *o = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    *o = jv{};
    o->kind = J_OBJ;
    o->count = 1;
    o->offset = s->offset;
    o->parent = node;
    o->index = at;
    o->keys = static_cast<jkey *>(c.a.alloc(sizeof(jkey)));
    o->keys[0] = jkey{"not", 3, s->offset};
    // s itself, not a copy: its place, its pointer and its rules stay its own
    o->kids = const_cast<jv *>(s);
    return o;
}

void init_object(ctx &c, jv *o, const jv *parent, uint32_t index, uint32_t offset, uint32_t n) {
    *o = jv{};
    o->kind = J_OBJ;
    o->count = n;
    o->offset = offset;
    o->parent = parent;
    o->index = index;
    o->keys = static_cast<jkey *>(c.a.alloc(sizeof(jkey) * n));
    o->kids = static_cast<jv *>(c.a.alloc(sizeof(jv) * n));
    for (uint32_t i = 0; i < n; i++) {
        o->kids[i] = jv{};
        o->kids[i].parent = o;
        o->kids[i].index = i;
        o->kids[i].offset = offset;
    }
}

jv *new_object(ctx &c, const jv *parent, uint32_t index, uint32_t offset, uint32_t n) {
    jv *o = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    init_object(c, o, parent, index, offset, n);
    return o;
}

void type_names(ctx &c, jv *arr, uint8_t bits) {
    static const struct {
        const char *name;
        uint8_t bits;
    } kNames[] = {{"null", T_NULL},  {"boolean", T_BOOL}, {"object", T_OBJ},
                  {"array", T_ARR},  {"string", T_STR},   {"number", T_INT | T_FRAC},
                  {"integer", T_INT}};
    arr->kind = J_ARR;
    arr->count = 0;
    arr->kids = static_cast<jv *>(c.a.alloc(sizeof(jv) * (sizeof kNames / sizeof kNames[0])));
    for (const auto &t : kNames) {
        if ((bits & t.bits) != t.bits) continue;
        bits = static_cast<uint8_t>(bits & ~t.bits);
        jv &e = arr->kids[arr->count];
        e = jv{};
        e.kind = J_STR;
        e.s = t.name;
        e.len = std::strlen(t.name);
        e.parent = arr;
        e.index = arr->count++;
        e.offset = arr->offset;
    }
}

void gather(ctx &c, const parts &ps, facts &f) {
    for (const part &p : ps) {
        const jv *n = p.node;
        if (f.first == nullptr) f.first = n;
        uint8_t node_types = T_ALL;
        bool nullable = false;
        const jv *ex_min = nullptr, *ex_max = nullptr; // draft-4 booleans
        arr_view av{n, nullptr, nullptr};
        obj_view ov{n, nullptr, nullptr, nullptr};
        bool has_arr = false, has_obj = false;
        const jv *items = nullptr, *prefix_items = nullptr, *additional_items = nullptr;
        for (uint32_t i = 0; i < n->count; i++) {
            const jkey &k = n->keys[i];
            const jv *v = &n->kids[i];
            if (passed_over(c, n, k) || key_is(k, "$ref") || key_is(k, "allOf") ||
                key_is(k, "anyOf") || key_is(k, "oneOf"))
                continue;
            if ((p.done & DONE_IF) && (key_is(k, "if") || key_is(k, "then") || key_is(k, "else")))
                continue;                                          // written by emit_condition
            if ((p.done & DONE_NOT) && key_is(k, "not")) continue; // taken apart (negation.cpp)
            if (key_is(k, "type")) {
                if (v->kind == J_ARR) {
                    uint8_t bits = 0;
                    for (uint32_t j = 0; j < v->count; j++) bits |= type_bits(c, n, &v->kids[j]);
                    node_types = bits;
                } else {
                    node_types = type_bits(c, n, v);
                }
                f.type_node = n;
            } else if (key_is(k, "nullable")) {
                if (v->kind != J_TRUE && v->kind != J_FALSE) invalid(c, n, "nullable");
                nullable = v->kind == J_TRUE;
            } else if (key_is(k, "const")) {
                f.consts.push(c.a, v);
            } else if (key_is(k, "enum")) {
                if (v->kind != J_ARR) invalid(c, n, "enum");
                f.enums.push(c.a, v);
            } else if (key_is(k, "minimum")) {
                set_lo(c, f.lo, v, false, n, "minimum");
            } else if (key_is(k, "maximum")) {
                set_hi(c, f.hi, v, false, n, "maximum");
            } else if (key_is(k, "exclusiveMinimum")) {
                // draft 4 and OpenAPI 3.0: a boolean that makes minimum exclusive; later a number
                if ((v->kind == J_TRUE || v->kind == J_FALSE) != (c.draft == 4))
                    invalid(c, n, "exclusiveMinimum", kExclusiveForm);
                if (c.draft == 4)
                    ex_min = v;
                else
                    set_lo(c, f.lo, v, true, n, "exclusiveMinimum");
            } else if (key_is(k, "exclusiveMaximum")) {
                if ((v->kind == J_TRUE || v->kind == J_FALSE) != (c.draft == 4))
                    invalid(c, n, "exclusiveMaximum", kExclusiveForm);
                if (c.draft == 4)
                    ex_max = v;
                else
                    set_hi(c, f.hi, v, true, n, "exclusiveMaximum");
            } else if (key_is(k, "multipleOf")) {
                f.multiple_of.push(c.a, v);
            } else if (key_is(k, "minLength")) {
                uint64_t m = count_value(c, n, v, "minLength");
                if (m > f.min_len) f.min_len = m;
            } else if (key_is(k, "maxLength")) {
                uint64_t m = count_value(c, n, v, "maxLength");
                if (m < f.max_len) f.max_len = m;
            } else if (key_is(k, "pattern")) {
                if (v->kind != J_STR) invalid(c, n, "pattern");
                f.patterns.push(c.a, v);
            } else if (key_is(k, "format")) {
                if (v->kind != J_STR) invalid(c, n, "format");
                if (numeric_format(c, v, f))
                    ; // a bound on numbers (or nothing), not a string form
                else if (format_known(v))
                    f.formats.push(c.a, v);
                else if (c.opt.strict_formats)
                    unsupported(c, n, "format",
                                "a format this translator does not know "
                                "(option strict_formats)");
            } else if (key_is(k, "items")) {
                if (v->kind == J_ARR && c.draft == 2020)
                    invalid(c, n, "items", "an array of schemas is prefixItems from 2020-12 on");
                if (v->kind == J_ARR && c.openapi) invalid(c, n, "items");
                items = v;
                has_arr = true;
            } else if (key_is(k, "prefixItems")) {
                if (v->kind != J_ARR) invalid(c, n, "prefixItems");
                prefix_items = v;
                has_arr = true;
            } else if (key_is(k, "additionalItems")) {
                additional_items = v;
            } else if (key_is(k, "minItems")) {
                uint64_t m = count_value(c, n, v, "minItems");
                if (m > f.min_items) f.min_items = m;
            } else if (key_is(k, "maxItems")) {
                uint64_t m = count_value(c, n, v, "maxItems");
                if (m < f.max_items) f.max_items = m;
            } else if (key_is(k, "uniqueItems")) {
                if (v->kind != J_TRUE && v->kind != J_FALSE) invalid(c, n, "uniqueItems");
                if (v->kind == J_TRUE) {
                    if (!c.opt.ignore_unique_items)
                        f.unique = n;
                    else
                        note_approximation(c, n, "uniqueItems", "repeated items");
                }
            } else if (key_is(k, "contains")) {
                f.contains.push(c.a, v); // with its counts (contains_counts)
            } else if (key_is(k, "minContains") || key_is(k, "maxContains")) {
                // read beside their contains (contains_counts); alone they assert nothing
                count_value(c, n, v, key_is(k, "minContains") ? "minContains" : "maxContains");
            } else if (key_is(k, "properties")) {
                if (v->kind != J_OBJ) invalid(c, n, "properties");
                ov.props = v;
                has_obj = true;
            } else if (key_is(k, "patternProperties")) {
                if (v->kind != J_OBJ) invalid(c, n, "patternProperties");
                ov.patterns = v;
                has_obj = true;
            } else if (key_is(k, "additionalProperties")) {
                ov.additional = v;
                has_obj = true;
            } else if (key_is(k, "required")) {
                if (v->kind != J_ARR) invalid(c, n, "required");
                for (uint32_t j = 0; j < v->count; j++)
                    if (v->kids[j].kind != J_STR) invalid(c, n, "required");
                f.required.push(c.a, v);
            } else if (key_is(k, "minProperties")) {
                uint64_t m = count_value(c, n, v, "minProperties");
                if (m > f.min_props) f.min_props = m;
            } else if (key_is(k, "maxProperties")) {
                uint64_t m = count_value(c, n, v, "maxProperties");
                if (m < f.max_props) f.max_props = m;
            } else if (key_is(k, "propertyNames")) {
                f.property_names.push(c.a, v);
            } else if (key_is(k, "dependentRequired") || key_is(k, "dependencies")) {
                // (each where the dialect defines it: dependencies to draft 7, then
                // dependentRequired)
                if (v->kind != J_OBJ)
                    invalid(c, n, key_is(k, "dependencies") ? "dependencies" : "dependentRequired");
                f.dependent.push(c.a, v);
            } else if (key_is(k, "not")) {
                // not of one required member: an object without the member, as
                // properties of it false say (undeclared members stay free); no
                // other value, since required holds for every one that is no object
                if (const jv *props = absent_member(c, v)) {
                    f.objects.push(c.a, obj_view{n, props, nullptr, props->parent});
                    f.types &= T_OBJ;
                } else
                    f.nots.push(c.a, v);
            } else if ((key_is(k, "if") && member(n, "then") == nullptr &&
                        member(n, "else") == nullptr) ||
                       ((key_is(k, "then") || key_is(k, "else")) && member(n, "if") == nullptr)) {
                // an if alone asserts nothing, nor a then or else without it
            } else if (approximating(c)) {
                // a keyword of the dialect the walk does not keep: dropped
                note_approximation(c, n, c.a.dup(k.s, k.len), widening_of(c.a.dup(k.s, k.len)));
            } else {
                char name[64];
                std::snprintf(name, sizeof name, "%.*s", static_cast<int>(k.len < 60 ? k.len : 60),
                              k.s);
                unsupported(c, n, name, "option approximate drops it");
            }
        }
        if (ex_min && ex_min->kind == J_TRUE && !is_dropped(c, n, "minimum")) {
            const jv *m = member(n, "minimum");
            if (m == nullptr) invalid(c, n, "exclusiveMinimum");
            set_lo(c, f.lo, m, true, n, "exclusiveMinimum");
        }
        if (ex_max && ex_max->kind == J_TRUE && !is_dropped(c, n, "maximum")) {
            const jv *m = member(n, "maximum");
            if (m == nullptr) invalid(c, n, "exclusiveMaximum");
            set_hi(c, f.hi, m, true, n, "exclusiveMaximum");
        }
        if (nullable) node_types |= T_NULL;
        f.types &= node_types;
        if (has_arr || additional_items) {
            if (prefix_items != nullptr) {
                av.prefix = prefix_items;
                av.rest = items;
            } else if (items != nullptr && items->kind == J_ARR) {
                av.prefix = items;
                av.rest = additional_items;
            } else {
                av.rest = items; // additionalItems means nothing without a prefix
            }
            f.arrays.push(c.a, av);
        }
        if (c.ndropped && is_dropped(c, n, "patternProperties")) {
            // widened: every undeclared member, of any value, in place of the
            // patterns' members and additionalProperties
            jv *any = static_cast<jv *>(c.a.alloc(sizeof(jv)));
            *any = jv{};
            any->kind = J_TRUE;
            ov.additional = any;
            has_obj = true;
        }
        if (has_obj) f.objects.push(c.a, ov);
    }
}

// A not of an enum or const (perhaps with a type) whose values that it
// admits are all strings: those strings are added to f.excluded (where f is
// given), for the string grammar to leave out. False for any other not.
static bool excluded_strings(ctx &c, const parts &nf, facts *f) {
    const jv *values = nullptr, *one = nullptr;
    for (const part &p : nf)
        for (uint32_t i = 0; i < p.node->count; i++) {
            const jkey &k = p.node->keys[i];
            if (key_is(k, "enum") && p.node->kids[i].kind == J_ARR) {
                if (values == nullptr && one == nullptr) values = &p.node->kids[i];
            } else if (key_is(k, "const")) {
                if (values == nullptr && one == nullptr) one = &p.node->kids[i];
            } else if (key_is(k, "$ref") || key_is(k, "allOf")) {
                // followed by flatten, unless widened away (under a not, that narrows)
                if (is_dropped(c, p.node, "$ref")) return false;
            } else if (!key_is(k, "type") && !passed_over(c, p.node, k)) {
                return false;
            }
        }
    if (values == nullptr && one == nullptr) return false;
    const uint32_t n = one ? 1 : values->count;
    vec<const jv *> out;
    for (uint32_t i = 0; i < n; i++) {
        const jv *v = one ? one : &values->kids[i];
        if (!valid(c, v, nf)) continue;
        if (v->kind != J_STR) return false;
        out.push(c.a, v);
    }
    if (f != nullptr)
        for (const jv *v : out) f->excluded.push(c.a, v);
    return true;
}

// The expression of one conjunction, as alternatives (no rule of its own).
// Returns false when it admits no document.
static bool emit_conj(ctx &c, const parts &in, const char *hint, text &body) {
    parts ps;
    if (!flatten(c, in, ps)) return false;
    const char *which = nullptr;
    int at = first_combinator(c, ps, &which);
    if (at >= 0) {
        bool empty = false;
        emit_combinator(c, ps, at, which, hint, body, &empty);
        return !empty;
    }
    facts f;
    gather(c, ps, f);
    for (const jv *n : f.nots) {
        // not of types only: those types are taken away
        if (n->kind == J_TRUE) return false;
        if (n->kind == J_FALSE) continue;
        if (n->kind != J_OBJ) invalid(c, n->parent, "not");
        parts np;
        np.push(c.a, part{n, 0});
        parts nf;
        if (!flatten(c, np, nf)) continue;
        uint8_t drop = T_ALL;
        bool types_only = true;
        for (const part &p : nf)
            for (uint32_t i = 0; i < p.node->count && types_only; i++)
                types_only =
                    key_is(p.node->keys[i], "type") || passed_over(c, p.node, p.node->keys[i]);
        if (!types_only && excluded_strings(c, nf, &f)) {
            f.excluded_at = n->parent;
            continue;
        }
        if (!types_only && negation_splits(c, n)) {
            // taken apart: the conjunction, without this not, with each way of
            // failing its schema in the not's place (its members are written there)
            const jv *alts = member(negation_union(c, n), "anyOf");
            bool any = false;
            for (uint32_t i = 0; i < alts->count; i++) {
                parts b;
                for (const part &p : ps) {
                    part q = p;
                    const bool holder = member(q.node, "not") == n;
                    if (holder) q.done |= DONE_NOT;
                    b.push(c.a, q);
                    if (holder) b.push(c.a, part{&alts->kids[i], 0});
                }
                char h[64];
                std::snprintf(h, sizeof h, "%s-%u", hint, i + 1);
                bool e = false;
                const char *name = rule_for(c, b, h, &e);
                if (e) continue;
                if (any) body.put(c.a, " | ");
                any = true;
                body.put(c.a, name);
            }
            return any;
        }
        if (!types_only) {
            if (!approximating(c)) unsupported(c, n->parent, "not", "option approximate drops it");
            note_approximation(c, n->parent, "not", widening_of("not"));
            continue;
        }
        for (const part &p : nf)
            for (uint32_t i = 0; i < p.node->count; i++) {
                const jkey &k = p.node->keys[i];
                if (!key_is(k, "type")) continue;
                const jv *v = &p.node->kids[i];
                uint8_t bits = 0;
                if (v->kind == J_ARR)
                    for (uint32_t j = 0; j < v->count; j++)
                        bits |= type_bits(c, p.node, &v->kids[j]);
                else
                    bits = type_bits(c, p.node, v);
                drop &= bits;
            }
        f.types &= static_cast<uint8_t>(~drop);
    }
    if (f.consts.n || f.enums.n) {
        // candidates: the first const, or the first enum's members
        const jv *one = f.consts.n ? f.consts[0] : nullptr;
        uint32_t nc = one ? 1 : f.enums[0]->count;
        bool first = true;
        for (uint32_t i = 0; i < nc; i++) {
            const jv *v = one ? one : &f.enums[0]->kids[i];
            // a repeated member is written once, where it first stands
            const bool dup = !one && find_item(c, f.enums[0], v) != i;
            if (dup || !valid_facts(c, v, f, ps)) continue;
            if (!first) body.put(c.a, " | ");
            first = false;
            put_value_literal(c, body, v);
        }
        return !first;
    }
    bool any = false;
    auto alt = [&](const text &t) {
        if (any) body.put(c.a, " | ");
        any = true;
        body.put(c.a, t);
    };
    if (f.types & T_NULL) {
        text t;
        t.put(c.a, "\"null\"");
        alt(t);
    }
    if (f.types & T_BOOL) {
        text t;
        t.put(c.a, "\"true\" | \"false\"");
        alt(t);
    }
    // What an object or an array holds stands after its opening bracket, so
    // a rule met again in there is recursion that reads text first.
    if (f.types & T_OBJ) {
        text t;
        c.containers++;
        if (emit_object(c, f, hint, t)) alt(t);
        c.containers--;
    }
    if (f.types & T_ARR) {
        text t;
        c.containers++;
        if (emit_array(c, f, hint, t)) alt(t);
        c.containers--;
    }
    if (f.types & T_STR) {
        text t;
        if (emit_string(c, f, t)) alt(t);
    }
    if (f.types & (T_INT | T_FRAC)) {
        text t;
        if (emit_number(c, f, t)) alt(t);
    }
    return any;
}

const char *rule_for(ctx &c, const parts &ps, const char *hint, bool *empty) {
    if (empty) *empty = false;
    if (pretty(c) && c.level > SX_PRETTY_MAX_LEVEL) { // nested past the layout's last level
        if (empty) *empty = true;
        return "[]";
    }
    uint64_t h = hash_parts(ps) + memo_level(c) * 0x9E3779B97F4A7C15ull;
    if (memo_entry *m = memo_find(c, ps, h)) {
        // Met again while its own rule is being written, with no object or
        // array opened since: the rule would be itself, and no document ends.
        if (m->open != 0 && m->open - 1 == c.containers)
            invalid(c, ps[0].node, "$ref cycle without an object or array");
        if (empty) *empty = m->empty;
        return m->name;
    }
    // A lone true schema, or a node without a keyword, is any value.
    if (ps.n == 1 &&
        (ps[0].node->kind == J_TRUE || (ps[0].node->kind == J_OBJ && ps[0].node->count == 0)))
        return rule_value(c);
    // A node that only refers is its target's rule, named after the target,
    // so each definition is one rule however often it is referred to.
    if (ps.n == 1 && ps[0].done == 0)
        if (const jv *target = ref_target_alone(c, ps[0].node)) {
            target = end_of_ref_chain(c, target);
            char h[48] = "def";
            if (target == c.root) {
                std::snprintf(h, sizeof h, "doc");
            } else if (target->parent != nullptr && target->parent->kind == J_OBJ) {
                const jkey &k = target->parent->keys[target->index];
                std::snprintf(h, sizeof h, "%.*s", static_cast<int>(k.len < 40 ? k.len : 40), k.s);
            }
            parts tp;
            tp.push(c.a, part{target, 0});
            return rule_for(c, tp, h, empty);
        }
    if (++c.depth > c.opt.max_depth) unsupported(c, ps[0].node, "nesting too deep");
    const char *name = new_name(c, hint);
    memo_add(c, ps, h, name);
    text body;
    bool none = !emit_conj(c, ps, name, body);
    // the table may have grown meanwhile: find the entry again
    memo_entry *done = memo_find(c, ps, h);
    done->open = 0;
    if (none) {
        body = text{};
        body.put(c.a, "[]"); // nothing matches: a document cannot reach here
        done->empty = true;
        if (empty) *empty = true;
    }
    add_rule(c, name, body);
    c.depth--;
    return name;
}

const char *rule_for_node(ctx &c, const jv *node, const char *hint) {
    parts ps;
    ps.push(c.a, part{node, 0});
    return rule_for(c, ps, hint);
}

bool valid(ctx &c, const jv *value, const parts &in) {
    // Each level is a combinator branch, an item or member, or a not: the
    // same bound as the rules' nesting keeps this recursion in its stack.
    struct level {
        uint32_t &n;
        ~level() { n--; }
    } guard{++c.checks};
    if (c.checks > c.opt.max_depth) unsupported(c, in.n ? in[0].node : value, "nesting too deep");
    parts ps;
    if (!flatten(c, in, ps)) return false;
    const char *which = nullptr;
    int at = first_combinator(c, ps, &which);
    if (at >= 0 && which[0] == 'i') {
        // then or else, as the condition says of the value
        const jv *n = ps[at].node;
        parts cond, rest;
        cond.push(c.a, part{member(n, "if"), 0});
        for (uint32_t j = 0; j < ps.n; j++) {
            part p = ps[j];
            if (static_cast<int>(j) == at) p.done |= DONE_IF;
            rest.push(c.a, p);
        }
        const jv *s = member(n, valid(c, value, cond) ? "then" : "else");
        if (s != nullptr) rest.push(c.a, part{s, 0});
        return valid(c, value, rest);
    }
    if (at >= 0) {
        const jv *branches = member(ps[at].node, which);
        if (branches->kind != J_ARR || branches->count == 0) invalid(c, ps[at].node, which);
        uint32_t ok = 0;
        for (uint32_t i = 0; i < branches->count; i++) {
            parts b;
            for (uint32_t j = 0; j < ps.n; j++) {
                part p = ps[j];
                if (static_cast<int>(j) == at) p.done |= which[0] == 'a' ? DONE_ANYOF : DONE_ONEOF;
                b.push(c.a, p);
            }
            b.push(c.a, part{&branches->kids[i], 0});
            if (valid(c, value, b)) ok++;
        }
        return which[0] == 'a' ? ok > 0 : ok == 1;
    }
    facts f;
    gather(c, ps, f);
    return valid_facts(c, value, f, ps);
}

namespace {

const char kCharRule[] =
    R"(char ::= [\x20-\x21\x23-\x5b\x5d-\x7f] | [\xc2-\xdf] [\x80-\xbf] | [\xe0] [\xa0-\xbf] [\x80-\xbf] | [\xe1-\xec\xee-\xef] [\x80-\xbf] [\x80-\xbf] | [\xed] [\x80-\x9f] [\x80-\xbf] | [\xf0] [\x90-\xbf] [\x80-\xbf] [\x80-\xbf] | [\xf1-\xf3] [\x80-\xbf] [\x80-\xbf] [\x80-\xbf] | [\xf4] [\x80-\x8f] [\x80-\xbf] [\x80-\xbf] | "\\" ( ["\\/bfnrt] | "u" ( [0-9a-cA-CeEfF] hex hex hex | [dD] [0-7] hex hex | [dD] [89abAB] hex hex "\\u" [dD] [c-fC-F] hex hex ) )
hex ::= [0-9a-fA-F]
)";
const char kKcharRule[] =
    R"(kchar ::= [\x20-\x21\x23-\x5b\x5d-\x7f] | [\xc2-\xdf] [\x80-\xbf] | [\xe0] [\xa0-\xbf] [\x80-\xbf] | [\xe1-\xec\xee-\xef] [\x80-\xbf] [\x80-\xbf] | [\xed] [\x80-\x9f] [\x80-\xbf] | [\xf0] [\x90-\xbf] [\x80-\xbf] [\x80-\xbf] | [\xf1-\xf3] [\x80-\xbf] [\x80-\xbf] [\x80-\xbf] | [\xf4] [\x80-\x8f] [\x80-\xbf] [\x80-\xbf] | "\\" ( ["\\bfnrt] | "u00" ( "0" [0-7bef] | "1" [0-9a-f] ) )
)";

// Any JSON value: "value" in the plain layouts; in the pretty one value_L
// for each level L used, its members at L + 1, nothing nested past the
// last level.
void put_any_value(ctx &c, const char *name, const char *inner) {
    const layout l = layout_of(c);
    text t;
    if (inner != nullptr) {
        // "{" ( member ( "," member )* )? "}" | "[" ( inner ( "," inner )* )? "]" | ...
        t.cat(c.a, "\"{\"", l.A, "( ", l.B, "str", l.K1, "\":\"", l.K2, inner, l.C);
        t.cat(c.a, "( \",\"", l.D, "str", l.K1, "\":\"", l.K2, inner, l.C, ")* ", l.E);
        t.cat(c.a, ")? \"}\" | \"[\"", l.A, "( ", l.B, inner, l.C);
        t.cat(c.a, "( \",\"", l.D, inner, l.C, ")* ", l.E, ")? \"]\" | ");
    } else {
        t.put(c.a, "\"{}\" | \"[]\" | ");
    }
    t.put(c.a, "str | num | \"true\" | \"false\" | \"null\"");
    add_rule(c, name, t);
}

void put_shared(ctx &c, text &out) {
    if (c.need_value) put_any_value(c, "value", "value");
    // each level's rule asks for the next one's
    for (uint32_t lv = 0; lv <= SX_PRETTY_MAX_LEVEL && c.value_levels; lv++) {
        if (!(c.value_levels & (1u << lv))) continue;
        c.level = lv;
        char name[24], inner[24];
        std::snprintf(name, sizeof name, "value_%u", lv);
        std::snprintf(inner, sizeof inner, "value_%u", lv + 1);
        if (lv < SX_PRETTY_MAX_LEVEL) {
            c.value_levels |= 1u << (lv + 1);
            reserve_name(c, inner);
        }
        put_any_value(c, c.a.dup(name, std::strlen(name)),
                      lv < SX_PRETTY_MAX_LEVEL ? inner : nullptr);
    }
    if (c.need_str) out.put(c.a, "str ::= \"\\\"\" char* \"\\\"\"\n");
    if (c.need_char) out.put(c.a, kCharRule);
    if (c.need_kchar) out.put(c.a, kKcharRule);
    if (c.need_num) {
        text t;
        put_num_body(c, t);
        out.cat(c.a, "num ::= ", t, "\n");
    }
    if (c.need_int) {
        text t;
        put_int_body(c, t);
        out.cat(c.a, "int ::= ", t, "\n");
    }
    if (c.need_digit) out.put(c.a, "digit ::= [0-9]\n");
}

} // namespace

int draft_of(const jv *root, int fallback) {
    const jv *s = member(root, "$schema");
    if (s == nullptr || s->kind != J_STR) return fallback;
    struct {
        const char *tag;
        int draft;
    } const kDrafts[] = {{"draft-04", 4},   {"draft-06", 6},   {"draft-07", 7},
                         {"2019-09", 2019}, {"2020-12", 2020}, {"draft-03", 3}};
    for (const auto &d : kDrafts) {
        size_t n = std::strlen(d.tag);
        for (size_t i = 0; i + n <= s->len; i++)
            if (std::memcmp(s->s + i, d.tag, n) == 0) return d.draft;
    }
    return fallback;
}

namespace {

bool known_draft(sx_draft d) {
    return d == SX_DRAFT_4 || d == SX_DRAFT_6 || d == SX_DRAFT_7 || d == SX_DRAFT_2019_09 ||
           d == SX_DRAFT_2020_12 || d == SX_DRAFT_OPENAPI_3_0;
}

// One translation of the schema text; the grammar (the caller's to release)
// or null with the context's error, or a request to start again without a
// keyword (c.want_restart).
char *translate_once(ctx &c, const char *schema, size_t len) {
    c.root = read_json(c, schema, len);
    c.root_len = len;
    const int fallback = c.opt.draft == SX_DRAFT_OPENAPI_3_0 ? 0 : static_cast<int>(c.opt.draft);
    c.draft = draft_of(c.root, fallback);
    if (c.draft == 0) {
        c.openapi = true;
        c.draft = 4; // its Schema Object keeps draft 4's forms: boolean bounds, items a schema
    }
    if (c.draft == 3) unsupported(c, c.root, "$schema", "draft 3 is not read");
    if (c.root->kind != J_OBJ && c.root->kind != J_TRUE && c.root->kind != J_FALSE)
        invalid(c, c.root, "schema");
    parts top_parts;
    top_parts.push(c.a, part{c.root, 0});
    bool top_empty = false;
    const char *top = rule_for(c, top_parts, "doc", &top_empty);
    if (top_empty) fail(c, GM_E_EMPTY, 0, "schema admits no document");
    // The root rule: the whole document, whitespace around it. A rule
    // that admits nothing is refused: no document could be written.
    text root;
    const char *w = pretty(c) ? " " : W(c);
    root.cat(c.a, "root ::=", w, top, w[1] == 'w' ? " ws\n" : "\n");
    text shared;
    if (c.need_ws) {
        shared.put(c.a, "ws ::= ");
        if (c.opt.whitespace == SX_WS_ANY) {
            shared.put(c.a, "[ \\t\\n\\r]*");
        } else {
            // the unit has a rule of its own for the repetition rules
            put_repeat(c, shared, "wsc", 0, c.opt.ws_max);
            shared.put(c.a, "\nwsc ::= [ \\t\\n\\r]");
        }
        shared.put(c.a, "\n");
    }
    put_shared(c, shared);
    size_t total = root.n + c.rules.n + shared.n + 1;
    if (total > c.opt.max_text)
        fail(c, GM_E_TOO_LARGE, kNowhere, "grammar too large: more than %zu bytes", c.opt.max_text);
    char *result = static_cast<char *>(gr__mem_alloc(total));
    if (result == nullptr) fail(c, GM_E_NOMEM, kNowhere, "out of memory");
    std::memcpy(result, root.p, root.n);
    if (c.rules.n) std::memcpy(result + root.n, c.rules.p, c.rules.n);
    if (shared.n) std::memcpy(result + root.n + c.rules.n, shared.p, shared.n);
    result[total - 1] = '\0';
    return result;
}

} // namespace
} // namespace sx

// The result record: the grammar, the error, and one block holding the
// refusal's pointer, the widenings and their strings.
struct sx_result {
    char *gbnf;
    gm_error err;
    const char *pointer;
    sx_approximation *list;
    size_t n;
    char *block;
};

namespace sx {
namespace {

// Copy what the context found into r; false when memory runs out.
bool keep(ctx &c, sx_result *r) {
    const char *where = c.err->code != GM_OK && c.fail_pointer ? c.fail_pointer : "";
    vec<const char *> ptrs;
    size_t bytes = std::strlen(where) + 1 + sizeof(sx_approximation) * c.approximations.n;
    for (const approximation &x : c.approximations) {
        ptrs.push(c.a, pointer_of(c, x.node));
        bytes += std::strlen(ptrs[ptrs.n - 1]) + std::strlen(x.keyword) + std::strlen(x.what) + 3;
    }
    char *b = static_cast<char *>(gr__mem_alloc(bytes));
    if (b == nullptr) return false;
    r->block = b;
    r->list = reinterpret_cast<sx_approximation *>(b);
    r->n = c.approximations.n;
    char *q = b + sizeof(sx_approximation) * c.approximations.n;
    auto put = [&](const char *s) {
        const size_t n = std::strlen(s) + 1;
        std::memcpy(q, s, n);
        q += n;
        return q - n;
    };
    for (uint32_t i = 0; i < c.approximations.n; i++) {
        r->list[i].pointer = put(ptrs[i]);
        r->list[i].keyword = put(c.approximations[i].keyword);
        r->list[i].what = put(c.approximations[i].what);
    }
    r->pointer = put(where);
    return true;
}

} // namespace
} // namespace sx

extern "C" {

void sx_options_init(sx_options *o) {
    if (o == nullptr) return;
    *o = sx_options{};
    o->whitespace = SX_WS_BOUNDED;
    o->ws_max = SX_DEFAULT_WS_MAX;
    o->indent = 2;
    o->exponent_digits = SX_DEFAULT_EXPONENT_DIGITS;
    o->integer_digits = 0;
    o->draft = SX_DRAFT_2020_12;
    o->max_text = SX_DEFAULT_MAX_TEXT;
    o->max_rules = SX_DEFAULT_MAX_RULES;
    o->max_depth = SX_DEFAULT_MAX_DEPTH;
    o->max_documents = SX_DEFAULT_MAX_DOCUMENTS;
    o->max_document_bytes = SX_DEFAULT_MAX_DOCUMENT_BYTES;
}

sx_result *sx_translate(const char *schema, size_t len, const sx_options *options) {
    using namespace sx;
    sx_result *r = static_cast<sx_result *>(gr__mem_alloc(sizeof(sx_result)));
    if (r == nullptr) return nullptr;
    *r = sx_result{};
    ctx *cp = static_cast<ctx *>(gr__mem_alloc(sizeof(ctx)));
    if (cp == nullptr) {
        gr__mem_release(r);
        return nullptr;
    }
    dropped_keyword dropped[kMaxRestarts];
    uint32_t ndropped = 0;
    uint64_t spent = 0; // working memory of every attempt (kMaxWorkBytes)
    for (;;) {
        new (cp) ctx();
        ctx &c = *cp;
        c.a.owner = &c;
        c.a.spent = &spent;
        c.err = &r->err;
        c.schema = schema;
        c.dropped = dropped;
        c.ndropped = ndropped;
        try {
            if (options)
                c.opt = *options;
            else
                sx_options_init(&c.opt);
            if (schema == nullptr || c.opt.ws_max == 0 || c.opt.max_depth == 0 ||
                c.opt.max_depth > SX_MAX_DEPTH_CAP || c.opt.max_text < 64 ||
                c.opt.whitespace > SX_WS_PRETTY ||
                (c.opt.whitespace == SX_WS_PRETTY && (c.opt.indent == 0 || c.opt.indent > 16)) ||
                !known_draft(c.opt.draft))
                fail(c, GM_E_ARG, kNowhere, "invalid argument");
            r->gbnf = translate_once(c, schema, len);
        } catch (const stop &) {
            r->gbnf = nullptr;
        }
        const bool again = c.want_restart;
        if (again) {
            dropped[ndropped++] = c.restart;
        } else if (!keep(c, r)) {
            gr__mem_release(r->gbnf);
            r->gbnf = nullptr;
            gm__error_set(&r->err, GM_E_NOMEM, nullptr, 0, "out of memory");
        }
        c.a.release();
        c.~ctx();
        if (!again) break;
        r->err = gm_error{};
    }
    gr__mem_release(cp);
    if (r->block == nullptr) r->pointer = "";
    return r;
}

void sx_result_free(sx_result *r) {
    if (r == nullptr) return;
    gr__mem_release(r->gbnf);
    gr__mem_release(r->block);
    gr__mem_release(r);
}

const char *sx_result_gbnf(const sx_result *r) {
    return r ? r->gbnf : nullptr;
}

const gm_error *sx_result_error(const sx_result *r) {
    return r ? &r->err : nullptr;
}

const char *sx_result_pointer(const sx_result *r) {
    return r ? r->pointer : "";
}

size_t sx_result_approximation_count(const sx_result *r) {
    return r ? r->n : 0;
}

const sx_approximation *sx_result_approximation(const sx_result *r, size_t i) {
    return r && i < r->n ? &r->list[i] : nullptr;
}

char *sx_schema_to_gbnf(const char *schema, size_t len, const sx_options *options, gm_error *err) {
    sx_result *r = sx_translate(schema, len, options);
    if (r == nullptr) {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    if (err != nullptr) *err = r->err;
    char *text = r->gbnf;
    r->gbnf = nullptr;
    sx_result_free(r);
    return text;
}
}
