// A not taken apart: the negation of a conjunction is the union of its
// keywords' negations, each written as a schema emit_conj keeps exactly:
// another type, an object without one required member, a string outside an
// enum or const, or an object holding a declared member whose value fails
// that member's schema (negated in turn). A not of anything else stays whole.
#include "jsonschema/jsonschema_internal.h"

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
            for (const char *kw : {"$ref", "type", "required", "enum", "const", "properties"})
                if (key_is(k, kw) && c.ndropped && is_dropped(c, n, kw)) return false;
            if (key_is(k, "$ref")) {
                // followed by flatten
            } else if (key_is(k, "type")) {
                if (!complement_written(c, n, v)) return false;
            } else if (key_is(k, "required") || key_is(k, "enum")) {
                if (v->kind != J_ARR || !strings_only(v)) return false;
            } else if (key_is(k, "const")) {
                if (v->kind != J_STR) return false;
            } else if (key_is(k, "properties")) {
                if (v->kind != J_OBJ) return false;
                for (uint32_t j = 0; j < v->count; j++)
                    if (!splits_at(c, &v->kids[j], depth + 1)) return false;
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
    *dst = jv{};
    dst->kind = J_OBJ;
    dst->count = count;
    dst->offset = at->offset;
    dst->parent = at->parent;
    dst->index = at->index;
    dst->keys = static_cast<jkey *>(c.a.alloc(sizeof(jkey) * count));
    dst->kids = static_cast<jv *>(c.a.alloc(sizeof(jv) * count));
    for (uint32_t i = 0; i < count; i++) {
        dst->kids[i] = jv{};
        dst->kids[i].parent = dst;
        dst->kids[i].index = i;
        dst->kids[i].offset = at->offset;
    }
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

// Calls f(key, value) for each keyword of no's conjunction a negation takes
// apart (splits_at has accepted them all).
template <class F> void each_keyword(ctx &c, const jv *no, F f) {
    parts one, nf;
    one.push(c.a, part{no, 0});
    if (!flatten(c, one, nf)) return;
    for (const part &p : nf)
        for (uint32_t i = 0; i < p.node->count; i++) {
            const jkey &k = p.node->keys[i];
            if (asserts_nothing(c, k) || key_is(k, "allOf") || key_is(k, "$ref")) continue;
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
        else if (key_is(k, "properties"))
            for (uint32_t j = 0; j < v->count; j++) n += v->kids[j].kind != J_TRUE;
        else
            n++;
    });
    jv *o = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    make_object(c, o, no, 1);
    o->keys[0] = jkey{"anyOf", 5, no->offset};
    jv *arr = &o->kids[0];
    arr->kind = J_ARR;
    arr->count = n;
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
        } else {
            jv *d = slot();
            not_of_one(c, d, no, k, v);
            place(d, at - 1);
        }
    });
    return o;
}

} // namespace sx
