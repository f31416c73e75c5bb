/* grammask errors: the one record every refusing call of the engine, token, vocabulary and
 * extended-schema layers fills, with one code enum across them.
 *
 * A record says what went wrong (code), where (offset, line, column in the text the call was
 * given: grammar text, schema text, vocabulary file) and why (message). Typical use:
 *
 *     gm_error e;
 *     gm_vocab *v = gm_vocab_load("tokenizer.json", NULL, &e);
 *     if (!v && e.line) fprintf(stderr, "tokenizer.json:%zu:%zu: %s\n", e.line, e.column,
 * e.message); else if (!v) fprintf(stderr, "tokenizer.json: %s\n", e.message);
 */
#ifndef GRAMMASK_BASE_ERROR_H
#define GRAMMASK_BASE_ERROR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Why a call refused. The values are stable; each layer's header says which it reports. */
typedef enum gm_code {
    GM_OK = 0,
    /* The text is malformed where the record points: a grammar's notation ("expected '::='
     * after 'x'"), JSON that breaks RFC 8259 (a schema, a tokenizer.json), a tiktoken rank
     * line, or a vocabulary file whose values break its format ("token id 5 given twice"). */
    GM_E_SYNTAX,
    /* A grammar names a rule it never defines: "rule 'x' is used but never defined", "missing
     * 'root' rule". */
    GM_E_UNDEFINED,
    /* A grammar rule reaches itself before any byte: "left recursion in rule 'x'", at the offset
     * of its definition. */
    GM_E_LEFT_RECURSION,
    /* A limit was reached: of the call's options (a program's max_bytes, a schema's max_rules) or
     * of a header (GM_VOCAB_MAX_TOKENS); the message names the limit. */
    GM_E_TOO_LARGE,
    /* An allocation failed (or a thread could not be started); never reported as too large. */
    GM_E_NOMEM,
    /* A null or inconsistent argument, or an option out of its range. */
    GM_E_ARG,
    /* A schema keyword's value is not what the keyword takes ("minLength" of -1). */
    GM_E_SCHEMA,
    /* Well-formed, but beyond this library: a schema keyword that cannot be kept exactly, a
     * tokenizer model it cannot read. */
    GM_E_UNSUPPORTED,
    /* The schema admits no document. */
    GM_E_EMPTY,
    /* A file could not be opened or read. */
    GM_E_IO
} gm_code;

/* Size of gm_error's message: a longer message is cut to its first 159 bytes. */
#define GM_ERR_MAX 160

/* An error. offset counts bytes from the start of the text the call was given (the text's length
 * for errors found at its end); line and column count from 1, the column in bytes. An error
 * that has no place in the text (an argument, a limit of the whole) has all three 0. The message
 * is NUL-terminated, lower-case and without a final full stop. */
typedef struct gm_error {
    gm_code code;
    size_t offset;
    size_t line;
    size_t column;
    char message[GM_ERR_MAX];
} gm_error;

#ifdef __cplusplus
}
#endif

#endif
