// What every matcher over one index shares: the masks of the states any of them met, kept by the
// state's canonical key (tokens/store.cpp), and the walkers whose large engine caches the masks
// are found in and whose scratch the matchers' small caches borrow (tokens/walkers.cpp). Both
// are bounded by limits fixed when the index is made, and both are safe across threads.
#ifndef GRAMMASK_TOKENS_SHARED_INTERNAL_H
#define GRAMMASK_TOKENS_SHARED_INTERNAL_H

#include "tokens/units_internal.h"
#include "engine/program_internal.h"

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

struct gm_token_index;

namespace gm_tok {

// The store's locks: a lookup takes one shard's lock shared and an insert takes it alone, so
// 8-16 threads filling at once seldom wait for each other, and an emptied shard costs a
// sixteenth of the store.
constexpr uint32_t STORE_SHARDS = 16;
// Words of a store key: the three engine limits that decide a walk, then the state's key.
constexpr size_t KEY_WORDS = 3 + GM_STATE_KEY_MAX;

// A kept mask: its key and mask words follow the record, in one block.
struct StoreEntry {
    uint64_t hash;
    uint32_t klen;
    int32_t count;
    size_t bytes;
    const uint32_t *key() const { return reinterpret_cast<const uint32_t *>(this + 1); }
    uint32_t *mask() { return reinterpret_cast<uint32_t *>(this + 1) + klen; }
};

// Bytes of a cache line on the processors a server runs on (x86-64, most Arm cores).
constexpr size_t CACHE_LINE = 64;

struct StoreShard {
    std::shared_mutex lock;
    StoreEntry **slots = nullptr; // cap entries, a power of two; null is empty
    uint32_t cap = 0, n = 0;
    size_t bytes = 0; // of its entries and slots, counted in the index's account too
    // A line's worth after the fields, whatever the index's alignment (malloc's), so that no cache
    // line holds two shards' locks: a reader taking one shard's lock does not pull the line away
    // from the threads in the next.
    char pad[CACHE_LINE];
};

// A key and its hash, made once per fill.
struct StoreKey {
    uint32_t words[KEY_WORDS];
    size_t len = 0; // 0: the state is too large to be kept
    uint64_t hash = 0;
};

// The key of m's byte matcher state under its limits; len 0 when it does not fit.
void store_key(const gm_matcher *bytes, const gm_matcher_options &limits, StoreKey &k);
// The mask kept under k copied into mask (nwords words): its count, or -1 when none is kept.
long store_find(const gm_token_index *ix, const StoreKey &k, uint32_t *mask);
// Keep mask under k, emptying the key's shard first when it would pass its share of the
// store's limit; a mask the index's account has no room for is not kept.
void store_put(const gm_token_index *ix, const StoreKey &k, const uint32_t *mask, long count);
void store_free(gm_token_index *ix);

// Walkers, one per thread filling at once, made as needed. Past this many, fillers wait for one
// to be released: a serving machine's filling threads, with room to spare.
constexpr uint32_t WALKERS_MAX = 64;

// A large engine cache over the index's program under one set of limits: `base` holds the state
// a mask is found for (imported from the matcher's own cache), `walk` walks the trie from it, and
// `memo` remembers the unit forms of the states met.
struct Walker {
    gm_matcher_options opt;
    gm_matcher *base;
    gm_matcher *walk;
    UnitMemo *memo;
    size_t bytes;
    Walker *next;
    bool busy;
};

struct WalkerPool {
    std::mutex lock;
    std::condition_variable freed;
    Walker *list = nullptr;
    uint32_t count = 0;
};

// A walker for the limits of o (max_depth, max_stacks, work_bound), made when none is free,
// waiting for one when WALKERS_MAX are busy or the index's account has no room; NULL when none
// can be had (memory, or no room and none to wait for).
Walker *walker_acquire(const gm_token_index *ix, const gm_matcher_options &o);
void walker_release(const gm_token_index *ix, Walker *w);
void walkers_free(gm_token_index *ix);

// Reserve n bytes of ix's account; false when that would pass max_bytes.
bool account_take(const gm_token_index *ix, size_t n);
void account_give(const gm_token_index *ix, size_t n);

} // namespace gm_tok

#endif
