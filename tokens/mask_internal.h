// Internal records of the mask layer: the index, the token matcher and its family's cache.
#ifndef GRAMMASK_TOKENS_MASK_INTERNAL_H
#define GRAMMASK_TOKENS_MASK_INTERNAL_H

#include "tokens/tokens_internal.h"
#include "tokens/units_internal.h"
#include "tokens/shared_internal.h"
#include "tokens/tokens.h"
#include "engine/program_internal.h"

#include <atomic>

namespace gm_tok {

// A token history entry for an accepted end-of-text token (it spells no bytes).
constexpr uint32_t EOS_MARK = 0xffffffffu;
// Forced bytes looked at for jump-forward: a few of the longest tokens.
constexpr size_t FORCED_MAX = 4096;

struct CacheKey {
    uint32_t state;
    uint64_t epoch;
};

// What a matcher and its forks share: masks by the byte matcher's interned state (off by default:
// the index's store serves), and the account of their memory. Full, or outdated by a flush of
// the engine's cache, the cache is emptied and refilled.
struct Family {
    const gm_token_index *ix;
    int refs;
    size_t bytes; // counted in ix->used
    uint32_t slots, used, tmask;
    uint64_t epoch;
    uint32_t *masks; // slots * nwords
    int32_t *counts;
    CacheKey *keys;
    uint32_t *table; // tmask + 1 entries: a slot, or NO_TOKEN
};

// What a walk returns when it reached the engine's cache limit (or, were it ever to happen, a
// rollback past the walker's history): the mask is then no answer.
constexpr long WALK_FAILED = -1;

// Walk trie nodes [lo, hi) (a node and its subtree, or the whole trie) from w's state, which
// stands for the prefix of node lo; set the bits of the tokens accepted, return their number, or
// WALK_FAILED.
long walk_range(gm_matcher *w, const gm_vocab *v, uint32_t lo, uint32_t hi, uint32_t *mask);

} // namespace gm_tok

struct gm_token_index {
    const gm_program *program;
    const gm_vocab *vocab;
    uint32_t nwords;
    size_t max_bytes;
    size_t shared_bytes;     // the mask store's limit
    size_t walk_cache_bytes; // each walker's engine cache
    // Bytes taken by the index, its store and walkers, and the matchers over it: changed by every
    // mask kept, so it has cache lines of its own, apart from the fields above that every fill
    // reads and from the store's first shard.
    char pad_before_used[gm_tok::CACHE_LINE];
    mutable std::atomic<size_t> used;
    char pad_after_used[gm_tok::CACHE_LINE];
    mutable gm_tok::StoreShard shards[gm_tok::STORE_SHARDS];
    mutable gm_tok::WalkerPool walkers;
};

struct gm_token_matcher {
    const gm_token_index *ix;
    gm_tok::Family *fam;
    gm_matcher *bytes;  // the text so far, with a mark at each of the last cap + 1 tokens' starts
    gm_matcher *walker; // in bytes' family, for the forced bytes: placed at bytes, rolled back
    gm_matcher_options limits; // the byte matcher's, for the walkers and the store's keys
    uint32_t *lens; // ring of the last cap tokens' byte counts (EOS_MARK for end of text)
    uint32_t cap, head, ntok;
    // The own cache's flush count when last seen, and the tokens taken since it last changed
    // (THRASH_TOKENS in mask.cpp).
    uint64_t epoch;
    uint32_t since_flush;
    int finished;
    int status; // GM_LIVE, the limit the start reached, or GM_DEAD_CACHE from a fill
    // The last mask found through a unit table's run (units_internal.h), for the states of the
    // run the tokens since lead to: the run's table (NULL: none), the units left of it, the mask
    // with its count, and whether the text could end there.
    gm_tok::UnitRun run;
    uint32_t *run_mask; // nwords
    long run_count;
    int run_end;
};

#endif
