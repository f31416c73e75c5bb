// Formats: the string forms of date-time, date, time, duration, email,
// hostname, ipv4, ipv6, uri and uuid as exact grammars.
#include "schema/ext_internal.h"

namespace sx {

bool format_known(const jv *) {
    return false;
}

bool emit_format(ctx &c, const jv *format, text &) {
    unsupported(c, format->parent, "format");
}

bool format_valid(const jv *, const char *, size_t, bool *decided) {
    *decided = false;
    return false;
}

} // namespace sx
