// uniqueItems over a small finite domain of items (an enum or const, or the
// types null and boolean): the arrays of distinct values, one rule per set
// of values written so far, so a value once written is never offered again.
// The count of the set is the count of items, which keeps minItems and
// maxItems too. Any other domain is refused: distinctness of unbounded
// values is no context-free language.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>
#include <initializer_list>

namespace sx {
namespace {

// Values of the domain: the sets of them are one bit each in a mask.
constexpr uint32_t kMaxUniqueValues = 16;
// Rules for the sets reachable (those of at most maxItems values): each a
// line of the grammar; 4096 holds every set of 12 values.
constexpr uint32_t kMaxUniqueRules = 4096;

uint32_t ones(uint32_t m) {
    uint32_t k = 0;
    for (; m; m &= m - 1) k++;
    return k;
}

// The distinct values an item may take, or false when they are not a small
// finite set.
bool item_domain(ctx &c, const parts &items, vec<const jv *> &out) {
    parts ps;
    if (!flatten(c, items, ps)) return true; // no item at all
    const char *which = nullptr;
    if (first_combinator(c, ps, &which) >= 0) return false;
    facts f;
    gather(c, ps, f);
    vec<const jv *> cand;
    if (f.consts.n) {
        cand.push(c.a, f.consts[0]);
    } else if (f.enums.n) {
        if (f.enums[0]->count > 4 * kMaxUniqueValues) return false;
        for (uint32_t i = 0; i < f.enums[0]->count; i++) cand.push(c.a, &f.enums[0]->kids[i]);
    } else if ((f.types & ~(T_NULL | T_BOOL)) == 0) {
        for (jkind k : {J_NULL, J_TRUE, J_FALSE}) {
            jv *v = static_cast<jv *>(c.a.alloc(sizeof(jv)));
            *v = jv{};
            v->kind = k;
            cand.push(c.a, v);
        }
    } else {
        return false;
    }
    for (const jv *v : cand) {
        bool dup = false;
        for (const jv *w : out) dup = dup || json_equal(c, v, w);
        if (!dup && valid_facts(c, v, f, ps)) out.push(c.a, v);
    }
    return out.n <= kMaxUniqueValues;
}

} // namespace

int emit_unique(ctx &c, const facts &f, const char *hint, text &body, const char **why) {
    const layout l = layout_of(c);
    parts items;
    for (const arr_view &v : f.arrays) {
        if (v.prefix != nullptr) return -1;
        if (v.rest != nullptr) items.push(c.a, part{v.rest, 0});
    }
    vec<const jv *> vals;
    if (f.contains.n || items.n == 0 || !item_domain(c, items, vals)) return -1;
    uint64_t max = f.max_items < vals.n ? f.max_items : vals.n;
    if (f.min_items > max) return 0;
    // the sets of at most max values, counted before any is written
    uint64_t sets = 0, choose = 1;
    for (uint64_t k = 0; k <= max; k++) {
        sets += choose;
        choose = choose * (vals.n - k) / (k + 1);
    }
    if (sets > kMaxUniqueRules) {
        char m[64];
        std::snprintf(m, sizeof m, "more than %u sets of distinct items", kMaxUniqueRules);
        *why = c.a.dup(m, std::strlen(m));
        return -1;
    }
    // each value's text, at the items' level
    vec<const char *> lit;
    c.level++;
    for (const jv *v : vals) {
        text t;
        put_value_literal(c, t, v);
        lit.push(c.a, t.c_str(c.a));
    }
    c.level--;
    // R(S): after the values of S, another value not in S, or the end
    vec<const char *> name;
    for (uint32_t m = 0; m < (1u << vals.n); m++) name.push(c.a, nullptr);
    vec<uint32_t> work;
    auto rule = [&](uint32_t m) {
        if (name[m] == nullptr) {
            // named by the set, so each name is new at once
            char h[80];
            std::snprintf(h, sizeof h, "%.40s-uniq%x", hint, m);
            name[m] = new_name(c, h);
            work.push(c.a, m);
        }
        return name[m];
    };
    text first;
    for (uint32_t i = 0; i < vals.n && max > 0; i++)
        first.cat(c.a, i ? " | " : "", lit[i], l.C, rule(1u << i));
    while (work.n) {
        uint32_t m = work[--work.n];
        text t;
        bool any = false;
        if (ones(m) < max)
            for (uint32_t i = 0; i < vals.n; i++)
                if (!(m & (1u << i))) {
                    t.cat(c.a, any ? " | " : "", "\",\"", l.D, lit[i], l.C, rule(m | (1u << i)));
                    any = true;
                }
        if (ones(m) >= f.min_items) t.put(c.a, any ? " | \"\"" : "\"\"");
        add_rule(c, name[m], t);
    }
    body.cat(c.a, "\"[\"", l.A);
    if (max > 0) {
        body.cat(c.a, "( ", l.B, "( ", first, " ) ", l.E, ")");
        if (f.min_items == 0) body.put(c.a, "?");
        body.put(c.a, " ");
    }
    body.put(c.a, "\"]\"");
    return 1;
}

} // namespace sx
