// if / then / else where the grammar can decide the condition. A condition
// `not: X` is X with then and else swapped. A condition the grammar can
// also negate exactly (types only, or one required member) splits the
// documents in two: those under it, joined with then, and those under its
// negation, joined with else. Otherwise the condition must read one member
// p (its presence, through `required`, and its value, through `properties`),
// perhaps with "type": "object": the documents are split into parts the
// condition is constant on: those that are no object, the objects without
// p, and the objects whose p is each value the rest of the schema allows it
// (a const or an enum, or true, false and null where those are its only
// types), or any value where `if` asks nothing of it. Each part, joined with
// then or else as the condition decides there, is a rule of its own, and the
// expression is their union: the parts are disjoint, so that is exactly the
// schema. Other conditions are refused.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>
#include <utility>

namespace sx {
namespace {

// Values of p a condition is decided for: each is one alternative rule.
constexpr uint32_t kMaxConditionValues = 256;

void set_member(jv *o, uint32_t i, const char *name, const jv &value) {
    o->keys[i] = jkey{name, std::strlen(name), o->offset};
    o->kids[i] = value;
    o->kids[i].parent = o;
    o->kids[i].index = i;
}

jv string_jv(const char *s, size_t n) {
    jv v{};
    v.kind = J_STR;
    v.s = s;
    v.len = n;
    return v;
}

// The condition's one member, its schema (null for any value) and whether
// it is required; false when the condition reads anything else.
struct condition {
    const jkey *member = nullptr; // null: the condition reads no member
    const jv *schema = nullptr;
    bool required = false;
    bool object_only = false; // "type": "object"
};

bool read_condition(ctx &c, const jv *cond, condition &k) {
    if (cond->kind == J_TRUE || cond->kind == J_FALSE) return false;
    if (cond->kind != J_OBJ) invalid(c, cond->parent, "if");
    const jv *req = nullptr;
    for (uint32_t i = 0; i < cond->count; i++) {
        const jkey &key = cond->keys[i];
        const jv *v = &cond->kids[i];
        if (passed_over(c, cond, key)) continue;
        if (key_is(key, "properties")) {
            if (v->kind != J_OBJ || v->count != 1) return false;
            k.member = &v->keys[0];
            k.schema = &v->kids[0];
        } else if (key_is(key, "required")) {
            if (v->kind != J_ARR || v->count != 1 || v->kids[0].kind != J_STR) return false;
            req = &v->kids[0];
        } else if (key_is(key, "type")) {
            if (v->kind != J_STR || v->len != 6 || std::memcmp(v->s, "object", 6) != 0)
                return false;
            k.object_only = true;
        } else {
            return false;
        }
    }
    if (req != nullptr) {
        if (k.member == nullptr) {
            jkey *m = static_cast<jkey *>(c.a.alloc(sizeof(jkey)));
            *m = jkey{req->s, req->len, req->offset};
            k.member = m;
        } else if (req->len != k.member->len || std::memcmp(req->s, k.member->s, req->len) != 0) {
            return false;
        }
        k.required = true;
    }
    return k.member != nullptr;
}

// The condition under its `not`s: the innermost schema, and whether an odd
// number of them swaps then and else.
const jv *unwrap_not(ctx &c, const jv *cond, bool *swapped) {
    *swapped = false;
    for (uint32_t depth = 0; cond->kind == J_OBJ && depth < c.opt.max_depth; depth++) {
        const jv *inner = nullptr;
        for (uint32_t i = 0; i < cond->count; i++) {
            if (passed_over(c, cond, cond->keys[i])) continue;
            if (!key_is(cond->keys[i], "not") || inner != nullptr) return cond;
            inner = &cond->kids[i];
        }
        if (inner == nullptr) return cond;
        cond = inner;
        *swapped = !*swapped;
    }
    return cond;
}

// The values true, false and null, for a member whose types are those only.
const jv *literal_values(ctx &c) {
    jv *arr = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    *arr = jv{};
    arr->kind = J_ARR;
    arr->count = 3;
    arr->kids = static_cast<jv *>(c.a.alloc(sizeof(jv) * 3));
    const jkind kinds[] = {J_TRUE, J_FALSE, J_NULL};
    for (uint32_t i = 0; i < 3; i++) {
        arr->kids[i] = jv{};
        arr->kids[i].kind = kinds[i];
        arr->kids[i].parent = arr;
        arr->kids[i].index = i;
    }
    return arr;
}

} // namespace

// The parts of a condition on one member k.member: no object, objects
// without it, and objects with each value it may have (any value where the
// condition asks nothing of it); branch(piece, holds) takes each.
template <class Branch>
void split_on_member(ctx &c, const jv *node, uint32_t at_if, const condition &k, const parts &all,
                     Branch &branch) {
    const char *name = c.a.dup(k.member->s, k.member->len);
    // no object: the condition holds unless it asks for one
    {
        jv *o = new_object(c, node, at_if, node->offset, 1);
        jv types{};
        types.kind = J_ARR;
        types.count = 5;
        types.kids = static_cast<jv *>(c.a.alloc(sizeof(jv) * 5));
        const char *const kNames[] = {"null", "boolean", "string", "number", "array"};
        for (uint32_t i = 0; i < 5; i++) {
            types.kids[i] = string_jv(kNames[i], std::strlen(kNames[i]));
            types.kids[i].index = i;
        }
        set_member(o, 0, "type", types);
        for (uint32_t i = 0; i < 5; i++) o->kids[0].kids[i].parent = &o->kids[0];
        branch(o, !k.object_only);
    }
    jv obj = string_jv("object", 6);
    // objects without the member
    {
        jv *o = new_object(c, node, at_if, node->offset, 2);
        set_member(o, 0, "type", obj);
        jv *props = new_object(c, o, 1, o->offset, 1);
        jv no{};
        no.kind = J_FALSE;
        set_member(props, 0, name, no);
        set_member(o, 1, "properties", *props);
        branch(o, !k.required);
    }
    // objects with it: by its value where the condition reads it
    jv req{};
    req.kind = J_ARR;
    req.count = 1;
    req.kids = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    req.kids[0] = string_jv(name, k.member->len);
    bool any_value = k.schema == nullptr || k.schema->kind == J_TRUE ||
                     (k.schema->kind == J_OBJ && k.schema->count == 0);
    if (any_value) {
        jv *o = new_object(c, node, at_if, node->offset, 2);
        set_member(o, 0, "type", obj);
        set_member(o, 1, "required", req);
        branch(o, true);
    } else if (negation_kept(c, k.schema)) {
        // the member under the condition's schema of it, and under its negation
        for (const bool holds : {true, false}) {
            jv *o = new_object(c, node, at_if, node->offset, 3);
            set_member(o, 0, "type", obj);
            set_member(o, 1, "required", req);
            jv *props = new_object(c, o, 2, o->offset, 1);
            props->keys[0] = jkey{name, k.member->len, props->offset};
            // the schemas themselves, not copies: their pointers stay their own
            props->kids = const_cast<jv *>(holds ? k.schema : negation(c, props, 0, k.schema));
            set_member(o, 2, "properties", *props);
            branch(o, holds);
        }
    } else {
        // the values the rest of the schema allows the member: every schema
        // that applies to it, from properties, patternProperties or
        // additionalProperties
        parts decl;
        {
            parts flat;
            if (flatten(c, all, flat)) {
                facts f;
                gather(c, flat, f);
                member_schemas(c, f, name, k.member->len, decl);
            }
        }
        parts flat;
        facts f;
        // a schema false among them: no object has the member
        if (decl.n && !flatten(c, decl, flat)) return;
        gather(c, flat, f);
        const jv *values = f.enums.n ? f.enums[0]
                           : (f.types & static_cast<uint8_t>(~(T_BOOL | T_NULL))) == 0
                               ? literal_values(c)
                               : nullptr;
        uint32_t nv = f.consts.n ? 1 : values ? values->count : 0;
        if (nv == 0 || nv > kMaxConditionValues) unsupported(c, node, "if");
        parts cond_schema;
        cond_schema.push(c.a, part{k.schema, 0});
        for (uint32_t i = 0; i < nv; i++) {
            const jv *v = f.consts.n ? f.consts[0] : &values->kids[i];
            bool dup = false;
            for (uint32_t j = 0; j < i && !dup; j++) dup = json_equal(c, &values->kids[j], v);
            if (dup || !valid(c, v, flat)) continue;
            jv *o = new_object(c, node, at_if, node->offset, 3);
            set_member(o, 0, "type", obj);
            set_member(o, 1, "required", req);
            jv *props = new_object(c, o, 2, o->offset, 1);
            jv *one = new_object(c, props, 0, props->offset, 1);
            set_member(one, 0, "const", *v);
            set_member(props, 0, name, *one);
            set_member(o, 2, "properties", *props);
            branch(o, valid(c, v, cond_schema));
        }
    }
}

void emit_condition(ctx &c, const parts &ps, int at, const char *hint, text &body, bool *empty) {
    const jv *node = ps[at].node;
    bool swapped = false;
    const jv *cond = unwrap_not(c, member(node, "if"), &swapped);
    const jv *then_s = member(node, "then"), *else_s = member(node, "else");
    if (swapped) std::swap(then_s, else_s);
    // the rest of the schema, the condition marked done
    parts all;
    for (uint32_t j = 0; j < ps.n; j++) {
        part p = ps[j];
        if (static_cast<int>(j) == at) p.done |= DONE_IF;
        all.push(c.a, p);
    }
    uint32_t at_if = 0;
    while (!key_is(node->keys[at_if], "if")) at_if++;
    vec<parts> branches;
    auto branch = [&](const jv *piece, bool holds) {
        parts b; // a copy: vec's storage is shared by plain copies
        for (const part &q : all) b.push(c.a, q);
        b.push(c.a, part{piece, 0});
        const jv *s = holds ? then_s : else_s;
        if (s != nullptr) b.push(c.a, part{s, 0});
        branches.push(c.a, b);
    };
    condition k;
    if (cond->kind == J_TRUE || cond->kind == J_FALSE) {
        // decided for every document
        jv *any = static_cast<jv *>(c.a.alloc(sizeof(jv)));
        *any = jv{};
        any->kind = J_TRUE;
        any->parent = node;
        branch(any, cond->kind == J_TRUE);
    } else if (negation_kept(c, cond)) {
        // the condition and its negation
        branch(cond, true);
        branch(negation(c, node, at_if, cond), false);
    } else if (!read_condition(c, cond, k)) {
        unsupported(c, node, "if");
    } else {
        split_on_member(c, node, at_if, k, all, branch);
    }
    bool some = false;
    for (uint32_t i = 0; i < branches.n; i++) {
        char h[64];
        std::snprintf(h, sizeof h, "%s-%u", hint, i + 1);
        bool e = false;
        const char *r = rule_for(c, branches[i], h, &e);
        if (e) continue;
        body.cat(c.a, some ? " | " : "", r);
        some = true;
    }
    *empty = !some;
}

} // namespace sx
