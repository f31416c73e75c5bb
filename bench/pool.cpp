// Batch fills on threads: one thread, a persistent pool (gm_token_pool_fill_masks), and threads
// started per call (gm_token_fill_masks), over o200k. A light batch is one whose masks the
// matchers' caches already hold (a server's decode step inside strings and repeated structure);
// a heavy one is of new matchers (new requests, each its own family with empty caches) placed
// at positions spread evenly over the four token workloads, whose states the index's store has
// kept since the first repetition; a cold one is the same batch over indexes made anew for each
// repetition (a schema no request has used yet), so every state is new to the store and the
// walkers start empty: most masks are trie walks.
#include "bench/serve.h"
#include "schema/schema.h"
#include "testing/token_workloads.h"
#include "testing/vocab_files.h"
#include "tokens/tokens.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace serve_bench {

namespace {

using clock_type = std::chrono::steady_clock;

struct Doc {
    gm_program *p;
    gm_token_index *ix;
    std::vector<uint32_t> toks;
};

struct World {
    gm_vocab *v = nullptr;
    std::vector<Doc> docs;
    size_t nwords = 0;
};

World *load_world() {
    const std::string path = vocab_files::path("o200k_base.tiktoken");
    if (path.empty()) return nullptr;
    auto *w = new World;
    gm_error ve{};
    w->v = vocab_files::load(path, vocab_files::O200K, &ve);
    if (!w->v) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), ve.message);
        std::exit(1);
    }
    for (const auto &wl : token_workloads::all()) {
        char err[256];
        char *g = schema_to_gbnf(wl.schema.c_str(), err, sizeof err);
        gm_error e{};
        gm_program *p = g ? gm_compile(g, std::strlen(g), nullptr, &e) : nullptr;
        std::free(g);
        gm_token_index *ix = p ? gm_token_index_new(p, w->v, nullptr, &e) : nullptr;
        if (!ix) {
            std::fprintf(stderr, "%s: %s\n", wl.name.c_str(), g ? e.message : err);
            std::exit(1);
        }
        w->docs.push_back({p, ix, token_workloads::tokenize(w->v, wl.document)});
        w->nwords = gm_token_mask_words(ix);
    }
    return w;
}

// n new matchers, matcher i of document i % 4 at a position spread over that document, over
// the indexes ixs (one per document), or the world's own when ixs is empty.
std::vector<gm_token_matcher *> new_batch(const World &w, size_t n,
                                          const std::vector<gm_token_index *> &ixs = {}) {
    std::vector<gm_token_matcher *> ms;
    for (size_t i = 0; i < n; i++) {
        const Doc &d = w.docs[i % w.docs.size()];
        const size_t per_doc = (n + w.docs.size() - 1) / w.docs.size();
        const size_t at = d.toks.size() * (i / w.docs.size()) / per_doc;
        gm_token_index *ix = ixs.empty() ? d.ix : ixs[i % w.docs.size()];
        gm_token_matcher *m = gm_token_matcher_new(ix, nullptr, nullptr);
        for (size_t k = 0; k < at; k++)
            if (gm_token_accept(m, d.toks[k]) != 1) {
                std::fprintf(stderr, "token %zu of a workload refused\n", k);
                std::exit(1);
            }
        ms.push_back(m);
    }
    return ms;
}

void free_batch(std::vector<gm_token_matcher *> &ms) {
    for (gm_token_matcher *m : ms) gm_token_matcher_free(m);
    ms.clear();
}

// A new index per document, over the world's programs: nothing kept, no walker made yet.
std::vector<gm_token_index *> new_indexes(const World &w) {
    std::vector<gm_token_index *> ixs;
    for (const Doc &d : w.docs) {
        gm_error e{};
        gm_token_index *ix = gm_token_index_new(d.p, w.v, nullptr, &e);
        if (!ix) {
            std::fprintf(stderr, "index: %s\n", e.message);
            std::exit(1);
        }
        ixs.push_back(ix);
    }
    return ixs;
}

