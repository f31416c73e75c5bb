// A second recogniser for differential checks in fuzzers and tests: the stack
// expansion written as plainly as possible (every path followed, nothing
// remembered, no fast paths), so that any shortcut in the library's own
// expansion shows up as a difference. It works on a gr_state of its own, so
// that its stacks compare with the library's by same_state or dump_stacks.
#pragma once

#include "base/limits_internal.h"
#include "grammar/grammar.h"

#include <cstdint>

// The usual bound on the pushes of one plain expansion. The library never
// pushes more than the plain walk, so whenever the plain walk finishes within
// this (no more than the library's own bound GR_MAX_WORK), the two must agree
// exactly; it is well past the GR_MEMO_AFTER pushes after which the library
// starts to skip repeats, and small enough to keep fuzzing fast on exponential
// grammars.
constexpr long PLAIN_MAX_WORK = 8192;
static_assert(PLAIN_MAX_WORK <= GR_MAX_WORK,
              "where the plain walk finishes, so does the library's");
static_assert(PLAIN_MAX_WORK > GR_MEMO_AFTER, "the comparisons reach the library's memo region");

// Outcome of a plain step.
enum class plain_result { done, gave_up };

// gr_state_init done plainly into s, each expansion (one per alternative of
// the root rule) giving up once it would pass max_work pushes. gave_up means
// one did, and s then means nothing. *pushes, where given, receives the most
// pushes one expansion of the call made, counted as the library counts its
// own work (max_work + 1 on gave_up).
plain_result plain_init(gr_state *s, const gr_grammar *g, long max_work, long *pushes = nullptr);

// gr_accept done plainly, one expansion per stack that takes the byte; *rc
// receives 1, 0 or -1. max_work, gave_up and pushes as above.
plain_result plain_accept(gr_state *s, uint8_t byte, int *rc, long max_work,
                          long *pushes = nullptr);
