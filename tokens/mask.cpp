// Token masks: the index joining a program and a vocabulary, the token matcher over it, and the
// mask of a state: kept in the index's store under the state's canonical key (store.cpp), so that
// a state any matcher met costs one copy; else found in one of the index's walkers (walkers.cpp),
// from the state's unit table where it has one (units.cpp), else by the trie walked in
// depth-first order through the engine (a refused prefix skips its subtree). A family may keep a
// cache of its own under the state's interned id besides.
#include "tokens/mask_internal.h"

#include <new>

using namespace gm_tok;

namespace {

// The matcher's own engine cache to start with: its position and the states of its token history
// (a mark per token, states shared among them as the engine interns them) with their transitions,
// carried over each flush. The walks run in the index's walkers, so it needs none of a walk's
// states; 32 KiB holds the marks of a small grammar, keeping a matcher's own memory under 64 KiB,
// and a cache that cannot hold them moves to one twice as large (grow_cache), up to the walkers'.
constexpr size_t OWN_CACHE = size_t{32} << 10;
// A cache that flushes again within this many tokens of its last flush (the default rollback
// reach) spends much of its time expanding the history's states anew: it grows, though it could
// go on. Measured on a large schema, growing at 8 tokens made accepts 1.4 times slower than
// before the cache was small; at 64 they are faster than with a fixed 1 MiB cache.
constexpr uint32_t THRASH_TOKENS = 64;

void family_release(Family *f) {
    if (!f || --f->refs > 0) return;
    account_give(f->ix, f->bytes);
    gr__mem_release(f->masks);
    gr__mem_release(f->counts);
    gr__mem_release(f->keys);
    gr__mem_release(f->table);
    gr__mem_release(f);
}

// A family's cache: `slots` masks with a table of at least twice as many entries (a power of two).
Family *family_new(const gm_token_index *ix, size_t cache_bytes, gm_error *err) {
    size_t slots = cache_bytes / (ix->nwords * 4 + sizeof(CacheKey) + sizeof(int32_t) + 4 * 4);
    if (slots > (1u << 20)) slots = 1u << 20;
    uint32_t tsize = 1;
    while (tsize < 2 * slots) tsize *= 2;
    size_t bytes = sizeof(Family) + slots * (ix->nwords * 4 + sizeof(CacheKey) + 4) +
                   (slots ? tsize * 4ull : 0);
    if (!account_take(ix, bytes)) {
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0,
                      "the index's memory limit leaves no room for the cache");
        return nullptr;
    }
    auto *f = static_cast<Family *>(gr__mem_zalloc(1, sizeof(Family)));
    if (!f) {
        account_give(ix, bytes);
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    f->ix = ix;
    f->refs = 1;
    f->bytes = bytes;
    f->slots = static_cast<uint32_t>(slots);
    bool ok = true;
    if (slots) {
        f->tmask = tsize - 1;
        f->masks = static_cast<uint32_t *>(gr__mem_alloc(slots * ix->nwords * 4));
        f->counts = static_cast<int32_t *>(gr__mem_alloc(slots * 4));
        f->keys = static_cast<CacheKey *>(gr__mem_alloc(slots * sizeof(CacheKey)));
        f->table = static_cast<uint32_t *>(gr__mem_alloc(tsize * 4ull));
        ok = f->masks && f->counts && f->keys && f->table;
        if (f->table) memset(f->table, 0xff, tsize * 4ull);
    }
    if (!ok) {
        family_release(f);
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    return f;
}

uint32_t hash_key(uint32_t state, uint64_t epoch) {
    uint64_t h = (static_cast<uint64_t>(state) << 32 ^ epoch) * 0x9e3779b97f4a7c15ull;
    return static_cast<uint32_t>(h >> 32);
}

// The cached slot of (state, epoch), or NO_TOKEN.
uint32_t cache_find(const Family *f, uint32_t state, uint64_t epoch) {
    if (!f->slots || epoch != f->epoch) return NO_TOKEN;
    for (uint32_t h = hash_key(state, epoch) & f->tmask;; h = (h + 1) & f->tmask) {
        uint32_t s = f->table[h];
        if (s == NO_TOKEN) return NO_TOKEN;
        if (f->keys[s].state == state) return s;
    }
}

// A slot for (state, epoch), emptying the cache first when it is full or the engine's cache was
// flushed (the old ids then name other states).
uint32_t cache_insert(Family *f, uint32_t state, uint64_t epoch) {
    if (!f->slots) return NO_TOKEN;
    if (f->used == f->slots || epoch != f->epoch) {
        memset(f->table, 0xff, (f->tmask + 1ull) * 4);
        f->used = 0;
        f->epoch = epoch;
    }
    uint32_t s = f->used++;
    f->keys[s] = CacheKey{state, epoch};
    uint32_t h = hash_key(state, epoch) & f->tmask;
    while (f->table[h] != NO_TOKEN) h = (h + 1) & f->tmask;
    f->table[h] = s;
    return s;
}

// Keep a mask in the family's own cache, when it has one. A walk in a walker leaves the byte
// matcher's cache as it was, so (state, epoch) still names the state.
void remember_mask(Family *f, uint32_t state, uint64_t epoch, const uint32_t *mask, long count) {
    uint32_t s = cache_insert(f, state, epoch);
    if (s == NO_TOKEN) return;
    const size_t nw = f->ix->nwords;
    memcpy(f->masks + static_cast<size_t>(s) * nw, mask, nw * 4);
    f->counts[s] = static_cast<int32_t>(count);
}

} // namespace

namespace gm_tok {

// The trie walk: each node's byte is offered once its parent's prefix is accepted; a refused byte
// (or one that reaches a limit other than the cache's, as it would with any cache) skips the
// node's subtree. w ends where it started. Its history must hold the longest token.
long walk_range(gm_matcher *w, const gm_vocab *v, uint32_t lo, uint32_t hi, uint32_t *mask) {
    const TrieNode *t = v->trie;
    uint32_t base = lo < hi ? t[lo].depth - 1u : 0, depth = base, i = lo;
    long count = 0;
    while (i < hi) {
        const TrieNode &nd = t[i];
        uint32_t want = nd.depth - 1u;
        if (want < depth) {
            if (gm_rollback(w, depth - want) != 0) return WALK_FAILED;
            depth = want;
        }
        int r = gm_accept(w, nd.byte);
        if (r == 1) {
            depth++;
            count += mark_tokens(v, nd, mask);
            i++;
        } else {
            // A full cache is no answer about the token: the whole mask is then the limit.
            if (r < 0 && (gm_status(w) == GM_DEAD_CACHE || gm_rollback(w, 0) != 0))
                return WALK_FAILED;
            i = nd.next;
        }
    }
    if (depth > base && gm_rollback(w, depth - base) != 0) return WALK_FAILED;
    return count;
}

} // namespace gm_tok

extern "C" {

void gm_token_index_options_init(gm_token_index_options *o) {
    if (!o) return;
    // 10,000 matchers over the largest schemas of the corpus count about 160 KB each (their own
    // caches grown to hold a few tokens' states, and a mask): 2 GiB holds them with the store
    // and walkers. On 32-bit, half of that: the address space is 4 GiB.
    o->max_bytes = sizeof(void *) >= 8 ? static_cast<size_t>(uint64_t{2} << 30) : size_t{1} << 30;
    o->shared_bytes = size_t{256} << 20;
    o->walk_cache_bytes = size_t{4} << 20;
}

gm_token_index *gm_token_index_new(const gm_program *p, const gm_vocab *v,
                                   const gm_token_index_options *o, gm_error *err) {
    if (!p || !v) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "null program or vocabulary");
        return nullptr;
    }
    gm_token_index_options opt;
    if (o)
        opt = *o;
    else
        gm_token_index_options_init(&opt);
    size_t nw = (v->size + 31) / 32;
    size_t bytes = sizeof(gm_token_index);
    if (opt.walk_cache_bytes < (size_t{4} << 10) || uint64_t{opt.walk_cache_bytes} >> 40) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "walk_cache_bytes out of range (4 KiB to 1 TiB)");
        return nullptr;
    }
    if (bytes > opt.max_bytes) {
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0, "the index's memory limit is too small");
        return nullptr;
    }
    void *mem = gr__mem_alloc(sizeof(gm_token_index));
    if (!mem) {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    auto *ix = new (mem) gm_token_index();
    ix->program = p;
    ix->vocab = v;
    ix->nwords = static_cast<uint32_t>(nw);
    ix->max_bytes = opt.max_bytes;
    ix->shared_bytes = opt.shared_bytes;
    ix->walk_cache_bytes = opt.walk_cache_bytes;
    ix->used.store(bytes);
    return ix;
}

