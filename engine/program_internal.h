/* The engine's compiled program and the internal doors the token-mask layer builds on. Not a
 * public header: its records may change with the engine.
 *
 * Layout. A program is one block of flat, immutable tables:
 *
 *   elems[]      every alternative's elements, one after another, each alternative closed by an
 *                GM_OP_END element. The index of an element is its *position*: a position names
 *                a rule, an alternative and an element at once (gm__pos_rule, gm__pos_alt).
 *   alt_start[]  the position of each alternative's first element; the alternatives of rule r
 *                are alt_start[rules[r].first_alt .. + rules[r].nalts], in the grammar's order.
 *   rules[]      numbered as gr_parse numbers them (order of first mention; "$N" for the rules
 *                made for groups and postfix operators), so rule r, alternative a, element e of
 *                a gr_grammar compiled from the same text is alt_start[first_alt + a] + e here.
 *   sets[]       the distinct byte sets, 32 bytes each (bit b % 8 of byte b / 8).
 *   byte_class[] bytes that every set treats alike share a class; a matcher caches one
 *                transition per class, run with the class's representative byte.
 *
 * Element kinds:
 *   GM_OP_SET   arg = index into sets; takes one byte of the set.
 *   GM_OP_CALL  arg = rule index; a reference followed by more elements: a return frame
 *               (position + 1) goes on the stack before the callee's alternatives start.
 *   GM_OP_TAIL  arg = rule index; a reference in last position: the callee returns straight to
 *               this alternative's caller, so no frame is pushed (a tail call).
 *   GM_OP_END   arg = rule index of the alternative it closes; returns to the frame below.
 *
 * A parse stack is a top position (always a GM_OP_SET element) over a chain of return
 * positions; the matcher's states are sets of such stacks, plus whether the text may end.
 *
 * The token layer (tokens/mask.cpp) walks the vocabulary's trie from the matcher's real state,
 * with gm_accept and the marks below, keyed on gm__state_id; it does not start at positions.
 *
 * Classifying tokens per grammar position, which the engine's tests check and nothing else uses
 * yet. gm__matcher_start_at(m, pos) puts a matcher at the single stack "pos over nothing": every
 * byte then steps as usual, and the stack's bottom plays the part of the root, so gm_can_end(m)
 * answers "a path has returned below pos here". Feed a token's bytes with gm_accept:
 *   - every byte accepted: accepted from any stack whose top is pos, whatever lies below (a
 *     path took all the bytes without leaving what pos starts);
 *   - a 0 with gm_can_end 0 at every point before it: refused, whatever lies below;
 *   - a 0 after a point where gm_can_end was 1: depends on what lies below (a path returned
 *     below with bytes left), and only the real stack can tell.
 * (Frames are counted from pos, so the depth limit of the real stack is not seen here.)
 * A trie walk could do this for a whole vocabulary with gm_accept and gm_rollback(m, 1) (given
 * a history of at least the longest token), every repeated state one cached transition. The
 * stacks of any matcher can be read with gm__stack_count/gm__stack_top and
 * the node functions, to find the positions a real state waits on.
 */
#ifndef GRAMMASK_ENGINE_PROGRAM_H
#define GRAMMASK_ENGINE_PROGRAM_H

#include "engine/engine.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum gm_op { GM_OP_SET = 0, GM_OP_CALL = 1, GM_OP_TAIL = 2, GM_OP_END = 3 } gm_op;

/* One element: what it does and its argument (see above). */
typedef struct gm_elem {
    uint32_t op;
    uint32_t arg;
} gm_elem;

/* Shortest-length value of what can never be matched (an empty byte set, a rule with no finite
 * string). Finite lengths saturate at GM_LEN_INF - 1. */
#define GM_LEN_INF UINT32_MAX

/* One rule. */
typedef struct gm_rule {
    uint32_t first_alt; /* index of its first alternative in alt_start */
    uint32_t nalts;     /* at least 1 */
    uint32_t name;      /* offset of its name in names (not NUL-terminated) */
    uint32_t name_len;  /* bytes of the name, in full */
    uint32_t offset;    /* byte offset of its definition in the grammar text ("(" or the
                           operator for a generated rule) */
    uint32_t min_len;   /* length of its shortest string, or GM_LEN_INF */
    uint32_t min_alt;   /* the alternative (0-based, of this rule) giving min_len */
    uint32_t nullable;  /* 1 when it matches the empty string */
} gm_rule;

