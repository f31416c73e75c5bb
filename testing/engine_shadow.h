// The shadow walk of the byte matcher: a matcher under test (a small cache, flushed often) walked
// beside a twin with a huge one over one program. At every step the stacks (engine_dump, which
// does not depend on the cache), the admissible bytes, can-end, the forced bytes and each accept
// are compared; rollbacks and forks cross the flushes. The matcher under test may reach the
// cache limit, which is then reported (status GM_DEAD_CACHE, revived by gm_rollback(m, 0)),
// never another answer; its rollback may reach only as far as gm_history_len says. Optionally
// the twin is checked against the chart recogniser too. Shared by the fuzz target and the test.
#pragma once

#include "engine/engine.h"
#include "grammar/grammar.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct engine_shadow_options {
    const gm_matcher_options *small = nullptr; // the matcher under test
    const gm_matcher_options *twin = nullptr;  // the huge-cache twin
    const gr_grammar *chart = nullptr;         // the same grammar for the chart recogniser, or null
    size_t chart_max = 0;                      // bytes compared with the chart (it is slow)
};

struct engine_shadow_stats {
    long steps = 0;     // bytes offered to both
    long rollbacks = 0; // rollbacks compared
    long forks = 0;     // forks walked beside their origins
    long limits = 0;    // cache limits the matcher under test reported (and was revived from)
    long charted = 0;   // steps compared with the chart recogniser
    uint64_t flushes = 0;
};

// Walk p with n choice bytes: most choose among the twin's admissible bytes, a few are raw; some
// roll back or fork. Returns "" or the first difference.
std::string engine_shadow(const gm_program *p, const uint8_t *choices, size_t n,
                          const engine_shadow_options &o, engine_shadow_stats *st = nullptr);
