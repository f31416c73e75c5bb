/* Compiled as C11 only: the public headers must be valid C. */
#include "engine/engine.h"
#include "grammar/grammar.h"
#include "schema/schema.h"
#include "schema/schema_ext.h"
#include "tokens/vocab.h"
#include "tokens/tokens.h"

#include <stddef.h>

/* Makes a C compiler read the public headers, pins two struct layouts at compile time and calls
   the translator through its C interface. */
_Static_assert(sizeof(gr_elem) == 36, "gr_elem layout");
/* Holds when the rules array comes first and no padding stands before nrules. */
_Static_assert(offsetof(gr_grammar, nrules) == GR_MAX_RULES * sizeof(gr_rule), "gr_grammar layout");

int grammask_c_header_check(void);
int grammask_c_header_check(void) {
    sx_options o;
    sx_options_init(&o);
    o.approximate = 1;
    o.draft = SX_DRAFT_OPENAPI_3_0;
    sx_result *r = sx_translate("{}", 2, &o);
    /* There may be no approximation at index 0, hence the NULL test before the pointer is read. */
    const sx_approximation *a = sx_result_approximation(r, 0);
    const int widened = (int)sx_result_approximation_count(r) + (a != NULL && a->pointer[0] == '#');
    const int refused = sx_result_gbnf(r) == NULL || sx_result_error(r)->code != SX_OK ||
                        sx_result_pointer(r)[0] != '\0';
    /* Freed last, after a and the result's strings have been read. */
    sx_result_free(r);
    return GR_MAX_RULES + GR_ELEM_RULE + GM_ERR_MAX + GM_LIVE + (int)o.whitespace + (int)SX_E_ARG +
           widened + refused;
}
