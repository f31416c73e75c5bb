// Internal records of the mask layer: the index, the token matcher and its family's cache.
#ifndef GRAMMASK_TOKENS_MASK_INTERNAL_H
#define GRAMMASK_TOKENS_MASK_INTERNAL_H

#include "tokens/internal.h"
#include "tokens/tokens.h"
#include "engine/program.h"

#include <atomic>
#include <mutex>

namespace gm_tok {

// A token history entry for an accepted end-of-text token (it spells no bytes).
constexpr uint32_t EOS_MARK = 0xffffffffu;
// Forced bytes looked at for jump-forward: a few of the longest tokens.
constexpr size_t FORCED_MAX = 4096;

// Loop classes kept per index, and the boundary nodes each may list. A state that stays itself
// over a class of bytes C (the content loop of a string, say) has every token of C* allowed; only
// the subtrees leaving C are walked. The C* tokens and the boundary of the trie are found once per
// class and index, and take a mask and the boundary list: for the JSON string class over o200k,
// 25 KB and 1,315 nodes. The nodes whose byte is outside C are found from the vocabulary's nodes
// by byte; when they are many (C is small) one pass over the trie finds them instead. Grammars have
// a handful of such classes (string content, digits, whitespace); a class past the eighth is walked
// the plain way.
constexpr int LOOP_CLASSES = 8;
constexpr uint32_t LOOP_BOUNDARY_MAX = 16384;
// Below this many bytes in C the plain walk costs no more.
constexpr int LOOP_MIN_BYTES = 32;

struct LoopClass {
    // 0 free, 1 ready, 2 its boundary did not fit; set once, under the index's lock, with the
    // fields below written before it (release), so readers take no lock.
    std::atomic<int> ready;
    uint8_t set[32];
    long count;                    // tokens in mask
    uint32_t *mask;                // nwords + 1 (a spare): the tokens all of whose bytes are in set
    uint32_t *boundary, nboundary; // nodes leaving set under a prefix inside it
};

struct CacheKey {
    uint32_t state;
    uint64_t epoch;
};

// What a matcher and its forks share: masks by the byte matcher's interned state. Full, or
// outdated by a flush of the engine's cache, it is emptied and refilled.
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
    // Bytes taken by the index and the caches of its families.
    mutable std::atomic<size_t> used;
    // Loop classes, filled as states need them (see LoopClass).
    mutable std::mutex loop_lock;
    mutable gm_tok::LoopClass loops[gm_tok::LOOP_CLASSES];
    // For computing loop classes, under loop_lock: a bit per trie node.
    mutable uint64_t *node_bits;
};

struct gm_token_matcher {
    const gm_token_index *ix;
    gm_tok::Family *fam;
    gm_matcher *bytes;  // the text so far, with a mark at each of the last cap + 1 tokens' starts
    gm_matcher *walker; // the trie walk's matcher, in bytes' family: placed at bytes, rolled back
    uint32_t *lens;     // ring of the last cap tokens' byte counts (EOS_MARK for end of text)
    uint32_t cap, head, ntok;
    int finished;
    int status; // GM_LIVE, the limit the start reached, or GM_DEAD_CACHE from a fill
};

#endif
