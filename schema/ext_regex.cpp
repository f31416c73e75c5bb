// Regular expressions of the ECMA-262 subset schemas use, into GBNF.
#include "schema/ext_internal.h"

namespace sx {

void emit_pattern(ctx &c, const jv *node, const jv *, text &) {
    unsupported(c, node, "pattern");
}

bool pattern_matches(ctx &c, const jv *node, const jv *, const char *, size_t) {
    unsupported(c, node, "pattern");
}

} // namespace sx
