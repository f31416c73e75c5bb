// The engine checked against independent answers over one grammar and one walk: the fixed
// recogniser at every step while it is live, the chart recogniser (earley.h) beyond it, every
// byte tried on a copy, fork and rollback against replay from the start, and the compiled
// program against gr_parse's record. Shared by the differential test and the fuzz target.
#pragma once

#include "engine/engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The stacks of m, independent of its cache: each stack's positions from the top down ended by
// UINT32_MAX, the stacks sorted, then 1 when the text may end (0 when not). Equal snapshots are
// equal states, for matchers of any family; cheap enough to take at every byte of a walk.
std::vector<uint32_t> engine_snapshot(const gm_matcher *m);

// The same as text, for messages and test expectations: one line per stack, then "end" when
// the text may end.
std::string engine_dump(const gm_matcher *m);
