// Random documents of a compiled grammar: `grammask sample`, and the
// generation tests that validate such documents against their schema.
#pragma once

#include "grammar/grammar.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Draws texts from a grammar by random derivation: each rule expands to a
// random alternative while the text is short, then to the alternative that
// ends soonest, so every draw ends. Every text drawn is in the grammar's
// language by construction; none is checked by a recogniser here.
class sampler {
  public:
    // g must stay compiled while the sampler is used.
    explicit sampler(const gr_grammar &g);
    // false when the root rule derives no text at all
    bool productive() const;
    // One text; soft_limit is the length past which the draw heads for the end.
    std::string draw(std::mt19937_64 &rng, size_t soft_limit = 200) const;

  private:
    const gr_grammar &g_;
    std::vector<uint32_t> height_;             // per rule: least derivation height
    std::vector<std::vector<uint32_t>> alt_h_; // per rule and alternative
};

// `grammask sample`: writes n texts, one per line, to standard output. For a
// translated schema (json), a line break written as whitespace becomes a
// space, which keeps the document and its line whole.
int run_sample(const gr_grammar &g, long n, uint64_t seed, bool json);
