// anyOf and oneOf: each alternative, joined with the rest of its schema, is a
// rule of its own, and the expression is their union. Union is exactly anyOf;
// it is oneOf only when no document can match two alternatives, so oneOf is
// refused unless the alternatives are shown apart: by type, by const and enum
// values, by numeric, length or item-count bounds, by patterns no string
// matches together, by an item both arrays must have with schemas apart, or,
// for objects, each way round: the other requires a member this one's
// grammar never writes, or one whose schemas under the two are apart (a
// discriminating const, say). An alternative that holds an
// anyOf or oneOf is apart when each of its own alternatives is. Two
// alternatives not shown apart whose negations are both kept exactly (types
// alone, one required member) are made apart: each branch excludes the
// other. The option approximate takes a oneOf not shown apart as anyOf. allOf is merged where
// the conjunction is gathered.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>
#include <initializer_list>

namespace sx {
namespace {

// Whether the parts other than ps[at] lead to ps[at]'s node through their
// allOf and $ref (before 2019-09 a $ref stands in place of its node):
// flattening the branch meets it again.
bool reached_from_others(ctx &c, const parts &ps, int at) {
    parts others, closure;
    for (uint32_t j = 0; j < ps.n; j++)
        if (static_cast<int>(j) != at) others.push(c.a, part{ps[j].node, 0});
    if (!flatten(c, others, closure)) return false;
    for (const part &q : closure)
        if (q.node == ps[at].node) return true;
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
    // a not of types alone takes them away (as emit_conj does)
    for (const jv *n : s.f.nots) {
        if (n->kind != J_OBJ) continue;
        uint8_t drop = T_ALL;
        for (uint32_t i = 0; i < n->count && drop; i++) {
            const jkey &k = n->keys[i];
            const jv *v = &n->kids[i];
            if (asserts_nothing(c, k)) continue;
            if (!key_is(k, "type") || (v->kind != J_STR && v->kind != J_ARR)) {
                drop = 0;
            } else if (v->kind == J_STR) {
                drop &= type_bits(c, n, v);
            } else {
                uint8_t bits = 0;
                for (uint32_t j = 0; j < v->count; j++) bits |= type_bits(c, n, &v->kids[j]);
                drop &= bits;
            }
        }
        s.types &= static_cast<uint8_t>(~drop);
    }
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

// Nested comparisons one pair of alternatives may make (through properties,
// items and the alternatives of alternatives) before it is taken as not
// shown apart: each may determinize patterns.
constexpr uint32_t kApartBudget = 256;

bool apart(ctx &c, const parts &a, const parts &b, uint32_t depth, uint32_t &budget);

bool same_name(const jv &s, const char *k, size_t n) {
    return s.len == n && std::memcmp(s.s, k, n) == 0;
}

bool demands(const facts &f, const char *k, size_t n) {
    for (const jv *r : f.required)
        for (uint32_t i = 0; i < r->count; i++)
            if (same_name(r->kids[i], k, n)) return true;
    return false;
}

// Whether a's grammar may write member k, as emit_object decides: never
// where a schema that applies to it is false (an additionalProperties false
// among them); a declared or required name may be; an undeclared one only
// where no view leaves it out: one that writes its declared names alone
// (additionalProperties absent), or, beside patternProperties, only the
// keys of its patterns.
bool writable(ctx &c, const facts &f, const char *k, size_t n) {
    parts applying;
    member_schemas(c, f, k, n, applying);
    for (const part &p : applying)
        if (p.node->kind == J_FALSE) return false; // never written, even where required
    if (demands(f, k, n)) return true;
    for (const obj_view &v : f.objects)
        if (member(v.props, k, n) != nullptr) return true;
    for (const obj_view &v : f.objects) {
        if (v.additional != nullptr || c.opt.allow_additional) continue;
        if (v.patterns && v.patterns->count) {
            parts unused;
            if (!member_schemas(c, f, k, n, unused, &v)) return false;
        } else if (v.props) {
            return false;
        }
    }
    return true;
}

// Whether a's grammar writes its declared and required members alone, as
// emit_object decides: some view without patterns admits no other.
bool only_declared(ctx &c, const facts &a) {
    for (const obj_view &v : a.objects) {
        if (v.patterns && v.patterns->count) continue;
        if (v.additional ? v.additional->kind == J_FALSE : v.props && !c.opt.allow_additional)
            return true;
    }
    return false;
}

// No object a's grammar writes is valid under b: b requires a member that
// a never writes, or a member that either requires (so a's documents hold
// it) has schemas apart under the two (a discriminating const, say, from
// properties, patternProperties or additionalProperties alike).
bool objects_exclude(ctx &c, const facts &a, const facts &b, uint32_t depth, uint32_t &budget) {
    for (const facts *f : {&b, &a})
        for (const jv *r : f->required)
            for (uint32_t i = 0; i < r->count; i++) {
                const jv &k = r->kids[i];
                if (f == &b && !writable(c, a, k.s, k.len)) return true;
                parts pa, pb;
                member_schemas(c, a, k.s, k.len, pa);
                member_schemas(c, b, k.s, k.len, pb);
                if (pa.n && pb.n && apart(c, pa, pb, depth + 1, budget)) return true;
            }
    // a nonempty object that a writes holds some member a may write, and each
    // of those b forbids or holds to a schema apart
    if (a.min_props == 0 || !only_declared(c, a)) return false;
    auto excluded = [&](const char *k, size_t n) {
        parts pa, pb;
        member_schemas(c, a, k, n, pa);
        member_schemas(c, b, k, n, pb);
        for (const parts *ps : {&pa, &pb})
            for (const part &p : *ps)
                if (p.node->kind == J_FALSE) return true;
        return pa.n && pb.n && apart(c, pa, pb, depth + 1, budget);
    };
    for (const obj_view &x : a.objects)
        for (uint32_t i = 0; x.props && i < x.props->count; i++)
            if (!excluded(x.props->keys[i].s, x.props->keys[i].len)) return false;
    for (const jv *r : a.required)
        for (uint32_t i = 0; i < r->count; i++)
            if (!excluded(r->kids[i].s, r->kids[i].len)) return false;
    return true;
}

// No string a's grammar writes matches b's patterns: a's patterns and
// format forms (its grammar's strings) against b's patterns (b's formats
// may admit more than their forms, and are left out), lengths of both.
bool strings_exclude(ctx &c, const facts &a, const facts &b) {
    if (b.patterns.n == 0) return false;
    vec<const rnode *> langs;
    for (const jv *p : a.patterns) langs.push(c.a, parse_regex(c, p->parent, p->s, p->len));
    for (const jv *fm : a.formats)
        if (const rnode *r = format_regex(c, fm)) langs.push(c.a, r);
    for (const jv *p : b.patterns) langs.push(c.a, parse_regex(c, p->parent, p->s, p->len));
    uint64_t lo = a.min_len > b.min_len ? a.min_len : b.min_len;
    uint64_t hi = a.max_len < b.max_len ? a.max_len : b.max_len;
    return regular_empty(c, b.patterns[0]->parent, langs, lo, hi);
}

// The schema of array item i under f (every view that says something there).
parts item_at(ctx &c, const facts &f, uint32_t i) {
    parts out;
    for (const arr_view &v : f.arrays) {
        const jv *s = v.prefix && i < v.prefix->count ? &v.prefix->kids[i] : v.rest;
        if (s) out.push(c.a, part{s, 0});
    }
    return out;
}

// Arrays apart: too few items for one, too many for the other, or an item
// both must have whose schemas are apart.
bool arrays_apart(ctx &c, const facts &a, const facts &b, uint32_t depth, uint32_t &budget) {
    if (a.max_items < b.min_items || b.max_items < a.min_items) return true;
    uint64_t both = a.min_items < b.min_items ? a.min_items : b.min_items;
    for (uint32_t i = 0; i < both && i < 8; i++) {
        parts pa = item_at(c, a, i), pb = item_at(c, b, i);
        if (pa.n && pb.n && apart(c, pa, pb, depth + 1, budget)) return true;
    }
    return false;
}

// a holds an anyOf or oneOf still to distribute: each of its alternatives
// must be apart from b, since a's documents are some alternative's.
bool alternatives_apart(ctx &c, const parts &a, const parts &b, uint32_t depth, uint32_t &budget) {
    parts fa;
    if (!flatten(c, a, fa)) return true;
    const char *which = nullptr;
    int at = first_combinator(c, fa, &which);
    if (which[0] == 'i') return false; // a condition: not compared
    const jv *alts = member(fa[at].node, which);
    if (alts->kind != J_ARR || alts->count == 0) invalid(c, fa[at].node, which);
    for (uint32_t i = 0; i < alts->count; i++)
        if (!apart(c, branch(c, fa, at, which, &alts->kids[i]), b, depth + 1, budget)) return false;
    return true;
}

// Every document valid under ps (summarised in s) is valid under n: so ps is
// apart from any conjunction that holds `not n` (the discriminating not of a
// default alternative, say). Shown for n of types, required members, values
// and properties whose schemas hold in turn; anything else is not compared.
bool within(ctx &c, const parts &ps, const summary &s, const jv *n, uint32_t depth) {
    if (s.types == 0 || n->kind == J_TRUE) return true;
    if (n->kind != J_OBJ || depth > 8 || s.combinator) return false;
    parts one, nf;
    one.push(c.a, part{n, 0});
    if (!flatten(c, one, nf)) return false;
    for (const part &p : nf)
        for (uint32_t i = 0; i < p.node->count; i++) {
            const jkey &k = p.node->keys[i];
            const jv *v = &p.node->kids[i];
            if (asserts_nothing(c, k) || key_is(k, "allOf") || key_is(k, "$ref")) continue;
            if (key_is(k, "type")) {
                uint8_t bits = 0;
                if (v->kind == J_ARR)
                    for (uint32_t j = 0; j < v->count; j++)
                        bits |= type_bits(c, p.node, &v->kids[j]);
                else
                    bits = type_bits(c, p.node, v);
                if (s.types & ~bits) return false;
            } else if (key_is(k, "required")) {
                if (v->kind != J_ARR) return false;
                for (uint32_t j = 0; j < v->count && (s.types & T_OBJ); j++)
                    if (v->kids[j].kind != J_STR || !demands(s.f, v->kids[j].s, v->kids[j].len))
                        return false;
            } else if (key_is(k, "enum") || key_is(k, "const")) {
                if (!s.single && !s.values) return false;
                vec<const jv *> vals;
                each_value(s, vals, c);
                for (const jv *x : vals)
                    if (valid(c, x, ps) && !valid(c, x, nf)) return false;
            } else if (key_is(k, "properties")) {
                if (v->kind != J_OBJ) return false;
                if (!(s.types & T_OBJ)) continue;
                for (uint32_t j = 0; j < v->count; j++) {
                    parts held;
                    member_schemas(c, s.f, v->keys[j].s, v->keys[j].len, held);
                    summary hs;
                    summarise(c, held, hs);
                    if (!within(c, held, hs, &v->kids[j], depth + 1)) return false;
                }
            } else {
                return false;
            }
        }
    return true;
}

bool apart(ctx &c, const parts &a, const parts &b, uint32_t depth, uint32_t &budget) {
    if (depth > 8 || budget == 0) return false;
    budget--;
    summary sa, sb;
    summarise(c, a, sa);
    summarise(c, b, sb);
    if (sa.types == 0 || sb.types == 0) return true; // one admits nothing
    if (sa.combinator) return alternatives_apart(c, a, b, depth, budget);
    if (sb.combinator) return alternatives_apart(c, b, a, depth, budget);
    for (const jv *n : sa.f.nots)
        if (within(c, b, sb, n, 0)) return true;
    for (const jv *n : sb.f.nots)
        if (within(c, a, sa, n, 0)) return true;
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
    if ((common & T_OBJ) && objects_exclude(c, sa.f, sb.f, depth, budget) &&
        objects_exclude(c, sb.f, sa.f, depth, budget))
        common &= static_cast<uint8_t>(~T_OBJ);
    if ((common & (T_INT | T_FRAC)) && bounds_apart(sa.f, sb.f))
        common &= static_cast<uint8_t>(~(T_INT | T_FRAC));
    if ((common & T_STR) && (sa.f.max_len < sb.f.min_len || sb.f.max_len < sa.f.min_len ||
                             (strings_exclude(c, sa.f, sb.f) && strings_exclude(c, sb.f, sa.f))))
        common &= static_cast<uint8_t>(~T_STR);
    if ((common & T_ARR) && arrays_apart(c, sa.f, sb.f, depth, budget))
        common &= static_cast<uint8_t>(~T_ARR);
    return common == 0;
}

// Whether the empty object is valid under ps.
bool admits_empty_object(ctx &c, const parts &ps) {
    jv empty{};
    empty.kind = J_OBJ;
    return valid(c, &empty, ps);
}

// The schema {"minProperties": 1}, standing at key `at` of node.
const jv *min_one(ctx &c, const jv *node, uint32_t at) {
    jv *o = new_object(c, node, at, node->offset, 1);
    o->keys[0] = jkey{"minProperties", 13, node->offset};
    o->kids[0].kind = J_NUM;
    o->kids[0].s = "1";
    o->kids[0].len = 1;
    return o;
}

// The types of which every value is valid under ps: none of its keywords
// says anything of them (objects are never counted: their views shape what
// the grammar writes).
uint8_t whole_types(ctx &c, const parts &ps) {
    summary s;
    summarise(c, ps, s);
    const facts &f = s.f;
    if (s.combinator || s.single || s.values || f.nots.n || f.excluded.n) return 0;
    uint8_t t = T_NULL | T_BOOL;
    if (!f.lo.set && !f.hi.set && f.multiple_of.n == 0) t |= T_INT | T_FRAC;
    if (f.min_len == 0 && f.max_len == UINT64_MAX && f.patterns.n == 0 && f.formats.n == 0)
        t |= T_STR;
    if (f.arrays.n == 0 && f.min_items == 0 && f.max_items == UINT64_MAX && f.contains.n == 0 &&
        f.unique == nullptr)
        t |= T_ARR;
    return s.types & t;
}

// The schema {"not": {"type": [...]}} of the types in bits, standing at key
// `at` of node.
const jv *not_types(ctx &c, const jv *node, uint32_t at, uint8_t bits) {
    jv *o = new_object(c, node, at, node->offset, 1);
    o->keys[0] = jkey{"type", 4, node->offset};
    type_names(c, &o->kids[0], bits);
    return negation(c, node, at, o);
}

// ps and one part more (none for null), in storage of their own.
parts with(ctx &c, const parts &ps, const jv *extra) {
    parts out;
    for (const part &p : ps) out.push(c.a, p);
    if (extra != nullptr) out.push(c.a, part{extra, 0});
    return out;
}

} // namespace

bool parts_disjoint(ctx &c, const parts &a, const parts &b) {
    uint32_t budget = kApartBudget;
    return apart(c, a, b, 0, budget);
}

void emit_combinator(ctx &c, const parts &ps, int at, const char *which, const char *hint,
                     text &body, bool *empty) {
    if (which[0] == 'i') {
        emit_condition(c, ps, at, hint, body, empty);
        return;
    }
    const jv *node = ps[at].node;
    const jv *alts = member(node, which);
    if (alts->kind != J_ARR || alts->count == 0) invalid(c, node, which);
    if (alts->count > 1024) unsupported(c, node, which);
    vec<parts> branches;
    for (uint32_t i = 0; i < alts->count; i++)
        branches.push(c.a, branch(c, ps, at, which, &alts->kids[i]));
    // oneOf: a type of which two alternatives admit every value has no value
    // that matches one alone, so every branch leaves it out (but for the
    // integers alone: numbers with a fraction only are not written)
    if (which[0] == 'o') {
        uint8_t seen = 0, twice = 0;
        for (const parts &b : branches) {
            const uint8_t t = whole_types(c, b);
            twice |= seen & t;
            seen |= t;
        }
        if ((twice & T_INT) && !(twice & T_FRAC)) twice &= static_cast<uint8_t>(~T_INT);
        if (twice) {
            const jv *drop = not_types(c, node, alts->index, twice);
            for (parts &b : branches) b.push(c.a, part{drop, 0});
        }
    }
    // oneOf: each pair of alternatives shown apart, or made apart where both
    // can be negated exactly: each branch then excludes the other alternative.
    // Pairs are compared as the alternatives are (base), not as the branches
    // become: a document of a third that matches both must still be seen.
    bool overlap = false;
    const jv *nonempty = nullptr; // {"minProperties": 1}, once every branch has it
    vec<parts> base;
    if (which[0] == 'o')
        for (const parts &b : branches) base.push(c.a, with(c, b, nullptr));
    if (which[0] == 'o')
        for (uint32_t i = 0; i < branches.n && !overlap; i++)
            for (uint32_t j = i + 1; j < branches.n && !overlap; j++) {
                if (parts_disjoint(c, base[i], base[j])) continue;
                const jv *ai = &alts->kids[i], *aj = &alts->kids[j];
                if (negation_kept(c, ai) && negation_kept(c, aj)) {
                    branches[i].push(c.a, part{negation(c, node, alts->index, aj), 0});
                    branches[j].push(c.a, part{negation(c, node, alts->index, ai), 0});
                    continue;
                }
                // apart but for the empty object, which both admit: oneOf refuses
                // it, so every branch leaves it out
                if (nonempty == nullptr && admits_empty_object(c, base[i]) &&
                    admits_empty_object(c, base[j])) {
                    const jv *ne = min_one(c, node, alts->index);
                    if (parts_disjoint(c, with(c, base[i], ne), with(c, base[j], ne))) {
                        nonempty = ne;
                        for (parts &b : branches) b.push(c.a, part{ne, 0});
                        for (parts &b : base) b.push(c.a, part{ne, 0});
                        continue;
                    }
                }
                overlap = true;
            }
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
