/* grammask engine: the generation-side recogniser. It compiles the same GBNF notation as
 * gr_parse into an immutable program and walks text against it one byte at a time, without the
 * fixed recogniser's caps: a reference in last position is a tail call, so repetitions take
 * constant memory, and nesting is bounded only by a depth the caller chooses.
 *
 * Typical use:
 *
 *     gm_error err;
 *     gm_program *p = gm_compile(text, strlen(text), NULL, &err);
 *     if (!p) { printf("%zu:%zu: %s\n", err.line, err.column, err.message); return; }
 *     gm_matcher *m = gm_matcher_new(p, NULL, &err);
 *     for (each byte b) if (gm_accept(m, b) != 1) break;
 *     gm_matcher_free(m);
 *     gm_program_free(p);
 *
 * Ownership: every object is made and released by the functions here; a matcher refers to its
 * program without owning it, so the program must outlive every matcher over it.
 *
 * Threads: a program is immutable once compiled; any number of threads may make and use
 * matchers over it at once without locks. A matcher and every matcher forked from it (its
 * "family") share one transition cache, so one family is used by one thread at a time; matchers
 * from separate gm_matcher_new calls share nothing but the program.
 *
 * Memory: a program's size is bounded by gm_program_options, a matcher's by gm_matcher_options,
 * both fixed when the object is made. Accepting bytes and every query never allocate. */
#ifndef GRAMMASK_ENGINE_H
#define GRAMMASK_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "base/error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* gm_compile and gm_matcher_new refuse with a gm_error (base/error.h): GM_E_SYNTAX,
 * GM_E_UNDEFINED and GM_E_LEFT_RECURSION at their place in the grammar text, GM_E_TOO_LARGE (a
 * limit of gm_program_options: "grammar is too large", ...), GM_E_NOMEM, GM_E_ARG. */

/* A compiled grammar: immutable, shared read-only by any number of matchers and threads. */
typedef struct gm_program gm_program;
/* A walk over a program: the text so far and every way it can continue. */
typedef struct gm_matcher gm_matcher;

/* Limits of a program, fixed at compile time. */
typedef struct gm_program_options {
    /* Bytes the compiled program may take, all its tables together. Bounds what a hostile
     * grammar text can make the compiler allocate; default 64 MiB, about a million rules. */
    size_t max_bytes;
    /* Groups nested inside one another in one rule body; bounds the parser's recursion (one
     * call per group). Default 256. */
    uint32_t max_nesting;
} gm_program_options;

/* Fill o with the defaults. Thread-safe. */
void gm_program_options_init(gm_program_options *o);

/* Compile len bytes of GBNF text (not NUL-terminated; a NUL byte counts as an ordinary byte).
 * o may be NULL for the defaults; err may be NULL. Returns a new program, or NULL with err
 * filled. The text is not kept and may be released at once. Thread-safe. */
gm_program *gm_compile(const char *text, size_t len, const gm_program_options *o, gm_error *err);

/* Release a program; NULL is allowed. No matcher over it may be used afterwards. */
void gm_program_free(gm_program *p);

/* Bytes the program holds, its own record included. Thread-safe. */
size_t gm_program_bytes(const gm_program *p);

/* Limits of a matcher family, fixed when gm_matcher_new makes it; forks inherit them. */
typedef struct gm_matcher_options {
    /* Rule frames nested inside one another on one parse stack (a tail call takes none).
     * Reaching it kills the matcher with GM_DEAD_DEPTH. Default 4096. */
    uint32_t max_depth;
    /* Parse stacks alive at once: the text's open ambiguities. Default 4096. */
    uint32_t max_stacks;
    /* Expansion steps one byte may take (each step visits one grammar position over one stack
     * below); bounds the time of a byte on grammars with very many ways to match nothing.
     * Default 65536. */
    uint32_t work_bound;
    /* Bytes gm_rollback can undo. The ring holds one 4-byte entry per byte, and its states
     * stay in the cache across a flush while they fit: a byte that finds the cache full even
     * after a flush that kept them all empties the ring (gm_history_len drops to 0) rather
     * than kill the matcher. Default 256. */
    uint32_t history;
    /* Bytes of the family's transition cache (interned states, their transitions and the parse
     * stacks they hold), in two halves. When one is full, the states in use are carried into
     * the other and the full one is dropped; a state that does not fit even in an emptied half
     * kills the matcher with GM_DEAD_CACHE. Default 4 MiB, at least 4 KiB (which flushes every
     * few bytes: a large grammar needs some hundreds of KiB). */
    size_t cache_bytes;
} gm_matcher_options;

/* Fill o with the defaults. Thread-safe. */
void gm_matcher_options_init(gm_matcher_options *o);

