// Arrays: positional items (prefixItems, or the array form of items), the
// items after them, and exact minItems/maxItems counts. Where several parts
// speak of the same position, its schema is their conjunction.
#include "schema/ext_internal.h"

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

bool emit_array(ctx &c, const facts &f, const char *hint, text &body) {
    const char *w = W(c);
    if (f.unique) {
        if (f.max_items > 1) unsupported(c, f.unique, "uniqueItems");
    }
    if (f.contains.n) {
        const jv *at = f.contains[0]->parent;
        unsupported(c, at, "contains");
    }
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
            r = ps.n ? rule_for(c, ps, h, &empty) : rule_value(c);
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
            rest = ps.n ? rule_for(c, ps, h, &empty) : rule_value(c);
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
    body.put(c.a, w);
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
    for (uint32_t i = 0; i < npos; i++) {
        if (i > 0) {
            if (i >= min) {
                body.put(c.a, "( ");
                opened++;
            }
            body.put(c.a, "\",\"");
            body.put(c.a, w);
        }
        body.put(c.a, item(i));
        body.put(c.a, w);
    }
    if (rest && longest > npos) {
        // the rest after npos items: a unit of comma and item
        char h[64];
        std::snprintf(h, sizeof h, "%s-next", hint);
        const char *unit = new_name(c, h);
        text u;
        u.put(c.a, "\",\"");
        u.put(c.a, w);
        u.put(c.a, rest);
        u.put(c.a, w);
        add_rule(c, unit, u);
        uint64_t lo = min > npos ? min - npos : 0;
        uint64_t hi = longest == UINT64_MAX ? UINT32_MAX : longest - npos;
        if (npos == 0) {
            // the first item has no comma
            body.put(c.a, rest);
            body.put(c.a, w);
            lo = lo > 0 ? lo - 1 : 0;
            hi = hi == UINT32_MAX ? hi : hi - 1;
        }
        text r;
        put_repeat(c, r, unit, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
        body.put(c.a, r);
        body.put(c.a, " ");
    }
    for (uint32_t i = 0; i < opened; i++) body.put(c.a, ")? ");
    body.put(c.a, "\"]\"");
    return true;
}

} // namespace sx
