// A not taken apart: the negation of a conjunction is the union of its
// keywords' negations, each written as a schema emit_conj keeps exactly:
// another type, an object without one required member, a string outside an
// enum or const (the other types, strings and boolean, where the values are
// of strings, booleans and null), an object holding a declared member whose
// value fails that member's schema, an array holding an item that fails items
// (negated in turn), for an anyOf no alternative at all, and for a not its
// schema. A not of anything else stays whole.
#include "jsonschema/jsonschema_internal.h"

#include <cstring>
#include <initializer_list>

namespace sx {
namespace {

// Members a negation passes through (a not of properties negates each
// member's schema) before it is not taken apart: each level is one more
// schema read whole, and no real not nests deeper than a few.
constexpr uint32_t kNegationDepth = 8;

// Whether the types a type keyword names leave a complement emit_number
// writes: the integers without the other numbers cannot be taken away.
bool complement_written(ctx &c, const jv *node, const jv *type) {
    uint8_t bits = 0;
    if (type->kind == J_ARR)
        for (uint32_t i = 0; i < type->count; i++) bits |= type_bits(c, node, &type->kids[i]);
    else
        bits = type_bits(c, node, type);
    return !(bits & T_INT) || (bits & T_FRAC);
}

bool strings_only(const jv *v) {
    if (v->kind == J_STR) return true;
    if (v->kind != J_ARR) return false;
    for (uint32_t i = 0; i < v->count; i++)
        if (v->kids[i].kind != J_STR) return false;
    return true;
}

// Whether a format constrains nothing a JSON value shows: OpenAPI's float,
// double, password and binary, and formats the translator does not know
// (annotations). int32 and int64 bound numbers, the others are forms.
bool asserts_no_form(const jv *format) {
    if (format->kind != J_STR) return false;
    for (const char *name : {"float", "double", "password", "binary"})
        if (format->len == std::strlen(name) && std::memcmp(format->s, name, format->len) == 0)
            return true;
    for (const char *name : {"int32", "int64"})
        if (format->len == std::strlen(name) && std::memcmp(format->s, name, format->len) == 0)
            return false;
    return !format_known(format);
}

// Whether an enum's members (or a const) are all strings, booleans or null:
// the values whose complement is a few types and the other strings.
bool scalar_values(const jv *v) {
    auto scalar = [](const jv &x) {
        return x.kind == J_STR || x.kind == J_TRUE || x.kind == J_FALSE || x.kind == J_NULL;
    };
    if (v->kind != J_ARR) return scalar(*v);
    for (uint32_t i = 0; i < v->count; i++)
        if (!scalar(v->kids[i])) return false;
    return true;
}

bool splits_at(ctx &c, const jv *s, uint32_t depth) {
    if (s->kind == J_TRUE || s->kind == J_FALSE) return true;
    if (s->kind != J_OBJ || depth > kNegationDepth) return false;
    parts one, nf;
    one.push(c.a, part{s, 0});
    if (!flatten(c, one, nf)) return true; // false: its negation is every value
    for (const part &p : nf) {
        const jv *n = p.node;
        for (uint32_t i = 0; i < n->count; i++) {
            const jkey &k = n->keys[i];
            const jv *v = &n->kids[i];
            if (asserts_nothing(c, k) || key_is(k, "allOf")) continue;
            // a keyword widened away stays whole: under a not, dropping it would narrow
            for (const char *kw : {"$ref", "type", "required", "enum", "const", "properties",
                                   "items", "format", "anyOf", "not"})
                if (key_is(k, kw) && c.ndropped && is_dropped(c, n, kw)) return false;
            if (key_is(k, "$ref")) {
                // followed by flatten
            } else if (key_is(k, "type")) {
                if (!complement_written(c, n, v)) return false;
            } else if (key_is(k, "required")) {
                if (v->kind != J_ARR || !strings_only(v)) return false;
            } else if (key_is(k, "enum") || key_is(k, "const")) {
                if (key_is(k, "enum") && v->kind != J_ARR) return false;
                if (!scalar_values(v)) return false;
            } else if (key_is(k, "not")) {
                // failing a not is holding its schema: written as it is
            } else if (key_is(k, "anyOf")) {
                // not of a union: every alternative negated at once
                if (v->kind != J_ARR || v->count == 0) return false;
                for (uint32_t j = 0; j < v->count; j++)
                    if (!negation_kept_whole(c, &v->kids[j]) &&
                        !splits_at(c, &v->kids[j], depth + 1))
                        return false;
            } else if (key_is(k, "properties")) {
                if (v->kind != J_OBJ) return false;
                for (uint32_t j = 0; j < v->count; j++)
                    if (!splits_at(c, &v->kids[j], depth + 1)) return false;
            } else if (key_is(k, "items")) {
                // one schema for every item (not positions, nor the rest after them)
                if (v->kind == J_ARR || member(n, "prefixItems") != nullptr ||
                    !splits_at(c, v, depth + 1))
                    return false;
            } else if (key_is(k, "format")) {
                if (!asserts_no_form(v)) return false;
            } else {
                return false;
            }
        }
    }
    return true;
}

// dst as a schema object of `count` members (each null until set), its
// pointer that of `at` (the not it comes from).
void make_object(ctx &c, jv *dst, const jv *at, uint32_t count) {
    init_object(c, dst, at->parent, at->index, at->offset, count);
}

// dst as {"not": {name: value}}: one keyword of the conjunction negated
// alone (value not copied: the keyword's own array or string).
void not_of_one(ctx &c, jv *dst, const jv *at, const jkey &name, const jv *value) {
    make_object(c, dst, at, 1);
    dst->keys[0] = jkey{"not", 3, at->offset};
    jv *inner = &dst->kids[0];
    make_object(c, inner, at, 1);
    inner->parent = dst;
    inner->index = 0;
    inner->keys[0] = name;
    const jv *keep_parent = inner->kids[0].parent;
    inner->kids[0] = *value; // a shallow copy: its elements stay the schema's own
    inner->kids[0].parent = keep_parent;
    inner->kids[0].index = 0;
}

// dst as {"type": "object", "required": [k], "properties": {k: {"not":
// member}}, "additionalProperties": true}: an object holding k with a value
// that fails member (and any other members, as the rest of its schema says).
void failing_member(ctx &c, jv *dst, const jv *at, const jkey &k, const jv *member) {
    make_object(c, dst, at, 4);
    dst->keys[3] = jkey{"additionalProperties", 20, at->offset};
    dst->kids[3].kind = J_TRUE;
    dst->keys[0] = jkey{"type", 4, at->offset};
    dst->kids[0].kind = J_STR;
    dst->kids[0].s = "object";
    dst->kids[0].len = 6;
    dst->keys[1] = jkey{"required", 8, at->offset};
    jv *req = &dst->kids[1];
    req->kind = J_ARR;
    req->count = 1;
    req->kids = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    req->kids[0] = jv{};
    req->kids[0].kind = J_STR;
    req->kids[0].s = k.s;
    req->kids[0].len = k.len;
    req->kids[0].parent = req;
    req->kids[0].offset = at->offset;
    dst->keys[2] = jkey{"properties", 10, at->offset};
    jv *props = &dst->kids[2];
    const jv *props_parent = props->parent;
    make_object(c, props, at, 1);
    props->parent = props_parent;
    props->index = 2;
    props->keys[0] = k;
    jv *no = &props->kids[0];
    make_object(c, no, at, 1);
    no->parent = props;
    no->index = 0;
    no->keys[0] = jkey{"not", 3, at->offset};
    // the member's schema itself, not a copy: its pointer and its rules stay its own
    no->kids = const_cast<jv *>(member);
}

// dst as {"type": "array", "contains": {"not": items}}: an array holding an
// item that fails items.
void failing_item(ctx &c, jv *dst, const jv *at, const jv *items) {
    make_object(c, dst, at, 2);
    dst->keys[0] = jkey{"type", 4, at->offset};
    dst->kids[0].kind = J_STR;
    dst->kids[0].s = "array";
    dst->kids[0].len = 5;
    dst->keys[1] = jkey{"contains", 8, at->offset};
    jv *no = &dst->kids[1];
    const jv *no_parent = no->parent;
    make_object(c, no, at, 1);
    no->parent = no_parent;
    no->index = 1;
    no->keys[0] = jkey{"not", 3, at->offset};
    // the items' schema itself, not a copy: its pointer and its rules stay its own
    no->kids = const_cast<jv *>(items);
}

// dst as {"type": [...]}, the types of bits (numbers whole).
void type_list(ctx &c, jv *dst, const jv *at, uint8_t bits) {
    make_object(c, dst, at, 1);
    dst->keys[0] = jkey{"type", 4, at->offset};
    type_names(c, &dst->kids[0], bits);
}

// dst as {"type": "string", "not": {"type": "string", name: values}}: the
// strings outside the values (excluded_strings keeps that not exactly).
void string_outside(ctx &c, jv *dst, const jv *at, const jkey &name, const jv *values) {
    make_object(c, dst, at, 2);
    dst->keys[0] = jkey{"type", 4, at->offset};
    dst->kids[0].kind = J_STR;
    dst->kids[0].s = "string";
    dst->kids[0].len = 6;
    dst->keys[1] = jkey{"not", 3, at->offset};
    jv *no = &dst->kids[1];
    const jv *no_parent = no->parent;
    make_object(c, no, at, 2);
    no->parent = no_parent;
    no->index = 1;
    no->keys[0] = jkey{"type", 4, at->offset};
    no->kids[0].kind = J_STR;
    no->kids[0].s = "string";
    no->kids[0].len = 6;
    no->keys[1] = name;
    const jv *keep = no->kids[1].parent;
    no->kids[1] = *values; // a shallow copy: its members stay the schema's own
    no->kids[1].parent = keep;
    no->kids[1].index = 1;
}

// dst as {"const": b}.
void const_bool(ctx &c, jv *dst, const jv *at, bool b) {
    make_object(c, dst, at, 1);
    dst->keys[0] = jkey{"const", 5, at->offset};
    dst->kids[0].kind = b ? J_TRUE : J_FALSE;
}

// dst as {"allOf": [schema]}: the schema itself, where a not of it fails.
void holding(ctx &c, jv *dst, const jv *at, const jv *schema) {
    make_object(c, dst, at, 1);
    dst->keys[0] = jkey{"allOf", 5, at->offset};
    jv *arr = &dst->kids[0];
    arr->kind = J_ARR;
    arr->count = 1;
    // the schema itself, not a copy: its pointer and its rules stay its own
    arr->kids = const_cast<jv *>(schema);
}

// dst as {"allOf": [{"not": x} for each x of alts]}: no alternative holds.
void none_of(ctx &c, jv *dst, const jv *at, const jv *alts) {
    make_object(c, dst, at, 1);
    dst->keys[0] = jkey{"allOf", 5, at->offset};
    jv *arr = &dst->kids[0];
    arr->kind = J_ARR;
    arr->count = alts->count;
    arr->kids = static_cast<jv *>(c.a.alloc(sizeof(jv) * alts->count));
    for (uint32_t i = 0; i < alts->count; i++) {
        jv *no = &arr->kids[i];
        make_object(c, no, at, 1);
        no->parent = arr;
        no->index = i;
        no->keys[0] = jkey{"not", 3, at->offset};
        // the alternative itself, not a copy: its pointer and its rules stay its own
        no->kids = const_cast<jv *>(&alts->kids[i]);
    }
}

// Calls f(key, value) for each keyword of no's conjunction a negation takes
// apart (splits_at has accepted them all).
template <class F> void each_keyword(ctx &c, const jv *no, F f) {
    parts one, nf;
    one.push(c.a, part{no, 0});
    if (!flatten(c, one, nf)) return;
    for (const part &p : nf)
        for (uint32_t i = 0; i < p.node->count; i++) {
            const jkey &k = p.node->keys[i];
            if (asserts_nothing(c, k) || key_is(k, "allOf") || key_is(k, "$ref") ||
                key_is(k, "format")) // a format splits_at took asserts nothing
                continue;
            f(k, &p.node->kids[i]);
        }
}

} // namespace

bool negation_splits(ctx &c, const jv *s) {
    return s->kind == J_OBJ && splits_at(c, s, 0);
}

const jv *negation_union(ctx &c, const jv *no) {
    // one alternative per member of required and of properties (but those
    // true, which no value fails), one per other keyword
    uint32_t n = 0;
    each_keyword(c, no, [&](const jkey &k, const jv *v) {
        if (key_is(k, "required"))
            n += v->count;
        else if (key_is(k, "items"))
            n += v->kind != J_TRUE;
        else if (key_is(k, "properties"))
            for (uint32_t j = 0; j < v->count; j++) n += v->kids[j].kind != J_TRUE;
        else if (key_is(k, "enum") || key_is(k, "const"))
            n += 3; // at most: other types, other strings, the other boolean
        else
            n++;
    });
    jv *o = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    make_object(c, o, no, 1);
    o->keys[0] = jkey{"anyOf", 5, no->offset};
    jv *arr = &o->kids[0];
    arr->kind = J_ARR;
    arr->kids = static_cast<jv *>(c.a.alloc(sizeof(jv) * (n ? n : 1)));
    uint32_t at = 0;
    auto slot = [&]() {
        jv *d = &arr->kids[at];
        *d = jv{};
        d->parent = arr;
        d->index = at++;
        return d;
    };
    auto place = [&](jv *d, uint32_t index) { // make_object took the not's place
        d->parent = arr;
        d->index = index;
    };
    each_keyword(c, no, [&](const jkey &k, const jv *v) {
        if (key_is(k, "required")) {
            for (uint32_t j = 0; j < v->count; j++) {
                jv *one_member = static_cast<jv *>(c.a.alloc(sizeof(jv)));
                *one_member = *v;
                one_member->count = 1;
                one_member->kids = &v->kids[j];
                jv *d = slot();
                not_of_one(c, d, no, k, one_member);
                place(d, at - 1);
            }
        } else if (key_is(k, "properties")) {
            for (uint32_t j = 0; j < v->count; j++) {
                if (v->kids[j].kind == J_TRUE) continue;
                jv *d = slot();
                failing_member(c, d, no, v->keys[j], &v->kids[j]);
                place(d, at - 1);
            }
        } else if (key_is(k, "items")) {
            if (v->kind == J_TRUE) return; // no item fails true
            jv *d = slot();
            failing_item(c, d, no, v);
            place(d, at - 1);
        } else if ((key_is(k, "enum") || key_is(k, "const")) && !strings_only(v)) {
            // values of strings, booleans and null: the types none of them
            // has, the strings not among them, the boolean not among them
            const uint32_t nv = v->kind == J_ARR ? v->count : 1;
            bool str = false, yes = false, no_ = false, null = false;
            for (uint32_t j = 0; j < nv; j++) {
                const jkind kind = v->kind == J_ARR ? v->kids[j].kind : v->kind;
                str |= kind == J_STR;
                yes |= kind == J_TRUE;
                no_ |= kind == J_FALSE;
                null |= kind == J_NULL;
            }
            uint8_t other = T_ALL;
            if (str) other &= static_cast<uint8_t>(~T_STR);
            if (yes || no_) other &= static_cast<uint8_t>(~T_BOOL);
            if (null) other &= static_cast<uint8_t>(~T_NULL);
            jv *d = slot();
            type_list(c, d, no, other);
            place(d, at - 1);
            if (str) {
                d = slot();
                string_outside(c, d, no, k, v);
                place(d, at - 1);
            }
            if (yes != no_) {
                d = slot();
                const_bool(c, d, no, no_);
                place(d, at - 1);
            }
        } else if (key_is(k, "anyOf")) {
            jv *d = slot();
            none_of(c, d, no, v);
            place(d, at - 1);
        } else if (key_is(k, "not")) {
            jv *d = slot();
            holding(c, d, no, v);
            place(d, at - 1);
        } else {
            jv *d = slot();
            not_of_one(c, d, no, k, v);
            place(d, at - 1);
        }
    });
    arr->count = at;
    return o;
}

} // namespace sx
