// A chart recogniser over a compiled grammar, for checks beyond the fixed recogniser's limits:
// Earley's algorithm with the nullable rules known ahead, so it has no depth, stack or length
// limit of its own and handles every grammar, left recursion included. Slow (a set of items per
// byte) and plain, which is what an oracle should be.
#pragma once

#include "grammar/grammar.h"

#include <bitset>
#include <cstdint>
#include <unordered_set>
#include <vector>

class earley {
  public:
    explicit earley(const gr_grammar &g);
    // Back to the start of the text.
    void reset();
    // Feed one byte: true when some item takes it; otherwise nothing changes.
    bool feed(uint8_t b);
    // Whether the text so far matches the root rule as a whole.
    bool can_end() const;
    // The bytes some item waits on.
    std::bitset<256> admissible() const;
    size_t length() const { return sets_.size() - 1; }

  private:
    struct item {
        int rule, alt, pos, origin;
        bool operator==(const item &o) const {
            return rule == o.rule && alt == o.alt && pos == o.pos && origin == o.origin;
        }
    };
    struct item_hash {
        size_t operator()(const item &i) const {
            return (size_t(i.rule) * 1000003u ^ size_t(i.alt) * 7919u ^ size_t(i.pos) * 131u) +
                   size_t(i.origin) * 2654435761u;
        }
    };
    struct set {
        std::vector<item> items;
        std::unordered_set<item, item_hash> seen;
    };
    void add(set &s, const item &it);
    void close(size_t k);

    const gr_grammar &g_;
    std::vector<bool> nullable_;
    std::vector<set> sets_;
};