void gm_token_index_free(gm_token_index *ix) {
    if (!ix) return;
    store_free(ix);
    walkers_free(ix);
    ix->~gm_token_index();
    gr__mem_release(ix);
}

size_t gm_token_mask_words(const gm_token_index *ix) {
    return ix ? ix->nwords : 0;
}

size_t gm_token_index_bytes(const gm_token_index *ix) {
    return ix ? ix->used.load(std::memory_order_relaxed) : 0;
}

void gm_token_matcher_options_init(gm_token_matcher_options *o) {
    if (!o) return;
    gm_matcher_options_init(&o->matcher);
    o->matcher.cache_bytes = OWN_CACHE;
    o->rollback_tokens = 64;
    o->cache_bytes = 0;
}

// The largest own cache a matcher grows to: the walkers', in which the masks were found, so a
// token a mask allowed fits in it as the walk did (with only the token's start held, see
// take_bytes); a matcher asked to start larger keeps that.
static size_t grow_limit(const gm_token_index *ix, size_t start) {
    return start > ix->walk_cache_bytes ? start : ix->walk_cache_bytes;
}

static size_t next_size(const gm_token_index *ix, size_t now) {
    const size_t limit = grow_limit(ix, now);
    return now > limit / 2 ? limit : now * 2;
}

