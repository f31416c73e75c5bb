// Walking a text through the recogniser the options choose, the engine or (--fixed) the fixed
// recogniser: feeding it byte by byte, what is admissible where it stops, the forced run. A
// refused byte or a limit ends the run with a diagnostic at that byte.
#pragma once

#include "grammar/grammar.h"
#include "tools/compile.h"
#include "tools/options.h"
#include "tools/source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace cli {

struct Admissible {
    uint8_t mask[32];
    int count;
    int can_end;
};

// What could have stood where the text went wrong.
std::string expectation(const Admissible &a);

struct Fed {
    Position end; // where the next byte would stand
    uint64_t bytes = 0;
};

// Bytes of a forced run that `next` shows. Without the fixed recogniser's frame limit a forced
// run can go on for ever (x ::= "a" x), so it is cut here.
constexpr size_t forced_max = size_t{1} << 20;

// The recogniser the options choose, compiled and started before any input is opened.
struct Walk {
    Grammar g;
    std::unique_ptr<gr_state> s;
    Program p;
    Matcher m;

    explicit Walk(const Options &o);
    // Every byte of the text; keep, when given, gets the text too (the engine only).
    Fed feed(Source &text, std::string *keep = nullptr);
    Admissible admissible() const;
    // The whole forced continuation; *cut tells whether it was cut at forced_max bytes.
    std::string forced(bool *cut);
};

} // namespace cli