struct gm_program {
    uint32_t nelems; /* positions */
    uint32_t nalts;
    uint32_t nrules;
    uint32_t nsets;
    uint32_t root;      /* index of the rule named "root" */
    uint32_t nclasses;  /* byte classes, 1 to 256 */
    uint32_t empty_set; /* index of the empty byte set ([]), or UINT32_MAX when there is none */
    const gm_elem *elems;
    const uint32_t *alt_start;
    const gm_rule *rules;
    const uint8_t (*sets)[32];
    /* For each position, the length of the shortest string from it to the end of its
     * alternative (GM_LEN_INF when there is none). */
    const uint32_t *suffix_len;
    /* For each position, the rule it belongs to. */
    const uint32_t *pos_rule;
    const char *names;
    uint8_t byte_class[256];
    uint8_t class_byte[256]; /* a representative byte of each class */
    size_t bytes;            /* the whole block, this record included */
};

/* The alternative (0-based, of its rule) that position pos belongs to. */
uint32_t gm__pos_alt(const gm_program *p, uint32_t pos);
/* The rule of position pos. */
static inline uint32_t gm__pos_rule(const gm_program *p, uint32_t pos) {
    return p->pos_rule[pos];
}
/* Bits set in a word, counted in parallel: the baseline instruction set has no population
 * count, and the compiler's builtin is then a library call. */
static inline int gm__bits(uint64_t w) {
    w = w - ((w >> 1) & 0x5555555555555555u);
    w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return (int)((w * 0x0101010101010101u) >> 56);
}

/* Whether byte b is in the set of the GM_OP_SET element at pos. */
static inline int gm__pos_takes(const gm_program *p, uint32_t pos, uint8_t b) {
    return (p->sets[p->elems[pos].arg][b >> 3] >> (b & 7)) & 1;
}

/* Stack nodes. A node is one frame: a position and the node below it (GM_NODE_BOTTOM under the
 * bottom frame). Nodes are shared between stacks and states and are never changed; their ids
 * stay valid until the family's cache is next flushed, which only gm_accept, gm_accept_bytes,
 * gm_forced, gm_shortest_end, gm_matcher_reset, gm_matcher_fork and gm__matcher_start_at can do. */
#define GM_NODE_BOTTOM 0u

/* Stacks in m's current state, not counting the one that is complete (gm_can_end tells). */
uint32_t gm__stack_count(const gm_matcher *m);
/* The top node of stack i (0 <= i < gm__stack_count). Its position is a GM_OP_SET element. */
uint32_t gm__stack_top(const gm_matcher *m, uint32_t i);
/* A node's position, and the node below it. */
uint32_t gm__node_pos(const gm_matcher *m, uint32_t node);
uint32_t gm__node_below(const gm_matcher *m, uint32_t node);
/* A node's frames from the bottom, itself included (the depth max_depth bounds). */
uint32_t gm__node_depth(const gm_matcher *m, uint32_t node);
/* The limits m's family was made with, for a layer that proves a step it does not take stays
 * within them. */
void gm__matcher_limits(const gm_matcher *m, uint32_t *max_depth, uint32_t *max_stacks,
                        uint32_t *work_bound);

/* Put m at the single stack "pos over nothing" with an empty history, live; pos must be a
 * GM_OP_SET element. Returns 0, or -1 when pos is not one. See the header comment for the use. */
int gm__matcher_start_at(gm_matcher *m, uint32_t pos);

/* The id of m's current state in its family's cache, and the cache's flush count: together
 * they name a state until the next flush, so a layer above can key its own caches on them. */
uint32_t gm__state_id(const gm_matcher *m);
uint64_t gm__cache_epoch(const gm_matcher *m);

/* Marks and walkers, for a layer that walks ahead of a matcher and steps back by its own units
 * (the token layer: a trie walk, and rollback by tokens). Every state they hold is carried over
 * a flush like a position, so a walk and a step back stay exact however often the cache is
 * flushed; what is held and does not leave room to go on is the cache limit.
 *
 * gm__matcher_new_marked is gm_matcher_new with a ring of `marks` marks (forks and copies take
 * them along; gm_matcher_reset and gm__matcher_start_at empty it). gm__mark saves m's state as
 * the newest mark, the oldest dropped when the ring is full (-1 on a matcher with no marks or no
 * state). gm__back_to_mark(m, k) puts m live at the k-th newest mark, drops it and the newer
 * ones and empties the byte history (-1, m unchanged, when k is 0 or more than gm__marks_len).
 *
 * gm__matcher_fork_walker makes a member of m's family at m's position with an empty history of
 * `history` bytes and no marks (NULL when memory runs out); gm__matcher_place puts a member of
 * the same family at src's position and status with an empty history (-1 when not of one
 * family). Releasing a walker is gm_matcher_free. */