// Move m's family to an own cache twice as large (at most grow_limit), the growth counted in the
// index's account; false when it is at the limit already, the account has no room, or memory
// runs out. lender is a walker's matcher with scratch.
static bool grow_cache(gm_token_matcher *m, const gm_matcher *lender) {
    const size_t now = gm__cache_option_bytes(m->bytes);
    if (now >= grow_limit(m->ix, m->limits.cache_bytes)) return false;
    const size_t next = next_size(m->ix, now);
    const size_t more = gm__cache_grown_bytes(m->bytes, next);
    if (!account_take(m->ix, more)) return false;
    if (gm__family_regrow(m->bytes, next, lender) != 0) {
        account_give(m->ix, more);
        return false;
    }
    m->fam->bytes += more;
    return true;
}

// The walker's history: the longest token for the trie walk, and past it what a unit table's
// chain of successors feeds (units.cpp: up to UNIT_COST_MAX units and a form read byte by byte).
static uint32_t walker_history(const gm_vocab *v) {
    return v->max_len + UNIT_COST_MAX;
}

static void matcher_release(gm_token_matcher *m) {
    if (!m) return;
    gm_matcher_free(m->walker);
    gm_matcher_free(m->bytes);
    gr__mem_release(m->lens);
    gr__mem_release(m->run_mask);
    family_release(m->fam);
    gr__mem_release(m);
}

