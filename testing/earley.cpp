// The chart recogniser of earley.h.
#include "testing/earley.h"

// Nullability is a fixed point: a rule joins once one of its alternatives holds nothing but
// references to nullable rules, and an alternative without elements qualifies at once. Passes
// repeat until one changes nothing, because a rule may depend on a higher-numbered one. reset()
// comes last since its close() reads nullable_.
earley::earley(const gr_grammar &g) : g_(g), nullable_(g.nrules, false) {
    for (bool changed = true; changed;) {
        changed = false;
        for (int r = 0; r < g.nrules; ++r) {
            if (nullable_[r]) continue;
            for (int a = 0; a < g.rules[r].nalts && !nullable_[r]; ++a) {
                const gr_alt &alt = g.rules[r].alts[a];
                bool all = true;
                for (int k = 0; k < alt.nelems && all; ++k)
                    all = alt.elems[k].kind == GR_ELEM_RULE && nullable_[alt.elems[k].rule];
                if (all) nullable_[r] = changed = true;
            }
        }
    }
    reset();
}

void earley::reset() {
    sets_.clear();
    sets_.emplace_back();
    for (int a = 0; a < g_.rules[g_.root_rule].nalts; ++a) add(sets_[0], {g_.root_rule, a, 0, 0});
    close(0);
}

// The seen set drops duplicates, which is what makes close() end on left recursion: a rule
// predicting itself yields an item already there.
void earley::add(set &s, const item &it) {
    if (s.seen.insert(it).second) s.items.push_back(it);
}

// Predict and complete until nothing new comes; a nullable rule is stepped over at once, so
// completions of empty matches are never missed.
void earley::close(size_t k) {
    set &s = sets_[k];
    // Walked by index, with the item copied, because add() appends to this same vector and may
    // move its storage.
    for (size_t i = 0; i < s.items.size(); ++i) {
        const item it = s.items[i];
        const gr_alt &alt = g_.rules[it.rule].alts[it.alt];
        if (it.pos < alt.nelems) {
            const gr_elem &e = alt.elems[it.pos];
            if (e.kind != GR_ELEM_RULE) continue;
            for (int a = 0; a < g_.rules[e.rule].nalts; ++a)
                add(s, {e.rule, a, 0, static_cast<int>(k)});
            if (nullable_[e.rule]) add(s, {it.rule, it.alt, it.pos + 1, it.origin});
            continue;
        }
        // Complete: every item of the origin set waiting on this rule moves on.
        const set &from = sets_[it.origin];
        // For an empty match the origin set is the set being closed, so this loop too may grow
        // what it walks.
        for (size_t j = 0; j < from.items.size(); ++j) {
            const item w = from.items[j];
            const gr_alt &wa = g_.rules[w.rule].alts[w.alt];
            if (w.pos < wa.nelems && wa.elems[w.pos].kind == GR_ELEM_RULE &&
                wa.elems[w.pos].rule == it.rule)
                add(s, {w.rule, w.alt, w.pos + 1, w.origin});
        }
    }
}

bool earley::feed(uint8_t b) {
    set next;
    for (const item &it : sets_.back().items) {
        const gr_alt &alt = g_.rules[it.rule].alts[it.alt];
        if (it.pos >= alt.nelems || alt.elems[it.pos].kind == GR_ELEM_RULE) continue;
        // Byte 65 is bit 1 of set[8]: 65 >> 3 is 8 and 65 & 7 is 1.
        if ((alt.elems[it.pos].set[b >> 3] >> (b & 7)) & 1)
            add(next, {it.rule, it.alt, it.pos + 1, it.origin});
    }
    // The new set was built aside, so a refusal leaves the chart as it was.
    if (next.items.empty()) return false;
    sets_.push_back(std::move(next));
    close(sets_.size() - 1);
    return true;
}

bool earley::can_end() const {
    for (const item &it : sets_.back().items)
        if (it.rule == g_.root_rule && it.origin == 0 &&
            it.pos == g_.rules[it.rule].alts[it.alt].nelems)
            return true;
    return false;
}

// Needs no prediction of its own: close() has already brought in the items of each rule that could
// start here.
std::bitset<256> earley::admissible() const {
    std::bitset<256> out;
    for (const item &it : sets_.back().items) {
        const gr_alt &alt = g_.rules[it.rule].alts[it.alt];
        if (it.pos >= alt.nelems || alt.elems[it.pos].kind == GR_ELEM_RULE) continue;
        for (int b = 0; b < 256; ++b)
            if ((alt.elems[it.pos].set[b >> 3] >> (b & 7)) & 1) out[b] = true;
    }
    return out;
}
