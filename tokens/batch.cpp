// The batch fill: the masks of many matchers, on the caller's thread and a pool of workers, each
// family kept on one thread at a time (its members share caches that are not locked). The caller
// fills masks in batch order alone, with nothing shared, and opens the rest of the batch to the
// workers only once it has run longer than handing work over costs: a batch of masks read from
// caches finishes on the caller before a worker could even wake, and a batch of walks is shared
// out.
#include "tokens/mask_internal.h"
#include "tokens/pool_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>

#include <pthread.h>
#include <signal.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long the caller fills masks alone before it wakes sleeping workers: a few times what
// waking one and having it run costs on a loaded Linux machine (5-20 us), so that a light batch
// never pays for the hand-over and a heavy one loses little of its start.
constexpr auto WAKE_AFTER = std::chrono::microseconds(30);
// The same for workers that must first be started (gm_token_fill_masks): starting a thread and
// joining it costs 50-100 us on an idle machine, and milliseconds on a loaded one, where the new
// thread waits to be scheduled.
constexpr auto START_AFTER = std::chrono::microseconds(500);
// How long the caller, its own claims done, waits for the workers' last masks before it sleeps:
// about what one costly mask takes, so that the usual wait ends without the caller having to be
// woken (tens of microseconds on a loaded machine).
constexpr auto SPIN_FOR = std::chrono::microseconds(50);
// Matchers grouped per job: the grouping's arrays live on the caller's stack (16 KB, within the
// smallest thread stacks a C library gives); a longer batch is filled chunk after chunk.
constexpr size_t CHUNK = 512;

// One chunk of a batch: the matchers a family's together, and where each family's run starts.
struct Job {
    gm_token_matcher *const *ms;
    uint32_t *masks;
    size_t nwords;
    const uint32_t *order;  // indices into ms, a family's together, in batch order within it
    const uint32_t *starts; // ngroups + 1 offsets into order
    size_t ngroups;
    std::atomic<bool> *failed; // set when a fill returns -1 (a matcher dead at a limit)
};

void fill_group(const Job &j, size_t g) {
    for (uint32_t k = j.starts[g]; k < j.starts[g + 1]; k++) {
        const uint32_t i = j.order[k];
        if (gm_token_fill_mask(j.ms[i], j.masks + i * j.nwords, j.nwords) < 0)
            j.failed->store(true, std::memory_order_relaxed);
    }
}

} // namespace

struct gm_token_pool {
    std::mutex turn; // one batch at a time
    bool lazy;       // workers are started when a batch first needs them
    // How long the caller fills alone before it calls workers in (WAKE_AFTER or START_AFTER).
    Clock::duration hand_over;
    unsigned wanted; // workers the pool may have: its threads less the caller
    unsigned started = 0;
    pthread_t tids[GM_TOKEN_POOL_MAX_THREADS];
    // No mutex between caller and workers: a worker woken by a mutex's condition must take the
    // mutex again before it runs, so on a loaded machine the workers of one wake-up got in one
    // after another, each waiting to be scheduled, milliseconds apart. Here each waits on `gen`
    // itself and runs as soon as it is scheduled.
    std::atomic<bool> stop{false};         // the workers are to leave
    std::atomic<uint32_t> gen{0};          // bumped for each job opened, and to stop
    std::atomic<const Job *> job{nullptr}; // the job open to workers, or none
    std::atomic<uint32_t> active{0};       // workers looking at `job` or draining it
    // The next family to claim: taken without a lock, so that claims of masks that cost a
    // microsecond do not queue on it; padded to a cache line of its own on either side (the pool
    // is allocated with malloc's alignment), so that the claims do not pull away the line the
    // caller waits on (`active`).
    char pad_before[gm_tok::CACHE_LINE];
    std::atomic<size_t> next{0};
    char pad_after[gm_tok::CACHE_LINE];

    gm_token_pool(unsigned threads, bool lazy_)
        : lazy(lazy_), hand_over(lazy_ ? START_AFTER : WAKE_AFTER), wanted(threads - 1) {}
};

