// Arrays: positional items (prefixItems, or the array form of items), the
// items after them, and exact minItems/maxItems counts. Where several parts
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

/* contains, kept exactly without counts or positions:
 * '[' ( item ',' )* match ( ',' item )* ']' , match an item that also
 * matches the contains schema */
static bool emit_contains(ctx &c, const facts &f, const char *hint, text &body) {
    const layout l = layout_of(c);
    const jv *at = f.contains[0]->parent;
    bool prefix = false;
    for (const arr_view &v : f.arrays) prefix = prefix || v.prefix != nullptr;
    if (f.contains.n > 1 || prefix || f.min_items > 1 || f.max_items != UINT64_MAX)
        unsupported(c, at, "contains");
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
    if (f.contains.n) return emit_contains(c, f, hint, body);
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