void free_indexes(std::vector<gm_token_index *> &ixs) {
    for (gm_token_index *ix : ixs) gm_token_index_free(ix);
    ixs.clear();
}

// Processor time of every thread of the process, in seconds.
double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

enum class How { ONE_THREAD, POOL, PER_CALL };

// Fill the batch once the way `how` says; false when the call refused.
bool fill(How how, gm_token_pool *pool, unsigned threads, std::vector<gm_token_matcher *> &ms,
          std::vector<uint32_t> &masks, size_t nwords) {
    if (how == How::POOL)
        return gm_token_pool_fill_masks(pool, ms.data(), ms.size(), masks.data(), nwords) == 0;
    return gm_token_fill_masks(ms.data(), ms.size(), masks.data(), nwords,
                               how == How::ONE_THREAD ? 1 : threads) == 0;
}

const char *how_name(How h) {
    return h == How::ONE_THREAD ? "one_thread" : h == How::POOL ? "pool" : "per_call";
}

} // namespace

bool register_pool() {
    static World *w = load_world();
    if (!w) return false;
    struct Shape {
        const char *weight;
        size_t n;
    };
    const Shape shapes[] = {
        {"light", 8}, {"light", 200}, {"light", 256}, {"heavy", 256}, {"cold", 256}};
    for (const Shape &sh : shapes)
        for (How how : {How::ONE_THREAD, How::POOL, How::PER_CALL})
            for (unsigned threads : {3u, 8u, 14u}) {
                if (how == How::ONE_THREAD && threads != 3) continue;
                std::string name = std::string("batch/") + sh.weight + "/" + std::to_string(sh.n) +
                                   "/" + how_name(how);
                if (how != How::ONE_THREAD) name += "/" + std::to_string(threads);
                const bool light = sh.weight[0] == 'l', cold = sh.weight[0] == 'c';
                const size_t n = sh.n;
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [=](benchmark::State &st) {
                        gm_token_pool *pool =
                            how == How::POOL ? gm_token_pool_new(threads, nullptr) : nullptr;
                        std::vector<uint32_t> masks(n * w->nwords);
                        std::vector<gm_token_matcher *> ms;
                        std::vector<gm_token_index *> ixs;
                        if (light) { // the batch's masks cached before the clock starts
                            ms = new_batch(*w, n);
                            fill(How::ONE_THREAD, pool, 1, ms, masks, w->nwords);
                        }
                        double cpu = 0; // seconds of every thread's processor time in the fills
                        std::vector<double> times; // each fill's, in seconds
                        for (auto _ : st) {
                            if (cold) ixs = new_indexes(*w);
                            if (!light) ms = new_batch(*w, n, ixs);
                            const double c0 = process_cpu();
                            const auto t0 = clock_type::now();
                            const bool ok = fill(how, pool, threads, ms, masks, w->nwords);
                            const auto t1 = clock_type::now();
                            cpu += process_cpu() - c0;
                            if (!light) free_batch(ms);
                            free_indexes(ixs);
                            if (!ok) {
                                st.SkipWithError("the batch fill refused");
                                break;
                            }
                            times.push_back(std::chrono::duration<double>(t1 - t0).count());
                            st.SetIterationTime(times.back());
                        }
                        free_batch(ms);
                        gm_token_pool_free(pool);
                        // The work a fill took on all threads together, spinning included: on one
                        // thread about its time, pooled the sum over the threads.
                        // The median fill: on a loaded machine the mean carries every fill that
                        // was descheduled for a while; the median leaves them out.
                        std::sort(times.begin(), times.end());
                        if (!times.empty())
                            st.counters["median_us"] = times[times.size() / 2] * 1e6;
                        st.counters["cpu_us"] =
                            benchmark::Counter(cpu * 1e6 / static_cast<double>(st.iterations()));
                    })
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
    return true;
}

} // namespace serve_bench
