// anyOf and oneOf: each alternative, joined with the rest of its schema, is a
// rule of its own, and the expression is their union. Union is exactly anyOf;
// it is oneOf only when no document can match two alternatives, so oneOf is
// refused unless the alternatives are shown apart (by type, by const and enum
// values, by numeric or length bounds, or by a required property whose
// schemas are apart); the option approximate takes it as anyOf then. allOf is merged where the
// conjunction is gathered.
#include "schema/ext_internal.h"

#include <cstdio>

namespace sx {
namespace {

// Whether a part other than ps[at] leads to ps[at]'s node through an allOf
// or a $ref beside other keywords: flattening the branch meets it again.
bool reached_from_others(ctx &c, const parts &ps, int at) {
    const jv *n = ps[at].node;
    for (uint32_t j = 0; j < ps.n; j++) {
        if (static_cast<int>(j) == at) continue;
        const jv *q = ps[j].node;
        if (const jv *all = member(q, "allOf"))
            for (uint32_t k = 0; k < all->count; k++)
                if (&all->kids[k] == n) return true;
        const jv *ref = member(q, "$ref");
        if (ref != nullptr && !is_dropped(c, q, "$ref") && resolve_ref(c, q, ref) == n) return true;
    }
    return false;
}

// The branch: everything of ps, with the combinator at `at` marked done, and
// the alternative added.
parts branch(ctx &c, const parts &ps, int at, const char *which, const jv *alt) {
    parts b;
    // An alternative whose $ref and allOf lead back to the node is a loop
    // that reads nothing (validators never finish it): refused. Otherwise
    // the node, met again in the branch, is taken as done (flatten).
    {
        parts one, closure;
        one.push(c.a, part{alt, 0});
        if (flatten(c, one, closure))
            for (const part &q : closure)
                if (q.node == ps[at].node)
                    invalid(c, ps[at].node, "$ref cycle without an object or array");
    }
    // A node that says nothing but the combinator leaves the branch alone, so
    // an alternative that refers to a definition is that definition's rule;
    // unless another part leads back to the node, which then must stay,
    // marked done, or its combinator would be distributed once more.
    const jv *n = ps[at].node;
    bool only = !reached_from_others(c, ps, at);
    for (uint32_t i = 0; i < n->count && only; i++) {
        const jkey &k = n->keys[i];
        only = key_is(k, which) || passed_over(c, n, k);
    }
    for (uint32_t j = 0; j < ps.n; j++) {
        if (only && static_cast<int>(j) == at) continue;
        part p = ps[j];
        if (static_cast<int>(j) == at) p.done |= which[0] == 'a' ? DONE_ANYOF : DONE_ONEOF;
        b.push(c.a, p);
    }
    b.push(c.a, part{alt, 0});
    return b;
}

// The types a conjunction's documents can have, and its enumerated values
// when it has some (null otherwise).
struct summary {
    uint8_t types;
    facts f;
    const jv *values; // an enum array, or a const's value alone (count 1 via single)
    const jv *single;
    bool combinator; // an anyOf/oneOf is left inside: nothing is known
};

bool summarise(ctx &c, const parts &in, summary &s) {
    parts ps;
    s.combinator = false;
    s.values = s.single = nullptr;
    if (!flatten(c, in, ps)) {
        s.types = 0;
        return true;
    }
    const char *which;
    if (first_combinator(c, ps, &which) >= 0) {
        s.combinator = true;
        s.types = T_ALL;
        return true;
    }
    gather(c, ps, s.f);
    s.types = s.f.types;
    if (s.f.consts.n)
        s.single = s.f.consts[0];
    else if (s.f.enums.n)
        s.values = s.f.enums[0];
    return true;
}

// The values a summary enumerates, each valid under its own conjunction.
void each_value(const summary &s, vec<const jv *> &out, ctx &c) {
    if (s.single) out.push(c.a, s.single);
    if (s.values)
        for (uint32_t i = 0; i < s.values->count; i++) out.push(c.a, &s.values->kids[i]);
}

bool bounds_apart(const facts &a, const facts &b) {
    auto below = [](const bound &hi, const bound &lo) { // every x <= hi is < every y >= lo
        if (!hi.set || !lo.set) return false;
        int cmp = compare(hi.v, lo.v);
        return cmp < 0 || (cmp == 0 && (hi.open || lo.open));
    };
    return below(a.hi, b.lo) || below(b.hi, a.lo);
}

// Objects apart: a property required by both whose schemas are apart.
bool objects_apart(ctx &c, const facts &a, const parts &pa, const facts &b, const parts &pb,
                   uint32_t depth);

bool apart(ctx &c, const parts &a, const parts &b, uint32_t depth) {
    if (depth > 8) return false;
    summary sa, sb;
    summarise(c, a, sa);
    summarise(c, b, sb);
    if (sa.combinator || sb.combinator) return false;
    uint8_t common = sa.types & sb.types;
    if (common == 0) return true;
    // enumerated values: apart when none of one side is valid on the other
    if (sa.single || sa.values || sb.single || sb.values) {
        const summary &e = (sa.single || sa.values) ? sa : sb;
        const parts &other = (sa.single || sa.values) ? b : a;
        const parts &own = (sa.single || sa.values) ? a : b;
        vec<const jv *> vals;
        each_value(e, vals, c);
        for (const jv *v : vals)
            if (valid(c, v, own) && valid(c, v, other)) return false;
        return true;
    }
    if (common & T_OBJ) {
        parts fa, fb;
        flatten(c, a, fa);
        flatten(c, b, fb);
        if (objects_apart(c, sa.f, fa, sb.f, fb, depth)) common &= static_cast<uint8_t>(~T_OBJ);
    }
    if ((common & (T_INT | T_FRAC)) && bounds_apart(sa.f, sb.f))
        common &= static_cast<uint8_t>(~(T_INT | T_FRAC));
    if ((common & T_STR) && (sa.f.max_len < sb.f.min_len || sb.f.max_len < sa.f.min_len))
        common &= static_cast<uint8_t>(~T_STR);
    if ((common & T_ARR) && (sa.f.max_items < sb.f.min_items || sb.f.max_items < sa.f.min_items))
        common &= static_cast<uint8_t>(~T_ARR);
    return common == 0;
}

bool demands(const facts &f, const jkey &k) {
    for (const jv *r : f.required)
        for (uint32_t i = 0; i < r->count; i++)
            if (r->kids[i].len == k.len && std::memcmp(r->kids[i].s, k.s, k.len) == 0) return true;
    return false;
}

bool objects_apart(ctx &c, const facts &a, const parts &, const facts &b, const parts &,
                   uint32_t depth) {
    for (const obj_view &va : a.objects) {
        if (va.props == nullptr) continue;
        for (uint32_t i = 0; i < va.props->count; i++) {
            const jkey &k = va.props->keys[i];
            if (!demands(a, k) || !demands(b, k)) continue;
            parts pa, pb;
            for (const obj_view &x : a.objects)
                if (x.props)
                    for (uint32_t j = 0; j < x.props->count; j++)
                        if (x.props->keys[j].len == k.len &&
                            std::memcmp(x.props->keys[j].s, k.s, k.len) == 0)
                            pa.push(c.a, part{&x.props->kids[j], 0});
            for (const obj_view &x : b.objects)
                if (x.props)
                    for (uint32_t j = 0; j < x.props->count; j++)
                        if (x.props->keys[j].len == k.len &&
                            std::memcmp(x.props->keys[j].s, k.s, k.len) == 0)
                            pb.push(c.a, part{&x.props->kids[j], 0});
            if (pa.n && pb.n && apart(c, pa, pb, depth + 1)) return true;
        }
    }
    return false;
}

} // namespace

bool parts_disjoint(ctx &c, const parts &a, const parts &b) {
    return apart(c, a, b, 0);
}

void emit_combinator(ctx &c, const parts &ps, int at, const char *which, const char *hint,
                     text &body, bool *empty) {
    const jv *node = ps[at].node;
    const jv *alts = member(node, which);
    if (alts->kind != J_ARR || alts->count == 0) invalid(c, node, which);
    if (alts->count > 1024) unsupported(c, node, which);
    vec<parts> branches;
    for (uint32_t i = 0; i < alts->count; i++)
        branches.push(c.a, branch(c, ps, at, which, &alts->kids[i]));
    bool overlap = false;
    if (which[0] == 'o')
        for (uint32_t i = 0; i < branches.n && !overlap; i++)
            for (uint32_t j = i + 1; j < branches.n && !overlap; j++)
                overlap = !parts_disjoint(c, branches[i], branches[j]);
    if (overlap) {
        // not shown apart: the union admits documents matching several
        if (!approximating(c))
            unsupported(c, node, "oneOf", "option approximate reads it as anyOf");
        note_approximation(c, node, "oneOf", "documents matching more than one alternative");
    }
    bool any = false;
    for (uint32_t i = 0; i < branches.n; i++) {
        char h[64];
        std::snprintf(h, sizeof h, "%s-%u", hint, i + 1);
        bool e = false;
        const char *name = rule_for(c, branches[i], h, &e);
        if (e) continue;
        if (any) body.put(c.a, " | ");
        any = true;
        body.put(c.a, name);
    }
    *empty = !any;
}

} // namespace sx
