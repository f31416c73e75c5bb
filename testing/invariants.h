// Structural checks of grammar records and recogniser states, and canonical text of states, for
// tests and fuzzers.
#pragma once

#include "grammar/grammar.h"

#include <string>

// The first broken invariant of a grammar record that holds at every moment, also after a failed
// gr_parse, or "". Checked: nrules within 0..1024; for each rule in use, counts within their
// capacities and a null array exactly when the capacity is 0, a NUL-padded name that is an
// identifier of at most 63 characters or "$" and the rule's own index, no name twice; every
// element of kind GR_ELEM_SET or GR_ELEM_RULE, with the fields of the other kind zero and every
// reference below nrules.
std::string record_faults(const gr_grammar &g);

// The first broken invariant of a successfully compiled grammar, or "": those of record_faults,
// and besides at least one rule, root_rule naming the rule "root", an alternative in every rule
// and an empty err.
std::string grammar_faults(const gr_grammar &g);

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
