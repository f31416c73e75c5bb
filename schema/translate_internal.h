/* The schema translator's one-node step (translate.cpp), below schema_to_gbnf.
 * Internal to the translator. */
#ifndef GRAMMASK_SCHEMA_TRANSLATE_H
#define GRAMMASK_SCHEMA_TRANSLATE_H

#include "schema/builder_internal.h"
#include "schema/json_reader_internal.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Append the GBNF expression of schema node v at the given depth below the
 * root, or refuse. Does nothing once failed is set. */
void sgb_value(sgb *b, const jval *v, int32_t depth);

#ifdef __cplusplus
}
#endif

#endif