gm_token_matcher *gm_token_matcher_new(const gm_token_index *ix, const gm_token_matcher_options *o,
                                       gm_error *err) {
    if (!ix) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "null index");
        return nullptr;
    }
    gm_token_matcher_options opt;
    if (o)
        opt = *o;
    else
        gm_token_matcher_options_init(&opt);
    if (opt.rollback_tokens < 1) opt.rollback_tokens = 1;
    if (opt.rollback_tokens > (1u << 20)) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "rollback_tokens above 1048576");
        return nullptr;
    }
    const gm_vocab *v = ix->vocab;
    // The byte matcher keeps no byte history: the token history is its marks, one state per
    // token boundary, and the walks run in the index's walkers.
    opt.matcher.history = 0;

    auto *m = static_cast<gm_token_matcher *>(gr__mem_zalloc(1, sizeof(gm_token_matcher)));
    if (!m) {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    m->ix = ix;
    m->cap = opt.rollback_tokens;
    m->limits = opt.matcher;
    m->fam = family_new(ix, opt.cache_bytes, err);
    if (!m->fam) {
        gr__mem_release(m);
        return nullptr;
    }
    m->lens = static_cast<uint32_t *>(gr__mem_alloc(m->cap * sizeof(uint32_t)));
    m->run_mask = static_cast<uint32_t *>(gr__mem_alloc(ix->nwords * 4ull));
    if (!m->lens || !m->run_mask) {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        matcher_release(m);
        return nullptr;
    }
    // The start is expanded on a walker's scratch; the matcher's own cache has none.
    Walker *w = walker_acquire(ix, opt.matcher);
    if (!w) {
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0,
                      "the index's memory limit leaves no room for a walker");
        matcher_release(m);
        return nullptr;
    }
    // One mark more than the tokens to roll back: a token being taken marks where it began. A
    // start too large for the cache is tried again in one twice as large, up to the walkers'.
    for (;;) {
        m->bytes = gm__matcher_new_lean(ix->program, &opt.matcher, m->cap + 1, w->base, err);
        if (!m->bytes || gm_status(m->bytes) != GM_DEAD_CACHE ||
            opt.matcher.cache_bytes >= grow_limit(ix, opt.matcher.cache_bytes))
            break;
        gm_matcher_free(m->bytes);
        m->bytes = nullptr;
        opt.matcher.cache_bytes = next_size(ix, opt.matcher.cache_bytes);
    }
    walker_release(ix, w);
    if (!m->bytes) {
        matcher_release(m);
        return nullptr;
    }
    m->walker = gm__matcher_fork_walker(m->bytes, walker_history(v));
    if (!m->walker) {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        matcher_release(m);
        return nullptr;
    }
    // The matcher's own engine cache and records count against the index's limit.
    const size_t own = gm_matcher_bytes(m->bytes) + gm__matcher_record_bytes(m->walker) +
                       sizeof(gm_token_matcher) + m->cap * sizeof(uint32_t) + ix->nwords * 4ull;
    if (!account_take(ix, own)) {
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0,
                      "the index's memory limit leaves no room for the matcher");
        matcher_release(m);
        return nullptr;
    }
    m->fam->bytes += own;
    // The first flush only starts the count.
    m->since_flush = THRASH_TOKENS;
    m->status = gm_status(m->bytes);
    return m;
}

gm_token_matcher *gm_token_matcher_fork(const gm_token_matcher *src) {
    if (!src) return nullptr;
    auto *m = static_cast<gm_token_matcher *>(gr__mem_zalloc(1, sizeof(gm_token_matcher)));
    if (!m) return nullptr;
    *m = *src;
    m->fam->refs++;
    m->walker = nullptr;
    m->run.table = nullptr;
    m->lens = static_cast<uint32_t *>(gr__mem_alloc(m->cap * sizeof(uint32_t)));
    m->run_mask = static_cast<uint32_t *>(gr__mem_alloc(m->ix->nwords * 4ull));
    m->bytes = m->lens && m->run_mask ? gm_matcher_fork(src->bytes) : nullptr;
    if (m->bytes) m->walker = gm__matcher_fork_walker(m->bytes, walker_history(m->ix->vocab));
    if (!m->walker) {
        matcher_release(m);
        return nullptr;
    }
    memcpy(m->lens, src->lens, m->cap * sizeof(uint32_t));
    return m;
}

void gm_token_matcher_free(gm_token_matcher *m) {
    matcher_release(m);
}