namespace {

// Claim families of j until none is left.
void drain(gm_token_pool *p, const Job &j) {
    for (size_t g; (g = p->next.fetch_add(1, std::memory_order_relaxed)) < j.ngroups;)
        fill_group(j, g);
}

// A worker joins each job open when it wakes, spins a while for the next one (the next chunk of a
// long batch, or a batch right after) and then sleeps on `gen`. The job is read only after the
// worker counts itself active (both sequentially consistent, as the caller's closing is), so a
// worker that comes late finds either no job or one the caller has not closed yet.
void *worker(void *arg) {
    auto *p = static_cast<gm_token_pool *>(arg);
    uint32_t seen = 0;
    for (;;) {
        const Clock::time_point until = Clock::now() + SPIN_FOR;
        uint32_t g;
        while ((g = p->gen.load()) == seen && Clock::now() < until) {
        }
        while ((g = p->gen.load()) == seen) p->gen.wait(seen);
        seen = g;
        if (p->stop.load()) return nullptr;
        p->active.fetch_add(1);
        if (const Job *j = p->job.load()) drain(p, *j);
        if (p->active.fetch_sub(1) == 1) p->active.notify_one();
    }
}

// Start up to k more workers, with every signal blocked in them (a library's threads should not
// take the program's signals); how many started.
unsigned start_workers(gm_token_pool *p, unsigned k) {
    sigset_t all, old;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) return 0;
    unsigned n = 0;
    while (n < k && p->started < p->wanted &&
           pthread_create(&p->tids[p->started], nullptr, worker, p) == 0) {
        p->started++;
        n++;
    }
    // Putting back the set just taken out cannot fail: pthread_sigmask fails only for a bad `how`.
    (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n;
}

void stop_workers(gm_token_pool *p) {
    p->stop.store(true);
    p->gen.fetch_add(1);
    p->gen.notify_all();
    for (unsigned t = 0; t < p->started; t++) pthread_join(p->tids[t], nullptr);
    p->started = 0;
}

// Masks the caller times together while it fills alone: the clock is read once per stride
// (27 ns a read, beside a mask copied from the store in about 1 us).
constexpr size_t STRIDE = 4;
// A stride that cost at least this per mask word is counted heavy: walks (4 us and up for a
// mask of o200k's 6,251 words, 0.6 ns a word) and copies from main memory (3.5 us), which more
// threads make faster. Cheaper ones are copies from the processor's caches (1 us, 0.15 ns a
// word), which the pool measured slower on 8 threads than on one.
constexpr auto HEAVY_PER_WORD = std::chrono::duration<double, std::nano>(0.4);

// What the caller has seen of a batch's cost while filling alone: each stride of masks timed,
// and those that cost at least HEAVY_PER_WORD counted heavy. Counting strides rather than summing
// time keeps a caller that was descheduled for a while (a loaded machine) from taking one slow
// stride for a heavy batch.
struct Seen {
    size_t done = 0, heavy = 0; // masks
    Clock::duration heavy_time{};
};

// Workers worth calling in after the caller's masks so far, with `left` to go: none unless most
// of them were heavy and took the hand-over time together; else the work left, judged by the
// heavy ones, paid for by at least the hand-over time each. A hand-over time of 0 (tests) shares
// every batch past its first stride with every worker.
unsigned helpers(const gm_token_pool *p, const Seen &seen, size_t left) {
    if (p->hand_over == Clock::duration::zero())
        return static_cast<unsigned>(std::min<size_t>(left, p->wanted));
    if (seen.heavy_time < p->hand_over || 2 * seen.heavy <= seen.done) return 0;
    const auto per_mask = seen.heavy_time / static_cast<long>(seen.heavy);
    const auto work_left = per_mask * static_cast<long>(left * seen.heavy / seen.done);
    const auto worth = static_cast<size_t>(work_left / p->hand_over);
    return static_cast<unsigned>(std::min<size_t>({worth, left, p->wanted}));
}

// Fill one job on the caller and k workers, all claiming families from the shared counter; it
// returns when every claim is done.
void run_shared(gm_token_pool *p, const Job &j, unsigned k) {
    p->next.store(0, std::memory_order_relaxed);
    p->job.store(&j);
    p->gen.fetch_add(1);
    if (p->lazy) {
        start_workers(p, k > p->started ? k - p->started : 0);
        p->gen.notify_all();
    } else if (k >= p->started) {
        p->gen.notify_all();
    } else {
        for (unsigned i = 0; i < k; i++) p->gen.notify_one();
    }
    drain(p, j);
    // Closed before the wait: a worker counting itself in from now on finds no job.
    p->job.store(nullptr);
    const Clock::time_point until = Clock::now() + SPIN_FOR;
    while (p->active.load() != 0 && Clock::now() < until) {
    }
    for (uint32_t a; (a = p->active.load()) != 0;) p->active.wait(a);
}

// The matchers of one chunk grouped by family, the groups in the order of their first member
// and each group's members in batch order, so that the masks are written in about the order
// they lie in memory. Returns the number of groups.
size_t group(gm_token_matcher *const *ms, size_t m, uint32_t *order, uint32_t *starts) {
    struct Member {
        const gm_tok::Family *fam;
        uint32_t at;
    };
    struct Span {
        uint32_t begin, end; // in byfam; byfam[begin] is the first member
    };
    Member byfam[CHUNK]; // the families read once, then sorted without touching the matchers
    Span spans[CHUNK];
    for (size_t k = 0; k < m; k++) byfam[k] = Member{ms[k]->fam, static_cast<uint32_t>(k)};
    std::sort(byfam, byfam + m, [](const Member &a, const Member &b) {
        if (a.fam != b.fam) return std::less<const gm_tok::Family *>()(a.fam, b.fam);
        return a.at < b.at;
    });
    size_t ngroups = 0;
    for (size_t k = 0; k < m; k++)
        if (k == 0 || byfam[k].fam != byfam[k - 1].fam) {
            if (ngroups) spans[ngroups - 1].end = static_cast<uint32_t>(k);
            spans[ngroups++] = Span{static_cast<uint32_t>(k), static_cast<uint32_t>(m)};
        }
    if (ngroups == m) { // families of one member each, the usual batch: in batch order
        for (size_t k = 0; k <= m; k++) starts[k] = static_cast<uint32_t>(k);
        for (size_t k = 0; k < m; k++) order[k] = static_cast<uint32_t>(k);
        return m;
    }
    std::sort(spans, spans + ngroups, [&byfam](const Span &a, const Span &b) {
        return byfam[a.begin].at < byfam[b.begin].at;
    });
    uint32_t at = 0;
    for (size_t g = 0; g < ngroups; g++) {
        starts[g] = at;
        for (uint32_t k = spans[g].begin; k < spans[g].end; k++) order[at++] = byfam[k].at;
    }
    starts[ngroups] = at;
    return ngroups;
}

// Fill n masks on p: the caller alone in batch order while the batch is cheap (no grouping, no
// lock, no shared counter: a light batch costs what a loop over gm_token_fill_mask costs), then
// the rest grouped by family and shared with as many workers as it is worth, chunk by chunk.
// 0, or -1 when some fill returned -1.
int fill_batch(gm_token_pool *p, gm_token_matcher *const *ms, size_t n, uint32_t *masks,
               size_t nwords) {
    bool failed = false;
    size_t i = 0;
    unsigned k = 0;
    Seen seen;
    Clock::time_point last = Clock::now();
    while (i < n && k == 0) {
        const size_t end = std::min(i + STRIDE, n);
        for (; i < end; i++) failed |= gm_token_fill_mask(ms[i], masks + i * nwords, nwords) < 0;
        if (!p->wanted) continue;
        const Clock::time_point now = Clock::now();
        const size_t stride = end - seen.done;
        if (now - last >= HEAVY_PER_WORD * static_cast<double>(stride * nwords)) {
            seen.heavy += stride;
            seen.heavy_time += now - last;
        }
        seen.done = end;
        last = now;
        k = helpers(p, seen, n - i);
    }
    if (i == n) return failed ? -1 : 0;
    uint32_t order[CHUNK], starts[CHUNK + 1];
    std::atomic<bool> shared_failed{false};
    for (size_t base = i; base < n; base += CHUNK) {
        gm_token_matcher *const *cms = ms + base;
        const size_t ngroups = group(cms, std::min(CHUNK, n - base), order, starts);
        run_shared(
            p, Job{cms, masks + base * nwords, nwords, order, starts, ngroups, &shared_failed}, k);
    }
    // Read after run_shared's last lock: every worker's store is seen.
    return failed || shared_failed.load(std::memory_order_relaxed) ? -1 : 0;
}

bool batch_ok(gm_token_matcher *const *ms, size_t n, const uint32_t *masks, size_t nwords) {
    if (n == 0) return true;
    if (!ms || !masks) return false;
    for (size_t i = 0; i < n; i++)
        if (!ms[i] || nwords < ms[i]->ix->nwords) return false;
    return true;
}

} // namespace

