// Validation of a single JSON value from the schema itself (a const or enum
// member, a declared property name) against gathered facts: members that
// contradict the rest of the schema are dropped from the grammar. What it
// cannot decide it refuses, like the grammar writer.
#include "jsonschema/jsonschema_internal.h"

namespace sx {
namespace {

// The single type bit of v, to test against facts' mask of allowed types. A number is classed by
// its parsed decimal, not by its spelling.
uint8_t type_of(ctx &c, const jv *v) {
    switch (v->kind) {
    case J_NULL: return T_NULL;
    case J_TRUE:
    case J_FALSE: return T_BOOL;
    case J_STR: return T_STR;
    case J_ARR: return T_ARR;
    case J_OBJ: return T_OBJ;
    case J_NUM: {
        decimal d;
        if (!parse_decimal(c.a, v, &d)) unsupported(c, v, "number out of range");
        return is_integer(d) ? T_INT : T_FRAC;
    }
    }
    // No bit for any other kind, so valid_facts refuses it whatever types are allowed.
    return 0;
}

// Counts code points, which string lengths are measured in: UTF-8 continuation bytes (10xxxxxx)
// are skipped, so the bytes C3 A9 count as one.
uint64_t chars(const char *s, size_t n) {
    uint64_t k = 0;
    for (size_t i = 0; i < n; i++)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) k++;
    return k;
}

bool in_bounds(ctx &c, const jv *v, const facts &f) {
    decimal d;
    if (!parse_decimal(c.a, v, &d)) unsupported(c, v, "number out of range");
    if (f.lo.set) {
        // An open bound excludes the bound itself: 3 fails against an open lower bound of 3 and
        // passes a closed one.
        int cmp = compare(d, f.lo.v);
        if (cmp < 0 || (cmp == 0 && f.lo.open)) return false;
    }
    if (f.hi.set) {
        int cmp = compare(d, f.hi.v);
        if (cmp > 0 || (cmp == 0 && f.hi.open)) return false;
    }
    for (const jv *m : f.multiple_of) {
        decimal q;
        if (!parse_decimal(c.a, m, &q)) unsupported(c, m->parent, "multipleOf");
        // d / q is whole when d's digits times 10^(d.exp - q.exp) divide by q's
        if (d.ndigits == 0) continue;
        // Works on digit strings and exponents, never on floating point, so 0.1 steps stay exact.
        // Zero has no digits and is a multiple of everything. For 150 and 0.25: digits 15 exponent
        // 1, digits 25 exponent -2, so shift is 3.
        uint64_t qd;
        decimal qi = q;
        qi.exp = 0;
        if (!fits_u64(qi, &qd) || qd == 0) unsupported(c, m->parent, "multipleOf");
        int64_t shift = d.exp - q.exp;
        if (shift < 0) return false; // finer than the step (digits have no trailing zeros)
        // Long division keeping the remainder alone, so d may have more digits than 64 bits hold.
        // With 15 over 25 it leaves 15.
        uint64_t r = 0;
        for (uint32_t i = 0; i < d.ndigits; i++)
            r = (r * 10 + static_cast<uint64_t>(d.digits[i] - '0')) % qd;
        // Appends the shift's zeros: 15 becomes 150 % 25 = 0, so 150 is a multiple of 0.25. 64
        // rounds are enough for any shift: each factor of ten cancels a 2 and a 5 of qd, which has
        // at most 63 of either, so a remainder still nonzero then stays so.
        for (int64_t i = 0; i < shift && i < 64; i++) r = (r * 10) % qd;
        if (r != 0) return false;
    }
    return true;
}

// Arrays searched one by one up to this many items; past it, indexed.
constexpr uint32_t kLinearItems = 16;

// The table's slot of a value's hash: its high half, which the hash's last
// multiplication has mixed from all of its bits.
uint32_t slot_of_hash(uint64_t h, uint32_t mask) {
    return static_cast<uint32_t>(h >> 32) & mask;
}

// The hash index of arr's items, built at first use and kept in c under arr's address. Nothing
// checks it again, so an indexed array must not change while c is in use. The reference points
// into the table, and a later call that grows the table moves the entries to a new one.
value_index &index_of(ctx &c, const jv *arr) {
    auto slot_of = [](const jv *p, uint32_t mask) {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B1u) & mask;
    };
    if (c.indexes_cap != 0)
        for (uint32_t i = slot_of(arr, c.indexes_cap - 1); c.indexes[i].arr != nullptr;
             i = (i + 1) & (c.indexes_cap - 1))
            if (c.indexes[i].arr == arr) return c.indexes[i];
    // Kept at most half full, so that every probe ends at an empty slot: a table of 16 holds 8
    // arrays, and the ninth doubles it to 32.
    if ((c.indexes_n + 1) * 2 > c.indexes_cap) {
        const uint32_t cap = c.indexes_cap ? c.indexes_cap * 2 : 16;
        value_index *t = static_cast<value_index *>(c.a.alloc(sizeof(value_index) * cap));
        for (uint32_t i = 0; i < cap; i++) t[i] = value_index{};
        for (uint32_t j = 0; j < c.indexes_cap; j++) {
            if (c.indexes[j].arr == nullptr) continue;
            // Positions depend on the mask, so each entry is placed anew; its slots and hashes are
            // shared, not copied.
            uint32_t i = slot_of(c.indexes[j].arr, cap - 1);
            while (t[i].arr != nullptr) i = (i + 1) & (cap - 1);
            t[i] = c.indexes[j];
        }
        c.indexes = t;
        c.indexes_cap = cap;
    }
    value_index x{arr, nullptr, nullptr, 0, false};
    // A power of two, for the mask, and at least twice the items: 17 items get 64 slots.
    uint32_t cap = 1;
    while (cap < arr->count * 2) cap *= 2;
    x.mask = cap - 1;
    x.slots = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * cap));
    // Zero marks an empty slot, so item k is stored as k + 1.
    std::memset(x.slots, 0, sizeof(uint32_t) * cap);
    x.hashes = static_cast<uint64_t *>(c.a.alloc(sizeof(uint64_t) * arr->count));
    for (uint32_t k = 0; k < arr->count; k++) {
        const uint64_t h = json_hash(c, &arr->kids[k]);
        x.hashes[k] = h;
        uint32_t i = slot_of_hash(h, x.mask);
        for (; x.slots[i] != 0; i = (i + 1) & x.mask) {
            const uint32_t o = x.slots[i] - 1;
            // The stored hash spares the deep comparison unless all 64 bits agree. An equal item
            // ends the probe on an occupied slot, which keeps the earlier index and sets repeats.
            if (x.hashes[o] == h && json_equal(c, &arr->kids[o], &arr->kids[k])) break;
        }
        if (x.slots[i] == 0)
            x.slots[i] = k + 1;
        else
            x.repeats = true;
    }
    uint32_t i = slot_of(arr, c.indexes_cap - 1);
    while (c.indexes[i].arr != nullptr) i = (i + 1) & (c.indexes_cap - 1);
    c.indexes[i] = x;
    c.indexes_n++;
    return c.indexes[i];
}

} // namespace