void gm_token_matcher_reset(gm_token_matcher *m) {
    if (!m) return;
    gm_matcher_reset(m->bytes);
    m->run.table = nullptr;
    m->ntok = 0;
    m->head = 0;
    m->finished = 0;
    m->since_flush = THRASH_TOKENS;
    m->status = gm_status(m->bytes);
}

// The mask of the byte matcher's state, found in a walker of the index: the state is carried into
// the walker's cache, read through its unit table, else walked. WALK_FAILED at the cache limit.
static long find_mask(gm_token_matcher *m, uint32_t *mask, UnitRun *run) {
    const gm_vocab *v = m->ix->vocab;
    size_t nw = m->ix->nwords;
    run->table = nullptr;
    Walker *w = walker_acquire(m->ix, m->limits);
    if (!w) return WALK_FAILED;
    long n = WALK_FAILED;
    if (gm__matcher_import(w->base, m->bytes) == 0 && gm__matcher_place(w->walk, w->base) == 0) {
        n = unit_mask(w->walk, m->ix->program, v, w->memo, mask, nw, run);
        // Else the plain walk, back where the state stands: a form that could not be read may
        // have left the walker at a limit.
        if (n == UNIT_NONE) {
            n = WALK_FAILED;
            if (gm__matcher_place(w->walk, w->base) == 0) {
                memset(mask, 0, nw * 4);
                n = walk_range(w->walk, v, 0, v->n_nodes, mask);
            }
        }
    }
    walker_release(m->ix, w);
    return n;
}

long gm_token_fill_mask(gm_token_matcher *m, uint32_t *mask, size_t nwords) {
    if (!m || !mask || nwords < m->ix->nwords) return -1;
    const gm_vocab *v = m->ix->vocab;
    size_t nw = m->ix->nwords;
    if (m->status != GM_LIVE) {
        memset(mask, 0, nw * 4);
        return -1;
    }
    if (m->finished) {
        memset(mask, 0, nw * 4);
        return 0;
    }
    // A state of the run the last mask was found by, the longest token or more before its end:
    // the same mask (units_internal.h), where the text may end as it might there.
    const int end = gm_can_end(m->bytes);
    if (m->run.table && m->run.units >= v->max_len && end == m->run_end) {
        memcpy(mask, m->run_mask, nw * 4);
        return m->run_count;
    }
    m->run.table = nullptr;
    Family *f = m->fam;
    uint32_t state = gm__state_id(m->bytes);
    uint64_t epoch = gm__cache_epoch(m->bytes);
    uint32_t s = cache_find(f, state, epoch);
    if (s != NO_TOKEN) {
        memcpy(mask, f->masks + static_cast<size_t>(s) * nw, nw * 4);
        return f->counts[s];
    }
    StoreKey key;
    store_key(m->bytes, m->limits, key);
    long count = store_find(m->ix, key, mask);
    if (count >= 0) {
        remember_mask(f, state, epoch, mask, count);
        return count;
    }
    UnitRun run;
    count = find_mask(m, mask, &run);
    if (count < 0) {
        // The walk's states did not fit in the engine's cache: no exact mask can be given.
        memset(mask, 0, nw * 4);
        m->status = GM_DEAD_CACHE;
        return -1;
    }
    if (gm_can_end(m->bytes))
        for (uint32_t k = 0; k < v->n_eos; k++) {
            uint32_t id = v->eos[k];
            if (!(mask[id >> 5] >> (id & 31) & 1)) count++;
            mask[id >> 5] |= 1u << (id & 31);
        }
    store_put(m->ix, key, mask, count);
    remember_mask(f, state, epoch, mask, count);
    if (run.table) {
        memcpy(m->run_mask, mask, nw * 4);
        m->run = run;
        m->run_count = count;
        m->run_end = end;
    }
    return count;
}

