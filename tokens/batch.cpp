// The batch call: the masks of many matchers on a few threads, each family kept on one thread
// (its members share caches that are not locked).
#include "tokens/mask_internal.h"

#include <pthread.h>

namespace {

// Threads one batch call may start; a serving machine's cores, with room to spare.
constexpr unsigned MAX_THREADS = 256;

struct Job {
    gm_token_matcher *const *ms;
    size_t n, nwords;
    uint32_t *masks;
    unsigned thread, nthreads;
};

// The thread of matcher i: that of its family's first member, so a family stays together and
// distinct families spread round the threads in order.
unsigned owner(gm_token_matcher *const *ms, size_t i, unsigned nthreads) {
    size_t first = i;
    for (size_t j = 0; j < i; j++)
        if (ms[j]->fam == ms[i]->fam) {
            first = j;
            break;
        }
    return static_cast<unsigned>(first % nthreads);
}

void *run(void *arg) {
    const Job *job = static_cast<const Job *>(arg);
    for (size_t i = 0; i < job->n; i++)
        if (owner(job->ms, i, job->nthreads) == job->thread)
            gm_token_fill_mask(job->ms[i], job->masks + i * job->nwords, job->nwords);
    return nullptr;
}

} // namespace

extern "C" int gm_token_fill_masks(gm_token_matcher *const *ms, size_t n, uint32_t *masks,
                                   size_t nwords, unsigned nthreads) {
    if (n == 0) return 0;
    if (!ms || !masks) return -1;
    for (size_t i = 0; i < n; i++)
        if (!ms[i] || nwords < ms[i]->ix->nwords) return -1;
    if (nthreads > MAX_THREADS) nthreads = MAX_THREADS;
    if (nthreads > n) nthreads = static_cast<unsigned>(n);
    if (nthreads <= 1) {
        for (size_t i = 0; i < n; i++) gm_token_fill_mask(ms[i], masks + i * nwords, nwords);
        return 0;
    }
    Job jobs[MAX_THREADS];
    pthread_t tids[MAX_THREADS];
    unsigned started = 0;
    int rc = 0;
    for (unsigned t = 1; t < nthreads; t++) {
        jobs[t] = Job{ms, n, nwords, masks, t, nthreads};
        if (pthread_create(&tids[t], nullptr, run, &jobs[t]) != 0) {
            rc = -1;
            break;
        }
        started = t;
    }
    jobs[0] = Job{ms, n, nwords, masks, 0, nthreads};
    if (rc == 0) run(&jobs[0]);
    for (unsigned t = 1; t <= started; t++) pthread_join(tids[t], nullptr);
    return rc;
}
