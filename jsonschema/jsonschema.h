/* grammask: translate JSON Schema as people write it into GBNF text.
 *
 * Beside schema_to_gbnf's strict subset, this translator takes the schemas of
 * API definitions, configuration files and data models: $ref to definitions
 * (recursion included), to subschemas named by $id or an anchor, and to other
 * documents through a resolver the caller supplies, optional properties, additional and
 * free-form members, type arrays and untyped schemas, anyOf / oneOf / allOf,
 * enum and const of any JSON value, string lengths in characters, formats,
 * patterns, numeric bounds and array counts, drafts 4 to 2020-12 and OpenAPI
 * 3.0. Exactness is the rule: the grammar never accepts a document the schema
 * rejects. A keyword that cannot be kept exactly is refused with its name and
 * the JSON pointer of the schema that holds it; only the option approximate
 * widens it instead, and then every widening is reported (sx_translate).
 * Keywords the dialect does not define, and formats this translator does not
 * know, are annotations, as validators take them (options refuse them).
 *
 * A document the grammar accepts writes an object's members in the schema's
 * order of properties (undeclared members after them), a const or enum value
 * in its canonical form (the value's own member order, minimal string escapes,
 * numbers as the schema writes them), and whitespace as the options say.
 *
 * The translator keeps no state between calls: any number of calls may run at
 * once on different threads. */
#ifndef GRAMMASK_JSONSCHEMA_JSONSCHEMA_H
#define GRAMMASK_JSONSCHEMA_JSONSCHEMA_H

#include <stddef.h>

#include "base/error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whitespace between the tokens of a document. */
typedef enum sx_whitespace {
    SX_WS_NONE = 0,    /* compact: no whitespace at all */
    SX_WS_BOUNDED = 1, /* runs of at most ws_max spaces, tabs and line breaks (default) */
    SX_WS_ANY = 2,     /* any JSON whitespace, unbounded */
    SX_WS_PRETTY = 3   /* exactly the layout of JSON.stringify(value, null, indent): each
                          member and item on a line of its own, ": " after a key, empty
                          containers as {} and [] */
} sx_whitespace;

/* Which dialect a schema without $schema is read as. A $schema naming a known
 * draft overrides it. The dialect decides which keywords exist and what they
 * mean: exclusiveMinimum as a boolean (draft 4, OpenAPI) or a number, items
 * as an array (before 2020-12) or prefixItems, dependencies (drafts 4 to 7)
 * or dependentRequired and dependentSchemas, nullable (OpenAPI only). */
typedef enum sx_draft {
    SX_DRAFT_4 = 4,
    SX_DRAFT_6 = 6,
    SX_DRAFT_7 = 7,
    SX_DRAFT_2019_09 = 2019,
    SX_DRAFT_2020_12 = 2020,
    SX_DRAFT_OPENAPI_3_0 = 30 /* the Schema Object of OpenAPI 3.0 */
} sx_draft;

/* Default bound of a whitespace run: a line break and the indent of a
 * document pretty-printed with two spaces, eleven levels deep. */
#define SX_DEFAULT_WS_MAX 24
/* Levels of containers a pretty-printed document may nest: each level of a
 * schema's rules is written once per level it can stand at, so recursion
 * costs this many copies; deeper containers cannot be written. */
#define SX_PRETTY_MAX_LEVEL 16
/* Default bound on the digits of a number's exponent: three reach 1e999,
 * past any double, while a generator cannot run on writing exponent digits. */
#define SX_DEFAULT_EXPONENT_DIGITS 3
/* Default bound on the bytes of grammar text: the largest real schemas
 * (60 KB) translate to a few hundred KB. */
#define SX_DEFAULT_MAX_TEXT (16u * 1024u * 1024u)
/* Default bound on the rules of a grammar. Each schema node is at most one
 * rule, plus a few per optional property and per counted repetition. */
#define SX_DEFAULT_MAX_RULES 200000u
/* Default bound on the nesting of the schema text's arrays and objects; the
 * reader and the translator recurse once per level. */
#define SX_DEFAULT_MAX_DEPTH 256u

/* Default bound on the documents other than the root a translation loads
 * through the resolver: schema packages split into a few dozen files, and
 * each document loaded is read and indexed whole. */
#define SX_DEFAULT_MAX_DOCUMENTS 256u
/* Default bound on the bytes of those documents together: the translator
 * holds every one it loaded until it returns; the largest real packages are
 * a few MB. */
#define SX_DEFAULT_MAX_DOCUMENT_BYTES (64u * 1024u * 1024u)

/* Fetches a document other than the root that a $ref names. uri is the
 * absolute URI of the document, without its fragment, resolved by RFC 3986
 * against the base of the $ref (the root's base is sx_options.base_uri, or
 * its own $id; with neither, uri is the reference as written, relative).
 * On success the resolver sets *text and *len to the document's JSON text
 * and returns 0; the text stays the caller's, and must stay valid and
 * unchanged until the translation call returns (the translator copies what
 * it needs and never releases it). Any other return refuses the $ref with
 * the URI named. The resolver is called on the translating thread, during
 * the translation call, at most once per document per attempt (the option
 * approximate may start a translation over); a resolver shared by calls on
 * several threads must be safe to call from them at once. The library
 * itself opens no file and no connection. */