// The run after bytes the matcher took: as many units on when they are whole units of the run's
// form, else none.
static void run_on(gm_token_matcher *m, const char *bytes, size_t n) {
    if (!m->run.table) return;
    const UnitForm &f = m->run.table->form;
    uint32_t node = 0, units = 0;
    for (size_t i = 0; i < n && m->run.table; i++) {
        const uint8_t e = f.row[node][static_cast<uint8_t>(bytes[i])];
        if (e == 0) m->run.table = nullptr; // refused or leaving: the form says nothing
        units += e == 1;
        node = e >= 2 ? e - 2u : 0;
    }
    if (node != 0 || units > m->run.units) m->run.table = nullptr;
    if (m->run.table) m->run.units -= units;
}

// Feed n bytes into m's byte matcher, expanding on w's scratch: whether they all went in, or
// were stopped by a refusal or a limit other than the cache's.
static bool feed(gm_token_matcher *m, Walker *w, const char *bytes, size_t n, size_t *got) {
    if (gm__lend_scratch(m->bytes, w->base) != 0) return false;
    *got = gm_accept_bytes(m->bytes, bytes, n);
    gm__return_scratch(m->bytes);
    return *got == n || gm_status(m->bytes) != GM_DEAD_CACHE;
}

// Feed n bytes into the byte matcher as one token; m unchanged unless all are taken. Bytes whose
// transitions the matcher's cache knows are taken without a walker; the rest expand on a
// walker's scratch. When the own cache cannot hold them with the token history, it grows, up to
// the walkers' size, and the token is taken again from its start.
static int take_token(gm_token_matcher *m, const char *bytes, size_t n) {
    if (gm__mark(m->bytes) != 0) return -1;
    int refused = 0;
    const size_t known = gm__accept_known(m->bytes, bytes, n, &refused);
    if (known == n) return 1;
    if (refused) {
        (void)gm__back_to_mark(m->bytes, 1);
        return 0;
    }
    Walker *w = walker_acquire(m->ix, m->limits);
    if (!w) {
        (void)gm__back_to_mark(m->bytes, 1);
        m->status = GM_DEAD_CACHE;
        return -1;
    }
    size_t got = 0;
    bool full = !feed(m, w, bytes + known, n - known, &got);
    got += known;
    // Back at the token's start (its mark taken off), and again with twice the room.
    while (full && gm__back_to_mark(m->bytes, 1) == 0 && grow_cache(m, w->base) &&
           gm__mark(m->bytes) == 0) {
        full = !feed(m, w, bytes, n, &got);
    }
    // A cache that thrashes grows now, while a walker is at hand (best effort: a failure leaves
    // it working as it was).
    if (!full && gm__cache_epoch(m->bytes) != m->epoch) {
        if (m->since_flush < THRASH_TOKENS) (void)grow_cache(m, w->base);
        m->epoch = gm__cache_epoch(m->bytes);
        m->since_flush = 0;
    }
    walker_release(m->ix, w);
    if (full) {
        // A limit of the matcher's own: its cache could not hold the token even at its largest.
        m->status = GM_DEAD_CACHE;
        return -1;
    }
    if (got < n) {
        const int status = gm_status(m->bytes);
        (void)gm__back_to_mark(m->bytes, 1);
        return status != GM_LIVE ? -1 : 0;
    }
    return 1;
}

// Feed n bytes as one step of the token history, the unit run carried on past them.
static int take_bytes(gm_token_matcher *m, const char *bytes, size_t n) {
    const UnitRun run = m->run; // kept only when every byte is taken
    m->run.table = nullptr;
    const int r = take_token(m, bytes, n);
    if (r == 1) {
        m->run = run;
        run_on(m, bytes, n);
    }
    return r;
}

static void remember(gm_token_matcher *m, uint32_t len) {
    if (m->since_flush < UINT32_MAX) m->since_flush++;
    m->lens[m->head] = len;
    m->head = (m->head + 1) % m->cap;
    if (m->ntok < m->cap) m->ntok++;
}

