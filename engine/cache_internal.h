// The matcher's records: a family's transition cache (interned stack nodes and states with their
// transition rows, in two halves so a flush can carry the live states over) and the matcher
// itself. Internal to engine/.
#pragma once

#include "engine/program_internal.h"

#include <cstdint>

namespace gm {

// One frame of a parse stack: a position over the node below. Hash-consed, so two stacks are
// equal exactly when their top nodes are; never changed once made, except `mark`, which says
// which expansion last visited it (and, during a flush, where it moved).
struct node {
    uint32_t pos;
    uint32_t below;
    uint32_t depth; // frames from the bottom, this one included
    uint32_t mark;
};
static_assert(sizeof(node) == 16, "nodes are 16 bytes");

// An interned state: a sorted set of stack tops and whether the text may end, with its
// admissible bytes worked out once. Its transition row is trans[id * nclasses ...].
struct state {
    uint32_t first; // of its tops in members
    uint32_t count;
    uint32_t hash;
    uint32_t fwd; // during a flush: its id in the new half, or NONE
    uint16_t end;
    uint16_t nbytes;
    uint8_t mask[32];
};
static_assert(sizeof(state) == 52, "states are 52 bytes");

// A row entry: not known yet, refused, or the next state's id plus TRANS_NEXT.
constexpr uint32_t TRANS_UNKNOWN = 0, TRANS_REFUSED = 1, TRANS_NEXT = 2;
constexpr uint32_t NONE = UINT32_MAX;

// One half of the cache. The hash tables start small and double in place, up to their
// reserved size, so a new matcher touches little memory.
struct space {
    node *nodes;
    uint32_t nnodes, max_nodes;
    uint32_t *node_slots; // node id + 1, 0 empty
    uint32_t node_cap, node_cap_max;
    state *states;
    uint32_t nstates, max_states;
    uint32_t *state_slots; // state id + 1, 0 empty
    uint32_t state_cap, state_cap_max;
    uint32_t *members;
    uint32_t nmembers, max_members;
    uint32_t *trans;
};

// Outcome of an expansion or step.
enum result { OK = 0, REFUSED, FULL, DEPTH, STACKS, WORK };

struct cache {
    const gm_program *prog;
    gm_matcher_options opt;
    uint32_t ncls;
    space half[2];
    space *cur;
    uint32_t stamp; // of the expansion under way; node marks equal to it are visited
    uint64_t epoch; // flushes so far
    uint32_t start; // the state at the start of the text
    uint32_t pin;   // a walk's state that a flush must carry over (gm_forced), or NONE
    // Scratch of an expansion, a flush and an import: in the cache's block, or, for a cache made
    // without (cache_new's own_scratch false), lent by another cache over the same program with
    // limits as large for the length of a call (gm__lend_scratch), null otherwise; such a cache
    // that must expand with nothing lent (a fork fed bytes by its caller) makes its own, once.
    uint32_t *work;    // the expansion's pending nodes: work_cap of them
    uint32_t *out;     // the expansion's stack tops, max_stacks of them
    uint32_t *path;    // gm_shortest_end's return positions, nrules + 1 of them, always its own
    uint32_t work_cap; // max(work_bound, max_depth) + 2
    bool own_scratch;
    uint32_t *made_scratch; // the scratch made later, released with the cache
    gm_matcher *family;     // every matcher over this cache, linked through next
    uint32_t refs;
    size_t bytes;
};

// Make a cache for p with options o in one block, its scratch included when own_scratch is set:
// nullptr when memory runs out.
cache *cache_new(const gm_program *p, const gm_matcher_options &o, bool own_scratch);
// The bytes cache_new takes for the same arguments.
size_t cache_size(const gm_program *p, const gm_matcher_options &o, bool own_scratch);
void cache_free(cache *c);
// The state at the stack tops of a fresh expansion from the root, or from the single stack at
// pos over nothing (pos != NONE). A flush may happen; roots are carried over.
result cache_begin(cache &c, uint32_t pos, uint32_t *out);
// The state after byte b from the state held at *root (a root the flush carries over, and
// rewrites), through the row when known, by expansion otherwise.
result cache_step(cache &c, uint32_t *root, uint8_t b, uint32_t *next);
// Intern in dst the state `id` of src (another cache over the same program, with limits no larger
// than dst's), flushing dst when full as an expansion does: OK with its id in *out, or FULL.
result cache_import(cache &dst, const cache &src, uint32_t id, uint32_t *out);

// Whether `from` can lend c its scratch: over the same program, with scratch of its own as large.
inline bool can_lend(const cache &c, const cache &from) {
    return from.own_scratch && from.prog == c.prog && from.work_cap >= c.work_cap &&
           from.opt.max_stacks >= c.opt.max_stacks;
}
// A cache with scratch of its own keeps it.
inline void lend_scratch(cache &c, const cache &from) {
    if (c.own_scratch) return;
    c.work = from.work;
    c.out = from.out;
}
inline void return_scratch(cache &c) {
    if (!c.own_scratch) c.work = c.out = nullptr;
}

} // namespace gm

struct gm_matcher {
    gm::cache *c;
    gm_matcher *next; // in the family
    gm_matcher *prev;
    uint32_t state;
    int status;
    uint32_t hcap;  // ring entries: the history option
    uint32_t hhead; // where the next entry goes
    uint32_t hlen;  // entries in use
    uint32_t *ring; // the states before each of the last hlen bytes, in the same block
    // Marks: states saved by a layer above at points of its own (the token layer's token
    // boundaries), a ring like the history and carried over a flush like it.
    uint32_t mcap, mhead, mlen;
    uint32_t *marks; // in the same block, after the ring
    // A walker (gm__matcher_fork_walker): its ring is a walk's way back and survives every flush.
    bool walker;
};
