// grammask masks: a document spelled in a tokenizer's tokens, and the cold figures of a token
// mask at every position (token_commands.cpp does the measuring).
#include "tools/commands.h"
#include "tools/render.h"
#include "tools/walk.h"

#include <chrono>

namespace cli {

int run_masks(const Options &o) {
    const auto t0 = std::chrono::steady_clock::now();
    Walk walk(o);
    const double compile_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Source doc(o.input);
    std::string text;
    const Fed fed = walk.feed(doc, &text);
    if (!walk.admissible().can_end)
        throw Stop{exit_refused, located(doc.shown(), fed.end, "unexpected end of input")};
    put(tokens_or_stop(
        [&] { return token_commands::mask_timings(walk.p.get(), o.tokenizer, text, compile_ms); }));
    return exit_accepted;
}

} // namespace cli
