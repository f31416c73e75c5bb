// The engine checked against independent answers over one grammar and one walk: the fixed
// recogniser at every step while it is live, the chart recogniser (earley.h) beyond it, every
// byte tried on a copy, fork and rollback against replay from the start, and the compiled
// program against gr_parse's record. Shared by the differential test and the fuzz target.
#pragma once

#include "engine/engine.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct engine_check_stats {
    long fixed_steps = 0;  // steps compared with the fixed recogniser
    long earley_steps = 0; // steps compared with the chart recogniser
    long beyond = 0;       // steps compared after the fixed recogniser had died
    long refused_compile = 0;
};

struct engine_check_options {
    // The walk stops comparing with the chart recogniser past this many bytes (it is slow).
    size_t earley_max = 300;
    // Try all 256 bytes on a copy at every step.
    bool all_bytes = true;
    // Matcher options, or null for the defaults.
    const gm_matcher_options *matcher = nullptr;
};

// Compile `grammar` both ways and walk it, each byte of `choices` choosing the next byte (most
// pick one of the admissible bytes, a few a raw byte). Returns "" or the first disagreement.
std::string engine_check(const std::string &grammar, const uint8_t *choices, size_t n,
                         const engine_check_options &o, engine_check_stats *stats = nullptr);

// The stacks of m as text, independent of its cache: one line per stack, its positions from the
// top down, sorted, then "end" when the text may end. For comparing matchers of any family.
std::string engine_dump(const gm_matcher *m);