typedef int (*sx_resolver)(void *user, const char *uri, const char **text, size_t *len);

typedef struct sx_options {
    sx_whitespace whitespace;
    unsigned ws_max;           /* longest whitespace run for SX_WS_BOUNDED, at least 1 */
    unsigned indent;           /* spaces per level for SX_WS_PRETTY, 1 to 16 (default 2) */
    unsigned exponent_digits;  /* longest number exponent; 0 writes numbers without one */
    unsigned integer_digits;   /* longest integer part of a number; 0 for no bound */
    sx_draft draft;            /* for a schema without a known $schema */
    int allow_additional;      /* 1: where additionalProperties is absent, admit undeclared
                                  members as the schema does; 0 (default): write only the
                                  declared ones */
    int strict_formats;        /* 1: a format this translator does not know is refused;
                                  0 (default): ignored, as validators ignore it */
    int ignore_unique_items;   /* 1: uniqueItems is ignored (the grammar then admits
                                  repeated items; reported as a widening); 0 (default):
                                  refused where it cannot be kept */
    size_t max_text;           /* bytes of grammar text, NUL included */
    unsigned max_rules;        /* rules of the grammar */
    unsigned max_depth;        /* nesting of the schema text, of rules within rules, and
                                  of the checks of enum and const members; 1 to 1024 */
    int strict_keywords;       /* 1: a keyword the dialect does not define is refused by
                                  name (a check for typos); 0 (default): an annotation */
    int approximate;           /* 1: what cannot be kept exactly is widened to a superset
                                  (oneOf as anyOf, uniqueItems, not, lookaround and other
                                  keywords dropped) and each widening reported; 0
                                  (default): refused */
    const char *base_uri;      /* the root schema's own URI, against which its relative
                                  references resolve (file:///schemas/a.json); NULL
                                  (default): none, then only its $id sets a base */
    sx_resolver resolver;      /* other documents; NULL (default): a $ref to one is
                                  refused */
    void *resolver_user;       /* handed to the resolver as it is */
    unsigned max_documents;    /* documents loaded through the resolver */
    size_t max_document_bytes; /* their bytes together */
} sx_options;

/* Fill o with the defaults named above. */
void sx_options_init(sx_options *o);

/* A refusal is a gm_error (base/error.h): its code, its place in the schema text (in the text of
 * another document when it stands there: sx_result_pointer then opens with that URI), and a message
 * such as "unsupported schema: uniqueItems (true) at #/properties/tags; option approximate
 * ignores it" (cut to 159 bytes; the whole JSON pointer is sx_result_pointer's). The codes:
 * GM_E_SYNTAX when the schema text is not JSON (RFC 8259), at the byte; GM_E_SCHEMA when a
 * keyword's value is not what the keyword takes; GM_E_UNSUPPORTED for a keyword this translator
 * cannot keep exactly; GM_E_EMPTY when the schema admits no document; GM_E_TOO_LARGE for a limit
 * of the options; GM_E_NOMEM; GM_E_ARG for a null argument or inconsistent options. */

/* Translate len bytes of JSON Schema text. Returns new NUL-terminated GBNF
 * text whose rule root accepts the schema's documents; the caller releases it
 * with free(). Returns NULL on refusal, with err filled (err may be NULL).
 * options may be NULL for the defaults. Thread-safe; keeps nothing. */
char *sx_schema_to_gbnf(const char *schema, size_t len, const sx_options *options, gm_error *err);

/* A translation with everything it has to say: the grammar or the refusal,
 * the refusal's whole JSON pointer, and the list of widenings made under the
 * option approximate. Owned by the caller, released with sx_result_free;
 * every string it hands out lives as long as the result. */
typedef struct sx_result sx_result;

/* One widening: where (the JSON pointer of the schema that holds the
 * keyword, "#" for the root, "#/properties/tags" below it), the keyword, and
 * what the grammar admits beyond the schema ("repeated items"). */
typedef struct sx_approximation {
    const char *pointer;
    const char *keyword;
    const char *what;
} sx_approximation;

/* Translate as sx_schema_to_gbnf does. Returns NULL only when memory runs
 * out before the result exists; a refusal is a result without a grammar. */
sx_result *sx_translate(const char *schema, size_t len, const sx_options *options);
void sx_result_free(sx_result *r);
/* The GBNF text, NUL-terminated, or NULL on refusal. */
const char *sx_result_gbnf(const sx_result *r);
/* The refusal (code GM_OK when the schema translated). */
const gm_error *sx_result_error(const sx_result *r);
/* The JSON pointer of the schema the refusal stands at, whole ("#" for the
 * root), after the URI of the document when that is not the root
 * ("http://ex.com/pet.json#/items"; that URI alone for JSON it cannot read);
 * "" when the refusal has no place in the schema (a limit, memory). */
const char *sx_result_pointer(const sx_result *r);
/* The widenings, in the order made; none without the options approximate and
 * ignore_unique_items. */
size_t sx_result_approximation_count(const sx_result *r);
/* The i-th widening, or NULL when i is past the last. */
const sx_approximation *sx_result_approximation(const sx_result *r, size_t i);

#ifdef __cplusplus
}
#endif

#endif