// The index of the first item equal to value, or UINT32_MAX; both the search and the index give
// the first of several equal ones.
uint32_t find_item(ctx &c, const jv *arr, const jv *value) {
    if (arr->count <= kLinearItems) {
        for (uint32_t i = 0; i < arr->count; i++)
            if (json_equal(c, &arr->kids[i], value)) return i;
        return UINT32_MAX;
    }
    const value_index &x = index_of(c, arr);
    const uint64_t h = json_hash(c, value);
    for (uint32_t i = slot_of_hash(h, x.mask); x.slots[i] != 0; i = (i + 1) & x.mask) {
        const uint32_t o = x.slots[i] - 1;
        if (x.hashes[o] == h && json_equal(c, &arr->kids[o], value)) return o;
    }
    return UINT32_MAX;
}

bool has_repeats(ctx &c, const jv *arr) {
    if (arr->count > kLinearItems) return index_of(c, arr).repeats;
    for (uint32_t i = 0; i < arr->count; i++)
        for (uint32_t j = i + 1; j < arr->count; j++)
            if (json_equal(c, &arr->kids[i], &arr->kids[j])) return true;
    return false;
}

// Whether value meets every gathered fact. Nested schemas go back through valid, with their own
// parts. The type is checked first, then what applies to any kind, then the facts of the value's
// own kind alone: a minimum says nothing of a string.
bool valid_facts(ctx &c, const jv *value, const facts &f, const parts &) {
    uint8_t t = type_of(c, value);
    if (!(f.types & t)) return false;
    for (const jv *k : f.consts)
        if (!json_equal(c, k, value)) return false;
    for (const jv *e : f.enums)
        if (find_item(c, e, value) == UINT32_MAX) return false;
    for (const jv *n : f.nots) {
        parts np;
        np.push(c.a, part{n, 0});
        if (valid(c, value, np)) return false;
    }
    switch (value->kind) {
    case J_NUM: return in_bounds(c, value, f);
    case J_STR: {
        uint64_t n = chars(value->s, value->len);
        if (n < f.min_len || n > f.max_len) return false;
        for (const jv *p : f.patterns)
            if (!pattern_matches(c, p->parent, p, value->s, value->len)) return false;
        for (const jv *fm : f.formats) {
            bool decided = true;
            bool ok = format_valid(c, fm, value->s, value->len, &decided);
            // Asked before ok is looked at, since an undecided format gives no answer to rely on.
            if (!decided) unsupported(c, fm->parent, "format");
            if (!ok) return false;
        }
        return true;
    }
    case J_ARR: {
        if (value->count < f.min_items || value->count > f.max_items) return false;
        if (f.unique && has_repeats(c, value)) return false;
        for (uint32_t i = 0; i < value->count; i++) {
            parts ps;
            for (const arr_view &v : f.arrays) {
                // Each view gives item i one schema at most: with a prefix of 2, items 0 and 1
                // take theirs and item 2 takes rest. The item must satisfy those of all views
                // together.
                const jv *s = v.prefix && i < v.prefix->count ? &v.prefix->kids[i] : v.rest;
                if (s) ps.push(c.a, part{s, 0});
            }
            if (ps.n && !valid(c, &value->kids[i], ps)) return false;
        }
        for (const jv *s : f.contains) {
            parts ps;
            ps.push(c.a, part{s, 0});
            uint64_t lo = 1, hi = UINT64_MAX, n = 0;
            contains_counts(c, s, &lo, &hi);
            // Stops once the outcome is settled: past hi, or at lo when there is no upper limit.
            // With a finite hi it must count on beyond lo, as later matches could exceed it.
            for (uint32_t i = 0; i < value->count && n <= hi && (hi != UINT64_MAX || n < lo); i++)
                n += valid(c, &value->kids[i], ps) ? 1 : 0;
            if (n < lo || n > hi) return false;
        }
        return true;
    }
    case J_OBJ: {
        if (value->count < f.min_props || value->count > f.max_props) return false;
        // members looked up by name through the value's index, so a large member is linear
        auto has = [&](const char *s, size_t n) { return member(value, s, n) != nullptr; };
        for (const jv *r : f.required)
            for (uint32_t i = 0; i < r->count; i++)
                if (!has(r->kids[i].s, r->kids[i].len)) return false;
        for (const jv *dep : f.dependent)
            for (uint32_t i = 0; i < dep->count; i++) {
                // An absent key is skipped before its dependency's form is examined, so one that
                // is not a list of names is refused only when it applies.
                if (!has(dep->keys[i].s, dep->keys[i].len)) continue;
                const jv *names = &dep->kids[i];
                if (names->kind != J_ARR) unsupported(c, dep->parent, "dependencies");
                for (uint32_t n = 0; n < names->count; n++)
                    if (!has(names->kids[n].s, names->kids[n].len)) return false;
            }
        for (uint32_t i = 0; i < value->count; i++) {
            const jkey &k = value->keys[i];
            // The member's name as a string value, borrowing the key's bytes, so that
            // propertyNames schemas judge it like any other string.
            jv name{};
            name.kind = J_STR;
            name.s = k.s;
            name.len = k.len;
            for (const jv *pn : f.property_names) {
                parts ps;
                ps.push(c.a, part{pn, 0});
                if (!valid(c, &name, ps)) return false;
            }
            parts ps;
            member_schemas(c, f, k.s, k.len, ps);
            // A member that no schema covers is unconstrained.
            if (ps.n && !valid(c, &value->kids[i], ps)) return false;
        }
        return true;
    }
    default: return true;
    }
}

} // namespace sx
