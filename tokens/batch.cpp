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
    bool failed; // a fill of this job returned -1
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
    Job *job = static_cast<Job *>(arg);
    for (size_t i = 0; i < job->n; i++)
        if (owner(job->ms, i, job->nthreads) == job->thread &&
            gm_token_fill_mask(job->ms[i], job->masks + i * job->nwords, job->nwords) < 0)
            job->failed = true;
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
        int rc = 0;
        for (size_t i = 0; i < n; i++)
            if (gm_token_fill_mask(ms[i], masks + i * nwords, nwords) < 0) rc = -1;
        return rc;
    }
    Job jobs[MAX_THREADS];
    pthread_t tids[MAX_THREADS];
    unsigned started = 0;
    int rc = 0;
    for (unsigned t = 1; t < nthreads; t++) {
        jobs[t] = Job{ms, n, nwords, masks, t, nthreads, false};
        if (pthread_create(&tids[t], nullptr, run, &jobs[t]) != 0) {
            rc = -1;
            break;
        }
        started = t;
    }
    jobs[0] = Job{ms, n, nwords, masks, 0, nthreads, false};
    if (rc == 0) run(&jobs[0]);
    for (unsigned t = 1; t <= started; t++) pthread_join(tids[t], nullptr);
    for (unsigned t = 0; t <= started; t++)
        if (jobs[t].failed) rc = -1;
    return rc;
}