/* A new matcher at the start of the text, with a cache of its own. o may be NULL for the
 * defaults; err may be NULL. Returns NULL only when memory runs out (GM_E_NOMEM) or an argument
 * is null or out of range (GM_E_ARG); a start that reaches a limit gives a dead matcher, which
 * gm_status reports. The caller owns the matcher. Thread-safe over a shared program. */
gm_matcher *gm_matcher_new(const gm_program *p, const gm_matcher_options *o, gm_error *err);

/* Every function from here on takes a matcher and runs on the thread its family is used on;
 * none keeps a pointer to its arguments past the call. */

/* An independent copy of m: the same text, history and status, in m's family (it shares m's
 * cache, so use it on the thread that uses m). NULL when memory runs out. The caller owns it. */
gm_matcher *gm_matcher_fork(const gm_matcher *m);

/* Make dst take src's position, history and status without allocating. Both must be of one
 * family (dst forked from src, or both from one matcher). Returns 0, or -1 (dst unchanged) when
 * they are not. */
int gm_matcher_copy(gm_matcher *dst, const gm_matcher *src);

/* Release a matcher; NULL is allowed. The family's cache goes with its last member. */
void gm_matcher_free(gm_matcher *m);

/* Back to the start of the text, live again, with an empty history (unless the start itself
 * reached a limit: the matcher then stays dead). */
void gm_matcher_reset(gm_matcher *m);

/* Feed one byte. 1: accepted. 0: no continuation admits it; m is unchanged. -1: m was dead, or
 * the byte reached a limit, which kills m; its position stays before the byte. Never
 * allocates. */
int gm_accept(gm_matcher *m, uint8_t byte);

/* Feed n bytes in order until one is not accepted. Returns how many were accepted; when fewer
 * than n, gm_status tells whether the next was refused (m live) or reached a limit. */
size_t gm_accept_bytes(gm_matcher *m, const void *bytes, size_t n);

/* Write the bytes that may come next into mask (bit b % 8 of mask[b / 8]) and whether the text
 * may end here into *can_end (can_end may be NULL). Returns the number of bytes. On a dead
 * matcher it answers for the position it kept. Never allocates or changes m. */
int gm_admissible(const gm_matcher *m, uint8_t mask[32], int *can_end);

/* Whether the text so far may end here: 1 or 0. */
int gm_can_end(const gm_matcher *m);

/* Write the bytes that must come next (the run without choice, stopping where the text may end
 * or a limit is reached) into out, at most cap of them, without a terminating NUL. Returns how
 * many were written; 0 on a dead matcher. m keeps its position; only its cache is used. A run
 * that does not fit in the cache would end sooner than the run itself: m is then killed with
 * GM_DEAD_CACHE (at its position; gm_rollback(m, 0) revives it) after the bytes found. */
size_t gm_forced(gm_matcher *m, char *out, size_t cap);

/* The shortest continuation after which the text may end, written into out. Returns its length
 * (0 when the text may end already), or -1 when none exists or it is longer than cap (out's
 * contents then mean nothing). Where a byte set leaves a choice, a printable ASCII byte is
 * preferred. m keeps its position. */
long gm_shortest_end(gm_matcher *m, char *out, size_t cap);

/* Undo the last nbytes accepted bytes. Returns 0, live again at that earlier position, or -1
 * (m unchanged) when nbytes is more than gm_history_len. nbytes 0 revives a matcher that a byte
 * killed at a limit, at the position before that byte (a start at a limit stays dead). */
int gm_rollback(gm_matcher *m, size_t nbytes);

/* Bytes gm_rollback can undo now: those accepted since the start or the last reset, at most the
 * history option, and since the last flush that could not keep the history (see history). */
size_t gm_history_len(const gm_matcher *m);

/* What a matcher is: live, or the limit that killed it. */
typedef enum gm_status_code {
    GM_LIVE = 0,
    GM_DEAD_DEPTH,  /* a parse stack would pass max_depth frames */
    GM_DEAD_STACKS, /* more than max_stacks parse stacks */
    GM_DEAD_WORK,   /* a byte would take more than work_bound expansion steps */
    GM_DEAD_CACHE   /* the position does not fit even in an emptied cache */
} gm_status_code;

/* m's status, a gm_status_code. */
int gm_status(const gm_matcher *m);

/* A short lower-case name of a status, e.g. "nesting depth limit"; static text. */
const char *gm_status_text(int status);

/* The library's version, "MAJOR.MINOR.PATCH" (the Python package reports the same); static
 * text. */
const char *gm_version(void);

/* Bytes m takes: its own record and history, plus its family's cache (shared). */
size_t gm_matcher_bytes(const gm_matcher *m);

#ifdef __cplusplus
}
#endif

#endif
