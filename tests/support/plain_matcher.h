// A second recogniser for differential checks in fuzzers and tests: the stack
// expansion written as plainly as possible (every path followed, nothing
// remembered, no fast paths), so that any shortcut in the library's own
// expansion shows up as a difference.
#pragma once

#include "grammar/grammar.h"

#include <cstdint>

// Pushes one plain expansion may make before it gives up. The library never
// pushes more than the plain walk, so whenever the plain walk finishes within
// this (no more than the library's own bound of 65536), the two must agree
// exactly; it is well past the 256 pushes after which the library starts to
// skip repeats, and small enough to keep fuzzing fast on exponential grammars.
constexpr long PLAIN_MAX_WORK = 8192;

// Outcome of a plain step.
enum class plain_result { done, gave_up };

// gr_state_init done plainly into s. gave_up means the walk passed
// PLAIN_MAX_WORK pushes, and s then means nothing.
plain_result plain_init(gr_state *s, const gr_grammar *g);

// gr_accept done plainly; *rc receives 1, 0 or -1. gave_up as above.
plain_result plain_accept(gr_state *s, uint8_t byte, int *rc);
