// Arrays: positional items (prefixItems, or the array form of items), the
// items after them, exact minItems/maxItems counts, and contains with its
// minContains/maxContains counts. Where several parts
// speak of the same position, its schema is their conjunction.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>

namespace sx {

// The schema of the item at position i (UINT32_MAX for the items after every
// prefix): one part per view that says something there. false when a view
// admits no item there.
static bool item_parts(ctx &c, const facts &f, uint32_t i, parts &out) {
    for (const arr_view &v : f.arrays) {
        const jv *s = nullptr;
        if (v.prefix && i < v.prefix->count)
            s = &v.prefix->kids[i];
        else
            s = v.rest;
        if (s == nullptr) continue;
        if (s->kind == J_FALSE) return false;
        out.push(c.a, part{s, 0});
    }
    return true;
}

// Counted contains writes one rule per count of matching items up to the
// larger of minContains and maxContains: the grammar grows with the count,
// while real schemas count to a few. Past this the count is refused, naming
// the limit (under approximate, dropped: any count is admitted).
constexpr uint64_t kMaxContainsStates = 256;

void contains_counts(ctx &c, const jv *contains, uint64_t *lo, uint64_t *hi) {
    *lo = 1;
    *hi = UINT64_MAX;
    const jv *node = contains->parent;
    if (c.draft < 2019 || node == nullptr) return;
    const jv *v = member(node, "minContains");
    if (v != nullptr && !is_dropped(c, node, "minContains"))
        *lo = count_value(c, node, v, "minContains");
    v = member(node, "maxContains");
    if (v != nullptr && !is_dropped(c, node, "maxContains"))
        *hi = count_value(c, node, v, "maxContains");
}

// A schema of values other than number v, standing where s stands:
//   {"anyOf": [{"type": [the other types]}, {"type": "number",
//    "exclusiveMinimum": v}, {"type": "number", "exclusiveMaximum": v}]}
static const jv *other_numbers(ctx &c, const jv *s, const jv *v) {
    auto make = [&](jkind kind, uint32_t count, const jv *parent, uint32_t index) {
        jv *o = static_cast<jv *>(c.a.alloc(sizeof(jv)));
        *o = jv{};
        o->kind = kind;
        o->offset = s->offset;
        o->parent = parent;
        o->index = index;
        o->count = count;
        if (count) {
            o->kids = static_cast<jv *>(c.a.alloc(sizeof(jv) * count));
            for (uint32_t i = 0; i < count; i++) o->kids[i] = jv{};
            if (kind == J_OBJ) o->keys = static_cast<jkey *>(c.a.alloc(sizeof(jkey) * count));
        }
        return o;
    };
    auto str = [&](jv &dst, const jv *parent, uint32_t index, const char *t) {
        dst = jv{};
        dst.kind = J_STR;
        dst.offset = s->offset;
        dst.s = t;
        dst.len = std::strlen(t);
        dst.parent = parent;
        dst.index = index;
    };
    jv *any = make(J_OBJ, 1, s->parent, s->index);
    any->keys[0] = jkey{"anyOf", 5, s->offset};
    jv *alts = make(J_ARR, 3, any, 0);
    any->kids[0] = *alts;
    alts = &any->kids[0];
    for (uint32_t i = 0; i < alts->count; i++) alts->kids[i].kids = nullptr;
    // the other types
    jv *types = make(J_ARR, 5, &alts->kids[0], 0);
    const char *const names[] = {"null", "boolean", "object", "array", "string"};
    for (uint32_t i = 0; i < 5; i++) str(types->kids[i], types, i, names[i]);
    jv *t0 = make(J_OBJ, 1, alts, 0);
    t0->keys[0] = jkey{"type", 4, s->offset};
    t0->kids[0] = *types;
    t0->kids[0].parent = t0;
    for (uint32_t i = 0; i < 5; i++) t0->kids[0].kids[i].parent = &t0->kids[0];
    alts->kids[0] = *t0;
    // above and below v
    const char *const bounds[] = {"exclusiveMinimum", "exclusiveMaximum"};
    for (uint32_t b = 0; b < 2; b++) {
        jv *o = make(J_OBJ, 2, alts, b + 1);
        o->keys[0] = jkey{"type", 4, s->offset};
        str(o->kids[0], o, 0, "number");
        o->keys[1] = jkey{bounds[b], std::strlen(bounds[b]), s->offset};
        o->kids[1] = *v;
        o->kids[1].parent = o;
        o->kids[1].index = 1;
        alts->kids[b + 1] = *o;
    }
    for (uint32_t i = 0; i < alts->count; i++) {
        alts->kids[i].parent = alts;
        for (uint32_t j = 0; j < alts->kids[i].count; j++)
            alts->kids[i].kids[j].parent = &alts->kids[i];
    }
    return any;
}

// The items that fail contains schema s, exactly, or null: its negation
// where that is kept, and the other values of a number's const.
static const jv *failing(ctx &c, const jv *s) {
    if (negation_kept(c, s)) return negation(c, s->parent, s->index, s);
    if (s->kind != J_OBJ) return nullptr;
    const jv *v = nullptr;
    for (uint32_t i = 0; i < s->count; i++) {
        if (key_is(s->keys[i], "const") && s->kids[i].kind == J_NUM)
            v = &s->kids[i];
        else if (!asserts_nothing(c, s->keys[i]))
            return nullptr;
    }
    return v ? other_numbers(c, s, v) : nullptr;
}

/* contains with counts lo to hi: every item either matches the contains
 * schema (M) or its exact negation (N). With j matches among the items so
 * far, the items after the first are
 *   T_j ::= ( "," N )* ( "," M T_j+1 )?     (the group required while j < lo)
 * up to K = hi, after which only N follows, or, without hi, K = lo, after
 * which any item follows. The rules nest K deep whatever the array's length. */
static bool emit_counted_contains(ctx &c, const facts &f, const char *hint, uint64_t lo,
                                  uint64_t hi, text &body) {
    const layout l = layout_of(c);
    const jv *contains = f.contains[0];
    const jv *at = contains->parent;
    if (lo > hi) return false;
    const uint64_t k = hi == UINT64_MAX ? lo : hi;
    if (k >= kMaxContainsStates) {
        char why[128];
        std::snprintf(why, sizeof why,
                      "a count past %llu (kMaxContainsStates); option approximate drops it",
                      static_cast<unsigned long long>(kMaxContainsStates - 1));
        unsupported(c, at, hi == UINT64_MAX ? "minContains" : "maxContains",
                    c.a.dup(why, std::strlen(why)));
    }
    const jv *fails = failing(c, contains);
    if (fails == nullptr)
        unsupported(c, at, "contains",
                    "counted, and the items that fail it are not written exactly; option "
                    "approximate drops it");
    const bool may_be_empty = lo == 0 && f.min_items == 0;
    parts items;
    bool none = !item_parts(c, f, UINT32_MAX, items);
    const char *item = nullptr, *m = nullptr, *n = nullptr;
    bool m_empty = true, n_empty = true;
    if (!none) {
        // (each its own copy: a vec copied shares its room with the original)
        parts matching, other;
        for (const part &p : items) {
            matching.push(c.a, p);
            other.push(c.a, p);
        }
        matching.push(c.a, part{contains, 0});
        other.push(c.a, part{fails, 0});
        char h[64];
        c.level++;
        std::snprintf(h, sizeof h, "%s-item", hint);
        item = items.n ? rule_for(c, items, h, &none) : rule_value(c);
        std::snprintf(h, sizeof h, "%s-match", hint);
        m = rule_for(c, matching, h, &m_empty);
        std::snprintf(h, sizeof h, "%s-other", hint);
        n = rule_for(c, other, h, &n_empty);
        c.level--;
    }
    if (none || (m_empty && n_empty)) {
        // no item at all: the empty array alone
        if (!may_be_empty) return false;
        body.cat(c.a, "\"[\"", l.A, "\"]\"");
        return true;
    }
    if (m_empty && lo > 0) return false;
    const uint64_t top = m_empty ? 0 : k; // the last count an array reaches
    // T_top down to T_0; null where T_j admits nothing more than the end
    vec<const char *> t;
    for (uint64_t j = 0; j <= top; j++) t.push(c.a, nullptr);
    for (uint64_t j = top + 1; j-- > 0;) {
        const uint32_t i = static_cast<uint32_t>(j);
        text r;
        if (j == k && hi == UINT64_MAX) {
            r.cat(c.a, "( \",\"", l.D, item, l.C, ")*");
        } else {
            if (!n_empty) r.cat(c.a, "( \",\"", l.D, n, l.C, ")*");
            if (j < top) {
                r.cat(c.a, r.n ? " " : "", "( \",\"", l.D, m, l.C, t[i + 1] ? t[i + 1] : "",
                      t[i + 1] ? " )" : ")");
                if (j >= lo) r.put(c.a, "?");
            }
        }
        if (r.n == 0) continue;
        char h[64];
        std::snprintf(h, sizeof h, "%s-c%llu", hint, static_cast<unsigned long long>(j));
        t[i] = new_name(c, h);
        add_rule(c, t[i], r);
    }
    // the first item, without a comma
    text first;
    if (!n_empty) first.cat(c.a, n, l.C, t[0] ? t[0] : "");
    if (top > 0) first.cat(c.a, first.n ? " | " : "", m, l.C, t[1] ? t[1] : "");
    // (the end of the items inside the group: the empty array is "[]" in every layout)
    body.cat(c.a, "\"[\"", l.A, may_be_empty ? "( " : "", l.B, "( ", first, " ) ", l.E);
    body.cat(c.a, may_be_empty ? ")? " : "", "\"]\"");
    return true;
}

/* contains, kept exactly without counts or positions:
 * '[' ( item ',' )* match ( ',' item )* ']' , match an item that also
 * matches the contains schema */
static bool emit_contains(ctx &c, const facts &f, const char *hint, text &body) {
    const layout l = layout_of(c);
    const jv *at = f.contains[0]->parent;
    bool prefix = false;
    for (const arr_view &v : f.arrays) prefix = prefix || v.prefix != nullptr;
    uint64_t lo = 1, hi = UINT64_MAX;
    contains_counts(c, f.contains[0], &lo, &hi);
    // (minItems up to minContains follows from the matches)
    if (f.contains.n > 1 || prefix || f.min_items > (lo > 1 ? lo : 1) || f.max_items != UINT64_MAX)
        unsupported(c, at, "contains");
    if (lo != 1 || hi != UINT64_MAX) return emit_counted_contains(c, f, hint, lo, hi, body);
    parts items;
    if (!item_parts(c, f, UINT32_MAX, items)) return false;
    parts matching = items;
    matching.push(c.a, part{f.contains[0], 0});
    char h[64];
    std::snprintf(h, sizeof h, "%s-item", hint);
    bool empty = false, none = false;
    c.level++;
    const char *item = items.n ? rule_for(c, items, h, &empty) : rule_value(c);
    std::snprintf(h, sizeof h, "%s-match", hint);
    const char *match = rule_for(c, matching, h, &none);
    c.level--;
    if (none) return false;
    body.cat(c.a, "\"[\"", l.A, l.B);
    if (!empty) {
        body.cat(c.a, "( ", item, l.C, "\",\"", l.D, ")* ");
    }
    body.put(c.a, match);
    body.put(c.a, l.C);
    if (!empty) {
        body.cat(c.a, "( \",\"", l.D, item, l.C, ")* ");
    }
    body.put(c.a, l.E);
    body.put(c.a, "\"]\"");
    return true;
}

bool emit_array(ctx &c, const facts &f, const char *hint, text &body) {
    const layout l = layout_of(c);
    if (f.unique && f.max_items > 1) {
        const char *why = nullptr;
        int kept = emit_unique(c, f, hint, body, &why);
        if (kept >= 0) return kept == 1;
        // items may repeat: under approximate they are let repeat
        if (!approximating(c)) unsupported(c, f.unique, "uniqueItems", why);
        note_approximation(c, f.unique, "uniqueItems", widening_of("uniqueItems"));
    }
    uint64_t lo = 1, hi = UINT64_MAX;
    if (f.contains.n == 1) contains_counts(c, f.contains[0], &lo, &hi);
    // minContains 0 without maxContains asks nothing of the items
    if (f.contains.n && (lo > 0 || hi != UINT64_MAX)) return emit_contains(c, f, hint, body);
    // positions with a schema of their own
    uint32_t k = 0;
    for (const arr_view &v : f.arrays)
        if (v.prefix && v.prefix->count > k) k = v.prefix->count;
    uint64_t max = f.max_items, min = f.min_items;
    if (min > max) return false;
    // the item rules, stopping at the first position that admits nothing
    vec<const char *> pos;
    uint32_t reach = k; // positions that can hold an item
    for (uint32_t i = 0; i < k && i < max; i++) {
        parts ps;
        bool empty = !item_parts(c, f, i, ps);
        const char *r = nullptr;
        if (!empty) {
            char h[64];
            std::snprintf(h, sizeof h, "%s-%u", hint, i);
            c.level++;
            r = ps.n ? rule_for(c, ps, h, &empty) : rule_value(c);
            c.level--;
        }
        if (empty) {
            reach = i;
            break;
        }
        pos.push(c.a, r);
    }
    const char *rest = nullptr;
    if (reach == k) {
        parts ps;
        bool empty = !item_parts(c, f, UINT32_MAX, ps);
        if (!empty) {
            char h[64];
            std::snprintf(h, sizeof h, "%s-item", hint);
            c.level++;
            rest = ps.n ? rule_for(c, ps, h, &empty) : rule_value(c);
            c.level--;
        }
        if (empty) rest = nullptr;
    }
    // longest possible array
    uint64_t longest = rest ? max : (reach < max ? reach : max);
    if (min > longest) return false;
    if (k > 0 && pos.n < k && longest > pos.n) longest = pos.n;
    if (longest > 0xFFFFFFF0ull && longest != UINT64_MAX) unsupported(c, f.first, "maxItems");
    if (min > 0xFFFFFFF0ull) unsupported(c, f.first, "minItems");
    body.put(c.a, "\"[\"");
    body.put(c.a, l.A);
    if (longest == 0) {
        body.put(c.a, "\"]\"");
        return true;
    }
    // item i (0-based) then the rest; the comma belongs to the later item
    auto item = [&](uint32_t i) { return i < pos.n ? pos[i] : rest; };
    uint32_t npos = pos.n < longest ? pos.n : static_cast<uint32_t>(longest);
    // open groups for optional items
    uint32_t opened = 0;
    if (min == 0) {
        body.put(c.a, "( ");
        opened++;
    }
    body.put(c.a, l.B);
    for (uint32_t i = 0; i < npos; i++) {
        if (i > 0) {
            if (i >= min) {
                body.put(c.a, "( ");
                opened++;
            }
            body.put(c.a, "\",\"");
            body.put(c.a, l.D);
        }
        body.put(c.a, item(i));
        body.put(c.a, l.C);
    }
    if (rest && longest > npos) {
        // the rest after npos items: a unit of comma and item
        char h[64];
        std::snprintf(h, sizeof h, "%s-next", hint);
        const char *unit = new_name(c, h);
        text u;
        u.cat(c.a, "\",\"", l.D, rest, l.C);
        add_rule(c, unit, u);
        uint64_t lo = min > npos ? min - npos : 0;
        uint64_t hi = longest == UINT64_MAX ? UINT32_MAX : longest - npos;
        if (npos == 0) {
            // the first item has no comma
            body.put(c.a, rest);
            body.put(c.a, l.C);
            lo = lo > 0 ? lo - 1 : 0;
            hi = hi == UINT32_MAX ? hi : hi - 1;
        }
        text r;
        put_repeat(c, r, unit, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
        body.put(c.a, r);
        body.put(c.a, " ");
    }
    // the end of the items stands after the last one, inside the group that
    // holds the first
    for (uint32_t i = min == 0 ? 1 : 0; i < opened; i++) body.put(c.a, ")? ");
    body.put(c.a, l.E);
    if (min == 0) body.put(c.a, ")? ");
    body.put(c.a, "\"]\"");
    return true;
}

} // namespace sx
