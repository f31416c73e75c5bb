// Random documents of a grammar, by a walk of the engine: the library grammask_sampler, which
// `grammask sample` and the tests, fuzzer and benchmark that check such documents link.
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
