/* Internal steps of the grammar compiler and the recogniser. Not part of the
 * public interface; tests include it to check each step on its own. */
#ifndef GRAMMASK_GRAMMAR_INTERNAL_H
#define GRAMMASK_GRAMMAR_INTERNAL_H

#include "base/limits_internal.h"
#include "grammar/grammar.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rule table (rules.cpp). None of these writes g->err. */

/* Index of the rule named by the len (>= 1) bytes at name, cut to 63; created
 * when new. -1 when the name is new and the table is full. */
int gr__rule(gr_grammar *g, const char *name, int len);
/* Index of a new generated rule named "$<index>"; -1 when the table is full. */
int gr__gen_rule(gr_grammar *g);
/* Index of a new empty alternative of rule; -1 when its array cannot grow. */
int gr__alt_new(gr_grammar *g, int rule);
/* Append a copy of e to an alternative: 0, or -1 when its array cannot grow. */
int gr__elem_push(gr_grammar *g, int rule, int alt, gr_elem e);

/* Parser (parse.cpp, terminals.cpp, postfix.cpp). The cursor is advanced in
 * place. Those taking g write their message to g->err on failure. */

/* A rule-reference element; its set stays all zero. */
static inline gr_elem gr__ref(int rule) {
    gr_elem e;
    memset(&e, 0, sizeof e);
    e.kind = GR_ELEM_RULE;
    e.rule = (int16_t)rule;
    return e;
}

/* Format a message into g->err (cut to fit) and return -1. */
int gr__error(gr_grammar *g, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Read the alternatives of one body into rule: 0, or -1 with a message. */
int gr__alts(gr_grammar *g, int rule, const char **cur, int nesting, int in_group);
/* Decode the escape after a backslash: its byte, or -1 (cursor unmoved). */
int gr__esc(const char **cur);
/* Read a quoted literal into an alternative, one byte-set element per byte. */
int gr__lit(gr_grammar *g, int rule, int alt, const char **cur);
/* Read a bracketed byte class into an alternative as one element. */
int gr__cls(gr_grammar *g, int rule, int alt, const char **cur);
/* Rewrite the elements of an alternative from start on, followed by the
 * operator op ('*', '+' or '?'), into a reference to generated rules. */
int gr__postfix(gr_grammar *g, int rule, int alt, int start, char op);

/* Recogniser (expand.cpp, step.cpp). */

/* Expand stack, changed in place, into the stacks of target that wait on a
 * byte or are complete: 1, or 0 at a limit. */
int gr__normalize(const gr_grammar *g, gr_stack *stack, gr_state *target, int level);

/* Copy the depth and the frames in use: frames above depth carry no meaning,
 * and skipping them saves most of the copying. Most stacks are shallow, and a
 * copy of a fixed 32, 64 or 128 bytes stays inline where one of exactly depth
 * frames would be a call costing more than the copy; the frame array holds 384
 * bytes, so rounding up never leaves it. */
static inline void gr__stack_copy(gr_stack *dst, const gr_stack *src) {
    const size_t n = (size_t)src->depth * sizeof(gr_frame);
    if (n <= 32)
        memcpy(dst->frames, src->frames, 32);
    else if (n <= 64)
        memcpy(dst->frames, src->frames, 64);
    else if (n <= 128)
        memcpy(dst->frames, src->frames, 128);
    else
        memcpy(dst->frames, src->frames, n);
    dst->depth = src->depth;
}

#ifdef __cplusplus
}
#endif

#endif
