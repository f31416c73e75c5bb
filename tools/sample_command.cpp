// grammask sample: random texts of a grammar or schema, drawn by the sampler, one per line.
#include "tools/commands.h"
#include "tools/compile.h"
#include "tools/sample.h"

#include <cstdio>
#include <random>

namespace cli {

namespace {

// How the texts are laid out on standard output.
enum class Layout {
    as_drawn, // one per line, as drawn (a grammar's text)
    one_line, // one per line, each line break written as whitespace made a space: a JSON
              // document has raw line breaks only there, so it stays a document its grammar
              // accepts, on one line
    kept      // as drawn, each followed by a blank line: the pretty layout is exact, and none
              // of its documents holds a blank line
};

} // namespace

int run_sample(const Options &o) {
    const Program p = compile_engine(o.grammar, o.from_schema, o.mode);
    const bool pretty = o.from_schema && !o.mode.strict && o.mode.ext.whitespace == SX_WS_PRETTY;
    const Layout layout = pretty          ? Layout::kept
                          : o.from_schema ? Layout::one_line
                                          : Layout::as_drawn;
    sampler s(p.get());
    if (!s.ok()) throw Stop{exit_unusable, "grammask: out of memory\n"};
    std::mt19937_64 rng(o.seed);
    std::string text;
    const long n = long(o.count);
    for (long i = 0; i < n; i++) {
        // a walk that strays where no end is reachable is drawn again
        int tries = 0;
        while (!s.draw(rng, text))
            if (++tries == 100)
                throw Stop{exit_refused, "grammask: no text could be drawn from the grammar\n"};
        if (layout == Layout::one_line)
            for (char &c : text)
                if (c == '\n' || c == '\r') c = ' ';
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        if (layout == Layout::kept) std::fputc('\n', stdout);
    }
    return exit_accepted;
}

} // namespace cli