int gm_token_accept(gm_token_matcher *m, uint32_t id) {
    if (!m || m->finished || id >= m->ix->vocab->size) return 0;
    if (m->status != GM_LIVE) return -1;
    const gm_vocab *v = m->ix->vocab;
    uint32_t len;
    if (v->kind[id] == KIND_TEXT) {
        len = v->offsets[id + 1] - v->offsets[id];
        int r = take_bytes(m, v->blob + v->offsets[id], len);
        if (r != 1) return r;
    } else {
        bool eos = false;
        for (uint32_t k = 0; k < v->n_eos; k++) eos |= v->eos[k] == id;
        if (!eos || !gm_can_end(m->bytes)) return 0;
        if (gm__mark(m->bytes) != 0) return -1;
        m->finished = 1;
        len = EOS_MARK;
    }
    remember(m, len);
    return 1;
}

int gm_token_accept_text(gm_token_matcher *m, const char *bytes, size_t n) {
    if (!m || m->finished || (!bytes && n) || n >= EOS_MARK) return 0;
    if (m->status != GM_LIVE) return -1;
    int r = take_bytes(m, bytes, n);
    if (r == 1) remember(m, static_cast<uint32_t>(n));
    return r;
}

int gm_token_finished(const gm_token_matcher *m) {
    return m ? m->finished : 0;
}

int gm_token_rollback(gm_token_matcher *m, size_t n) {
    if (!m || n > m->ntok) return -1;
    bool unfinish = false;
    for (size_t k = 0; k < n; k++)
        unfinish |= m->lens[(m->head + m->cap - 1 - k) % m->cap] == EOS_MARK;
    if (n > 0 && gm__back_to_mark(m->bytes, static_cast<uint32_t>(n)) != 0) return -1;
    if (n > 0) m->run.table = nullptr;
    m->head = static_cast<uint32_t>((m->head + m->cap - n % m->cap) % m->cap);
    m->ntok -= static_cast<uint32_t>(n);
    if (unfinish) m->finished = 0;
    // Live again: a limit a mask reached lay ahead of the place rolled back to.
    m->status = gm_status(m->bytes);
    return 0;
}

int gm_token_status(const gm_token_matcher *m) {
    return m ? m->status : GM_LIVE;
}

// gm_forced on the walker, which a full cache may kill: the own cache then grows and the run is
// found again; at the cache's limit the token matcher reports it.
static size_t forced(gm_token_matcher *m, char *out, size_t cap) {
    if (m->status != GM_LIVE || gm__matcher_place(m->walker, m->bytes) != 0) return 0;
    Walker *w = walker_acquire(m->ix, m->limits);
    size_t n = 0;
    if (!w) {
        m->status = GM_DEAD_CACHE;
        return 0;
    }
    for (;;) {
        if (gm__lend_scratch(m->walker, w->base) != 0) {
            m->status = GM_DEAD_CACHE;
            break;
        }
        n = gm_forced(m->walker, out, cap);
        gm__return_scratch(m->walker);
        if (gm_status(m->walker) != GM_DEAD_CACHE) break;
        if (gm__matcher_place(m->walker, m->bytes) != 0 || !grow_cache(m, w->base) ||
            gm__matcher_place(m->walker, m->bytes) != 0) {
            m->status = GM_DEAD_CACHE;
            break;
        }
    }
    walker_release(m->ix, w);
    return n;
}

size_t gm_token_forced_bytes(gm_token_matcher *m, char *out, size_t cap) {
    if (!m || m->finished) return 0;
    return forced(m, out, cap);
}

size_t gm_token_forced_tokens(gm_token_matcher *m, uint32_t *out, size_t cap) {
    if (!m || m->finished || !out || !cap) return 0;
    char buf[FORCED_MAX];
    size_t n = forced(m, buf, sizeof buf), at = 0, k = 0;
    const gm_vocab *v = m->ix->vocab;
    while (at < n && k < cap) {
        uint32_t len, best = longest_token(v, buf + at, n - at, &len);
        if (best == NO_TOKEN) break;
        out[k++] = best;
        at += len;
    }
    return k;
}

const gm_matcher *gm_token_byte_matcher(const gm_token_matcher *m) {
    return m ? m->bytes : nullptr;
}

} // extern "C"
