// The index's mask store: the mask of every state any matcher over the index met, kept by the
// state's canonical key (its stacks by content, with the limits that decide a walk), so that what
// one request learns serves all. A key is compared in full, never by its hash alone; a shard
// that is full is emptied and refilled, and a mask that is not kept is walked again: the store
// changes no answer.
#include "tokens/mask_internal.h"

#include <cstring>
#include <mutex>

namespace gm_tok {
namespace {

// A shard's first table, doubled in place while at most half full.
constexpr uint32_t FIRST_SLOTS = 64;

uint64_t hash_words(const uint32_t *w, size_t n) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    for (size_t i = 0; i < n; i++) {
        h ^= w[i];
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

StoreShard &shard_of(const gm_token_index *ix, uint64_t hash) {
    return ix->shards[(hash >> 60) % STORE_SHARDS];
}

// The slot holding k, or the empty one where it would go.
uint32_t probe(const StoreShard &s, const StoreKey &k) {
    for (uint32_t h = static_cast<uint32_t>(k.hash) & (s.cap - 1);; h = (h + 1) & (s.cap - 1)) {
        const StoreEntry *e = s.slots[h];
        if (!e ||
            (e->hash == k.hash && e->klen == k.len && memcmp(e->key(), k.words, k.len * 4) == 0))
            return h;
    }
}

void empty_shard(const gm_token_index *ix, StoreShard &s) {
    for (uint32_t i = 0; i < s.cap; i++) gr__mem_release(s.slots[i]);
    gr__mem_release(s.slots);
    account_give(ix, s.bytes);
    s.slots = nullptr;
    s.cap = s.n = 0;
    s.bytes = 0;
}

// A table of cap slots holding s's entries; false when memory or the account runs out.
bool resize(const gm_token_index *ix, StoreShard &s, uint32_t cap) {
    if (!account_take(ix, cap * sizeof(StoreEntry *))) return false;
    auto **slots = static_cast<StoreEntry **>(gr__mem_zalloc(cap, sizeof(StoreEntry *)));
    if (!slots) {
        account_give(ix, cap * sizeof(StoreEntry *));
        return false;
    }
    for (uint32_t i = 0; i < s.cap; i++) {
        StoreEntry *e = s.slots[i];
        if (!e) continue;
        uint32_t h = static_cast<uint32_t>(e->hash) & (cap - 1);
        while (slots[h]) h = (h + 1) & (cap - 1);
        slots[h] = e;
    }
    gr__mem_release(s.slots);
    account_give(ix, s.cap * sizeof(StoreEntry *));
    s.bytes += (size_t{cap} - s.cap) * sizeof(StoreEntry *);
    s.slots = slots;
    s.cap = cap;
    return true;
}

} // namespace

void store_key(const gm_matcher *bytes, const gm_matcher_options &limits, StoreKey &k) {
    k.words[0] = limits.max_depth;
    k.words[1] = limits.max_stacks;
    k.words[2] = limits.work_bound;
    const size_t n = gm__state_key(bytes, k.words + 3);
    k.len = n ? n + 3 : 0;
    k.hash = n ? hash_words(k.words, k.len) : 0;
}

long store_find(const gm_token_index *ix, const StoreKey &k, uint32_t *mask) {
    if (!k.len) return -1;
    StoreShard &s = shard_of(ix, k.hash);
    std::shared_lock<std::shared_mutex> hold(s.lock);
    if (!s.cap) return -1;
    StoreEntry *e = s.slots[probe(s, k)];
    if (!e) return -1;
    memcpy(mask, e->mask(), ix->nwords * 4ull);
    return e->count;
}

void store_put(const gm_token_index *ix, const StoreKey &k, const uint32_t *mask, long count) {
    const size_t bytes = sizeof(StoreEntry) + (k.len + ix->nwords) * 4;
    const size_t share = ix->shared_bytes / STORE_SHARDS;
    if (!k.len || bytes + FIRST_SLOTS * sizeof(StoreEntry *) > share) return;
    StoreShard &s = shard_of(ix, k.hash);
    std::unique_lock<std::shared_mutex> hold(s.lock);
    if (s.cap && s.slots[probe(s, k)]) return; // another thread kept it first
    // Full: emptied whole, as a family's cache is, rather than tracking which entry is oldest.
    const bool grow = s.cap == 0 || uint64_t{s.n + 1} * 2 > s.cap;
    const size_t want = bytes + (grow ? (s.cap ? s.cap : FIRST_SLOTS) * sizeof(StoreEntry *) : 0);
    if (s.bytes + want > share) empty_shard(ix, s);
    if ((s.cap == 0 || uint64_t{s.n + 1} * 2 > s.cap) &&
        !resize(ix, s, s.cap ? s.cap * 2 : FIRST_SLOTS))
        return;
    if (!account_take(ix, bytes)) return;
    auto *e = static_cast<StoreEntry *>(gr__mem_alloc(bytes));
    if (!e) {
        account_give(ix, bytes);
        return;
    }
    e->hash = k.hash;
    e->klen = static_cast<uint32_t>(k.len);
    e->count = static_cast<int32_t>(count);
    e->bytes = bytes;
    memcpy(const_cast<uint32_t *>(e->key()), k.words, k.len * 4);
    memcpy(e->mask(), mask, ix->nwords * 4ull);
    s.slots[probe(s, k)] = e;
    s.n++;
    s.bytes += bytes;
}

void store_free(gm_token_index *ix) {
    for (StoreShard &s : ix->shards) empty_shard(ix, s);
}

} // namespace gm_tok
