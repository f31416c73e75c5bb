/* The schema translator's GBNF text builder (builder.cpp). Internal: tests
 * include it to drive the builder directly. */
#ifndef GRAMMASK_SCHEMA_BUILDER_H
#define GRAMMASK_SCHEMA_BUILDER_H

#include "base/limits_internal.h"
#include "grammar/grammar.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-filled before first use. buf is null until the first append and
 * NUL-terminated after each one; the need flags record which shared JSON
 * rules the text refers to; err holds the first refusal's message; failed,
 * once 1, stays 1. The owner takes buf on success and frees it otherwise. */
typedef struct sgb {
    char *buf;
    uint64_t len;
    uint64_t cap;
    int32_t need_jstr;
    int32_t need_jnum;
    int32_t need_jint;
    char err[GR_ERR_MAX];
    int32_t failed;
} sgb;

/* Append text. Memory running out sets failed and leaves the text as it was;
 * going past SGB_MAX_TEXT also refuses the translation (see sgb_refuse). */
void sgb_put(sgb *b, const char *text);
/* Append a GBNF literal that matches s written as a quoted JSON string. */
void sgb_put_json_string_lit(sgb *b, const char *s);
/* Record a refusal: "unsupported schema: <what>" in err unless a message is
 * already there, and set failed either way. */
void sgb_refuse(sgb *b, const char *what);

#ifdef __cplusplus
}
#endif

#endif
