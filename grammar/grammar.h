/* grammask: compile a GBNF grammar and recognise text against it one byte at a time.
 *
 * Every record here is owned by the caller and holds fixed-size tables, so
 * nothing grows behind the caller's back: a limit that is reached makes the
 * operation fail with a result code instead.
 *
 * Typical use:
 *
 *     gr_grammar *g = malloc(sizeof *g);       // large: keep it off the stack
 *     if (gr_parse(g, text) != 0) puts(g->err);
 *     gr_state *s = malloc(sizeof *s);
 *     gr_state_init(s, g);
 *     for (each byte b) if (gr_accept(s, b) != 1) break;
 *     gr_free(g);
 */
#ifndef GRAMMASK_GRAMMAR_H
#define GRAMMASK_GRAMMAR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The limits below size the caller's records, so each is fixed here for good: reaching one makes
 * an operation fail, it never grows a table. Each says its value, why, and what depends on it;
 * the library's internal limits are noted the same way in base/limits_internal.h. */

/* Rules per grammar, user and generated together; a 1025th is "too many rules". The rule table
 * is inline in gr_grammar (about 80 KiB), which a schema's grammar never comes near filling. A
 * rule index must fit the int16_t of gr_elem.rule and gr_frame.rule (asserted). */
#define GR_MAX_RULES 1024
/* Size of a rule's name field: a name keeps at most 63 characters, so names stay inline in the
 * rule record; longer names are cut and two names alike in their first 63 are one rule. */
#define GR_NAME_MAX 64
/* Size of the error slot: a longer message is cut to its first 159 characters, enough for any
 * message with a quoted name. The translator's own slot has the same size. */
#define GR_ERR_MAX 160
/* Groups nested inside one rule body. 32 bounds the compiler's recursion, one call frame per
 * level, far past what a written grammar nests; deeper is "groups are nested too deeply". */
#define GR_MAX_NESTING 32
/* Parse stacks per recogniser state; a 65th distinct stack is a failure. 64 because gr_accept
 * marks the stacks that take a byte in one uint64_t (asserted there); raising it needs a wider
 * mask. A state is about 25 KiB, mostly these stacks. */
#define GR_MAX_STACKS 64
/* Frames per parse stack; pushing a 65th frame is a failure. Each pending repetition keeps one
 * frame, so it bounds how long a repetition may run before the state dies (about 60 items). The
 * recogniser copies a short stack as a fixed 128 bytes, which needs a frame array at least that
 * large (asserted in expand.cpp). */
#define GR_MAX_FRAMES 64
/* Rule references expanded one inside another within one expansion; bounds the recogniser's
 * recursion, one call frame per level. A stack can nest no deeper than its frames, so 64 matches
 * GR_MAX_FRAMES. */
#define GR_MAX_EXPAND 64

/* Element kinds. */
#define GR_ELEM_SET 0  /* matches one byte of `set` */
#define GR_ELEM_RULE 1 /* matches rule `rule` */

/* One element of an alternative: a byte set or a rule reference. Byte value b
 * is in `set` when bit (b % 8) of set[b / 8] is 1. Fields that do not apply to
 * the kind are zero. */
typedef struct gr_elem {
    uint8_t kind;
    int16_t rule;
    uint8_t set[32];
} gr_elem;

/* A sequence of elements; nelems 0 matches the empty string. */
typedef struct gr_alt {
    gr_elem *elems;
    int32_t nelems;
    int32_t elems_cap;
} gr_alt;

/* A named rule: a list of alternatives. Generated rules are named "$<index>". */
typedef struct gr_rule {
    gr_alt *alts;
    int32_t nalts;
    int32_t alts_cap;
    char name[GR_NAME_MAX];
} gr_rule;

/* A compiled grammar. root_rule is -1 until gr_parse succeeds; err holds the
 * message of the error that stopped gr_parse, or "" after success. */
typedef struct gr_grammar {
    gr_rule rules[GR_MAX_RULES];
    int32_t nrules;
    int32_t root_rule;
    char err[GR_ERR_MAX];
} gr_grammar;

/* Compile NUL-terminated GBNF text into g, overwriting whatever g held without
 * releasing it. Returns 0 on success, -1 with a message in g->err. Either way,
 * release the grammar with gr_free when done. The text may be freed at once. */
int gr_parse(gr_grammar *g, const char *text);

/* Release every array the grammar owns. Safe after a failed gr_parse, and a
 * second call does nothing. */
void gr_free(gr_grammar *g);

/* One frame of a parse stack: alternative `alt` of rule `rule`, with `pos` the
 * next element to match (equal to the alternative's nelems once matched). */
typedef struct gr_frame {
    int16_t rule;
    int16_t alt;
    int16_t pos;
} gr_frame;

/* A path from the root rule (frames[0]) to the element the next byte must
 * match (frames[depth - 1]). depth 0 marks a complete stack: the text so far
 * matches the root rule. Frames at and above depth carry no meaning. */
typedef struct gr_stack {
    gr_frame frames[GR_MAX_FRAMES];
    int16_t depth;
} gr_stack;

/* A recogniser state: every way the text so far can continue. A plain value;
 * copying it gives an independent state over the same grammar, which must stay
 * compiled and unchanged while the state is used. */
typedef struct gr_state {
    const gr_grammar *grammar;
    gr_stack stacks[GR_MAX_STACKS];
    int32_t nstacks;
    int32_t live;
} gr_state;

/* Start s at the root rule of a successfully compiled g. The outcome is in
 * s->live: 1 ready, 0 the grammar needs more than the state's limits. */
void gr_state_init(gr_state *s, const gr_grammar *g);

/* Feed one byte. 1: accepted. 0: no continuation admits it; s is unchanged.
 * -1: s was dead, or became dead at a limit; its stacks are unchanged. */
int gr_accept(gr_state *s, uint8_t byte);

/* Write the bytes that may come next into mask (bit b % 8 of mask[b / 8]) and
 * whether the text may end here into *can_end. Returns the number of bytes. */
int gr_admissible(const gr_state *s, uint8_t mask[32], int *can_end);

/* Write the bytes that must come next (the run without choice, stopping where
 * the text may end) into out, at most cap of them, without a terminating NUL.
 * Returns how many were written; s is unchanged. */
int gr_forced(const gr_state *s, char *out, int cap);

#ifdef __cplusplus
}
#endif

#endif