extern "C" gm_token_pool *gm_token_pool_new(unsigned threads, gm_error *err) {
    if (threads > GM_TOKEN_POOL_MAX_THREADS) {
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0, "too many threads (limit is %d)",
                      GM_TOKEN_POOL_MAX_THREADS);
        return nullptr;
    }
    void *mem = gr__mem_alloc(sizeof(gm_token_pool));
    if (!mem) {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    auto *p = new (mem) gm_token_pool(threads ? threads : 1, false);
    if (start_workers(p, p->wanted) != p->wanted) {
        gm_token_pool_free(p);
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "a worker thread could not be started");
        return nullptr;
    }
    return p;
}

extern "C" void gm_token_pool_free(gm_token_pool *p) {
    if (!p) return;
    stop_workers(p);
    p->~gm_token_pool();
    gr__mem_release(p);
}

void gm_tok::pool_share_every_batch(gm_token_pool *p) {
    p->hand_over = Clock::duration::zero();
}

extern "C" unsigned gm_token_pool_threads(const gm_token_pool *p) {
    return p ? p->wanted + 1 : 0;
}

extern "C" int gm_token_pool_fill_masks(gm_token_pool *p, gm_token_matcher *const *ms, size_t n,
                                        uint32_t *masks, size_t nwords) {
    if (!p || !batch_ok(ms, n, masks, nwords)) return -1;
    std::lock_guard<std::mutex> g(p->turn);
    return fill_batch(p, ms, n, masks, nwords);
}

extern "C" int gm_token_fill_masks(gm_token_matcher *const *ms, size_t n, uint32_t *masks,
                                   size_t nwords, unsigned nthreads) {
    if (!batch_ok(ms, n, masks, nwords)) return -1;
    if (nthreads > GM_TOKEN_POOL_MAX_THREADS) nthreads = GM_TOKEN_POOL_MAX_THREADS;
    if (nthreads > n) nthreads = static_cast<unsigned>(n);
    gm_token_pool p(nthreads ? nthreads : 1, true);
    const int rc = fill_batch(&p, ms, n, masks, nwords);
    stop_workers(&p);
    return rc;
}
