// The index's walkers: a few large engine caches, one per thread filling masks at once, in which
// every matcher's masks are found and whose scratch the matchers' own small caches borrow for
// their expansions. A matcher then holds only its position and token history, and the
// transitions and unit forms a walk learns serve the next matcher that borrows the walker.
#include "tokens/mask_internal.h"

namespace gm_tok {
namespace {

bool same_limits(const gm_matcher_options &a, const gm_matcher_options &b) {
    return a.max_depth == b.max_depth && a.max_stacks == b.max_stacks &&
           a.work_bound == b.work_bound;
}

void walker_free_parts(Walker *w);

void walker_free(const gm_token_index *ix, Walker *w) {
    account_give(ix, w->bytes);
    walker_free_parts(w);
}

void walker_free_parts(Walker *w) {
    gm_matcher_free(w->walk);
    gm_matcher_free(w->base);
    if (w->memo) gr__mem_release(w->memo->masks);
    gr__mem_release(w->memo);
    gr__mem_release(w);
}

// A new walker for o's limits with the index's walk cache; NULL when memory runs out.
Walker *walker_new(const gm_token_index *ix, const gm_matcher_options &o) {
    const size_t masks_bytes = size_t{ix->nwords} * 4;
    auto *w = static_cast<Walker *>(gr__mem_zalloc(1, sizeof(Walker)));
    if (!w) return nullptr;
    w->opt = o;
    w->opt.history = 0;
    w->opt.cache_bytes = ix->walk_cache_bytes;
    w->base = gm__matcher_new_marked(ix->program, &w->opt, 0, nullptr);
    // The walk's history holds the longest token and what a unit table's chain of successors
    // feeds past it (units.cpp).
    const uint32_t history = ix->vocab->max_len + UNIT_COST_MAX + UNIT_RUN_AHEAD;
    w->walk = w->base ? gm__matcher_fork_walker(w->base, history) : nullptr;
    w->memo = static_cast<UnitMemo *>(gr__mem_alloc(sizeof(UnitMemo)));
    if (w->memo) {
        unit_memo_clear(*w->memo, 0);
        w->memo->masks = static_cast<uint32_t *>(gr__mem_alloc(size_t{KEYED_MASKS} * masks_bytes));
    }
    if (!w->walk || !w->memo || !w->memo->masks) {
        walker_free_parts(w);
        return nullptr;
    }
    // The walk's bytes count the cache the two share; the base adds only its record.
    w->bytes = sizeof(Walker) + sizeof(UnitMemo) + KEYED_MASKS * masks_bytes +
               gm_matcher_bytes(w->walk) + gm__matcher_record_bytes(w->base);
    return w;
}

// What a walker takes before it is made: its cache, with the records and scratch around it.
size_t walker_estimate(const gm_token_index *ix, const gm_matcher_options &o) {
    const size_t scratch = (size_t{o.work_bound > o.max_depth ? o.work_bound : o.max_depth} + 2 +
                            o.max_stacks + ix->program->nrules + 1) *
                           4;
    return ix->walk_cache_bytes + scratch + sizeof(Walker) + sizeof(UnitMemo) +
           size_t{KEYED_MASKS} * ix->nwords * 4 + 4096;
}

} // namespace

bool account_take(const gm_token_index *ix, size_t n) {
    size_t used = ix->used.load(std::memory_order_relaxed);
    do {
        if (n > ix->max_bytes || used > ix->max_bytes - n) return false;
    } while (!ix->used.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
}

void account_give(const gm_token_index *ix, size_t n) {
    ix->used.fetch_sub(n, std::memory_order_relaxed);
}

Walker *walker_acquire(const gm_token_index *ix, const gm_matcher_options &o) {
    WalkerPool &pool = ix->walkers;
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        Walker *other = nullptr;
        bool waitable = false;
        for (Walker *w = pool.list; w; w = w->next) {
            if (same_limits(w->opt, o)) {
                if (!w->busy) {
                    w->busy = true;
                    return w;
                }
                waitable = true;
            } else if (!w->busy) {
                other = w;
            }
        }
        const size_t need = walker_estimate(ix, o);
        if (pool.count < WALKERS_MAX && account_take(ix, need)) {
            pool.count++;
            hold.unlock();
            Walker *w = walker_new(ix, o);
            hold.lock();
            account_give(ix, need);
            if (!w || !account_take(ix, w->bytes)) {
                if (w) walker_free(ix, w);
                pool.count--;
                return nullptr;
            }
            w->busy = true;
            w->next = pool.list;
            pool.list = w;
            return w;
        }
        if (other) {
            // Free walkers of other limits make room for one of these.
            Walker **at = &pool.list;
            while (*at != other) at = &(*at)->next;
            *at = other->next;
            pool.count--;
            walker_free(ix, other);
            continue;
        }
        if (!waitable && pool.count == 0) return nullptr;
        pool.freed.wait(hold);
    }
}

void walker_release(const gm_token_index *ix, Walker *w) {
    WalkerPool &pool = ix->walkers;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        w->busy = false;
    }
    pool.freed.notify_all();
}

void walkers_free(gm_token_index *ix) {
    WalkerPool &pool = ix->walkers;
    while (Walker *w = pool.list) {
        pool.list = w->next;
        walker_free(ix, w);
    }
    pool.count = 0;
}

} // namespace gm_tok
