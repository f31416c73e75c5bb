// grammask check: a document fed byte by byte; where and why it is refused.
#include "tools/commands.h"
#include "tools/render.h"
#include "tools/walk.h"

namespace cli {

int run_check(const Options &o) {
    Walk walk(o);
    Source doc(o.input);
    const Fed fed = walk.feed(doc);
    const Admissible a = walk.admissible();
    if (!a.can_end)
        throw Stop{exit_refused, located(doc.shown(), fed.end,
                                         "unexpected end of input, expected " + expectation(a))};
    if (o.verbose) put(doc.shown() + ": accepted, " + std::to_string(fed.bytes) + " bytes\n");
    return exit_accepted;
}

} // namespace cli
