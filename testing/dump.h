// Canonical text of a compiled rule table, for golden comparisons in tests.
//
// One line per rule: "<index> <name> ::= alt | alt", where an alternative is
// its elements separated by spaces, "()" when empty. A reference is <index>;
// a set of one byte is 'c' (printable ASCII but the quote and backslash) or
// \xNN; any other set is a class of ranges such as [0-9A-Fa-f] or [] (empty).
#pragma once

#include "grammar/grammar.h"

#include <string>

std::string dump_set(const uint8_t set[32]);
std::string dump_grammar(const gr_grammar &g);
