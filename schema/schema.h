/* grammask: translate a JSON Schema into GBNF text for gr_parse.
 *
 * The accepted subset is strict: objects whose listed properties are all
 * present in the schema's order, arrays with one item schema (optionally at
 * least one item), the scalar types, const and enum. Anything else is refused
 * with a message, never approximated, and so are schemas nested more than 32
 * levels below the root and those whose grammar text would pass 16 MiB. */
#ifndef GRAMMASK_SCHEMA_H
#define GRAMMASK_SCHEMA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Translate NUL-terminated JSON Schema text. Returns new GBNF text, which the
 * caller releases with free(), or NULL with a message in err (cut to errlen
 * bytes, NUL included; nothing is written when err is NULL or errlen is 0). */
char *schema_to_gbnf(const char *schema, char *err, size_t errlen);

#ifdef __cplusplus
}
#endif

#endif