gm_matcher *gm__matcher_new_marked(const gm_program *p, const gm_matcher_options *o, uint32_t marks,
                                   gm_error *err);
int gm__mark(gm_matcher *m);

int gm__back_to_mark(gm_matcher *m, uint32_t k);
uint32_t gm__marks_len(const gm_matcher *m);
gm_matcher *gm__matcher_fork_walker(const gm_matcher *m, uint32_t history);
int gm__matcher_place(gm_matcher *dst, const gm_matcher *src);

/* Sharing between families, for a layer that serves many matchers over one program (the token
 * layer's index: masks kept for every matcher, walks run in a few large caches).
 *
 * gm__state_key writes the canonical content of m's state into out (GM_STATE_KEY_MAX words):
 * whether the text may end, the number of stacks, then each stack as its length and its positions
 * from the top down, the stacks in lexicographic order. Two states of any caches over one program
 * have equal keys exactly when they are the same set of stacks, so they take every byte alike
 * under equal limits. Returns the key's length, or 0 when it does not fit (or m has no state).
 *
 * gm__matcher_import puts dst live at src's state, interned in dst's cache (a flush may happen),
 * with an empty history: 0, or -1 when the programs differ, dst's max_depth or max_stacks is
 * smaller than src's, src has no state, or the state does not fit in dst's cache.
 *
 * gm__matcher_new_lean is gm__matcher_new_marked for a matcher whose cache holds no scratch for
 * expansions (max(work_bound, max_depth) + max_stacks words, 280 KiB at the defaults: most of a
 * small cache): lender's scratch serves for the start, and any call that may expand or flush
 * (gm_accept, gm_accept_bytes, gm_forced, gm__matcher_import into it) runs
 * between gm__lend_scratch(m, lender) and gm__return_scratch(m); one that runs with nothing lent
 * (a fork a caller feeds) makes the family scratch of its own, once, as gm_matcher_new has it.
 * A lender is a matcher with scratch of its own, over the same program, with limits at least m's;
 * it must not be used while lent. gm__lend_scratch returns -1 (nothing lent) when it is not one. */
#define GM_STATE_KEY_MAX 1024u
/* Bytes of m's own record and rings, without its family's cache (gm_matcher_bytes adds it). */
size_t gm__matcher_record_bytes(const gm_matcher *m);
size_t gm__state_key(const gm_matcher *m, uint32_t *out);
int gm__matcher_import(gm_matcher *dst, const gm_matcher *src);
gm_matcher *gm__matcher_new_lean(const gm_program *p, const gm_matcher_options *o, uint32_t marks,
                                 gm_matcher *lender, gm_error *err);
int gm__lend_scratch(gm_matcher *m, const gm_matcher *lender);
void gm__return_scratch(gm_matcher *m);

/* gm__accept_known feeds bytes while their transitions are known, without expanding (so with no
 * scratch lent and no flush), and returns how many it took; *refused is 1 when it stopped at a
 * byte known to be refused, 0 when at one not known yet or at the end. Like gm_accept_bytes, it
 * takes nothing from a dead matcher.
 *
 * A family whose cache is too small moves to a larger one: gm__family_regrow carries every
 * state its members hold (positions, histories, marks, the start) into a new cache of
 * cache_bytes over the same program and limits, using lender's scratch, and points every member
 * at it; the old cache is released. State ids change, and the epoch moves on so that ids keyed
 * with it are not mistaken. Returns 0, or -1 with the family unchanged when cache_bytes is no
 * larger, memory runs out, the lender cannot lend, or the cache had scratch of its own from the
 * start (a cache of gm_matcher_new). gm__cache_grown_bytes is the bytes that move would add;
 * gm__cache_option_bytes the cache_bytes the family has now. */
size_t gm__accept_known(gm_matcher *m, const void *bytes, size_t n, int *refused);
int gm__family_regrow(gm_matcher *m, size_t cache_bytes, const gm_matcher *lender);
size_t gm__cache_grown_bytes(const gm_matcher *m, size_t cache_bytes);
size_t gm__cache_option_bytes(const gm_matcher *m);

#ifdef __cplusplus
}
#endif

#endif
