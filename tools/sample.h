// Random documents of a grammar: `grammask sample`, and the generation tests
// and fuzzer that validate such documents against their schema.
#pragma once

#include "engine/engine.h"

#include <cstdint>
#include <random>
#include <string>

// Draws texts by walking the engine: while the text is short, a random byte
// of those that may come next (or the end, where the text may end); past
// soft_limit bytes, the shortest way to an end. Every text drawn is one the
// matcher accepts whole.
class sampler {
  public:
    // p must outlive the sampler. ok() is false when no matcher could be made.
    explicit sampler(const gm_program *p);
    ~sampler();
    sampler(const sampler &) = delete;
    sampler &operator=(const sampler &) = delete;
    bool ok() const { return m_ != nullptr; }
    // One text into out; false when the walk found no end (a limit of the
    // matcher, or a grammar that admits nothing from where it went).
    bool draw(std::mt19937_64 &rng, std::string &out, size_t soft_limit = 200);

  private:
    gm_matcher *m_;
};

// How `grammask sample` lays out its texts on standard output.
enum class SampleLayout {
    as_drawn, // one per line, as drawn (a grammar's text)
    one_line, // one per line, each line break written as whitespace made a space: a JSON
              // document has raw line breaks only there, so it stays a document its grammar
              // accepts, on one line
    kept      // as drawn, each followed by a blank line: the pretty layout is exact, and none
              // of its documents holds a blank line
};

// `grammask sample`: writes n texts to standard output.
int run_sample(const gm_program *p, long n, uint64_t seed, SampleLayout layout);
