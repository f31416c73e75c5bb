// grammask next: after a prefix, the admissible bytes, whether the text may end there, the
// forced continuation and, with a tokenizer, the allowed tokens.
#include "tools/commands.h"
#include "tools/render.h"
#include "tools/walk.h"

namespace cli {

int run_next(const Options &o) {
    Walk walk(o);
    Source prefix(o.input);
    std::string text;
    walk.feed(prefix, o.tokenizer.path.empty() ? nullptr : &text);
    const Admissible a = walk.admissible();
    put("admissible: " + render_class(a.mask) + "\n");
    put(std::string("can end: ") + (a.can_end ? "yes" : "no") + "\n");
    bool cut;
    const std::string forced = walk.forced(&cut);
    put("forced: " + render_literal(forced) + "\n");
    if (cut) put("forced run cut at " + std::to_string(forced_max) + " bytes; it goes on\n");
    if (!o.tokenizer.path.empty())
        put(tokens_or_stop(
            [&] { return token_commands::next_lines(walk.p.get(), o.tokenizer, text); }));
    return exit_accepted;
}

} // namespace cli
