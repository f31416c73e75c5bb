// Structural checks and canonical text of recogniser states, for tests and fuzzers.
#pragma once

#include "grammar/grammar.h"

#include <string>

// The first broken invariant of s, described, or "" when all hold. Checked: nstacks within
// 0..64, and at least 1 while live; every frame names a rule, alternative and position of the
// grammar, frame 0 is the root rule, and each lower frame resumes just past a reference to the
// rule of the frame above; every stack complete or terminal-positioned; at most one complete
// stack; no two stacks alike.
std::string state_faults(const gr_state &s);

// The stacks of s in order, separated by " | ": each as its frames bottom first, written
// "rule.alt.pos" and separated by spaces, or "-" for the complete stack. A state without stacks
// gives "".
std::string dump_stacks(const gr_state &s);

// Whether a and b hold the same grammar, live flag and stacks in use (frames above depth and
// stacks above nstacks are ignored).
bool same_state(const gr_state &a, const gr_state &b);
