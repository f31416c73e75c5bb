/* The schema translator's JSON reader: NUL-terminated text to a tree of jval
 * nodes. It never reports malformed text; every byte sequence reads as some
 * tree, and the translator's own checks decide what is acceptable. Internal:
 * tests include it to drive the reader directly. */
#ifndef GRAMMASK_SCHEMA_JSON_READER_H
#define GRAMMASK_SCHEMA_JSON_READER_H

#include "base/limits_internal.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Node kinds. */
#define J_NULL 0
#define J_BOOL 1
#define J_NUMBER 2
#define J_STRING 3
#define J_ARRAY 4
#define J_OBJECT 5

/* One node; every node is its own zeroed allocation. An array owns `items`;
 * an object owns `keys` and `items` in parallel, in text order, duplicates
 * kept. Strings end at their first zero byte (an escaped NUL ends them). */
typedef struct jval {
    int32_t kind;
    double num;
    int32_t bool_val;
    char *str;
    struct jval **items;
    char **keys;
    int32_t count;
} jval;

/* The read position: the caller points cur at the text; each operation moves
 * it past what it consumed and never past the terminating NUL. */
typedef struct j_reader {
    const char *cur;
} j_reader;

/* Read one value after any whitespace. Null only when memory runs out, in
 * which case nothing read so far is kept. */
jval *j_parse_val(j_reader *r);
/* Read one string: the byte at cur is taken as its opening quote. Returns the
 * decoded bytes as a new NUL-terminated string, null when memory runs out. */
char *j_parse_str_raw(j_reader *r);
/* Free a node and everything it owns; null pointers are ignored. */
void sgb_free_jval(jval *v);

#ifdef __cplusplus
}
#endif

#endif
