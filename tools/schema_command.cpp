// grammask schema: the GBNF grammar a JSON Schema translates into.
#include "tools/commands.h"
#include "tools/compile.h"
#include "tools/render.h"

namespace cli {

int run_schema(const Options &o) {
    const Translated gbnf = translate(o.input, exit_refused, o.mode);
    put(gbnf.get());
    return exit_accepted;
}

} // namespace cli
