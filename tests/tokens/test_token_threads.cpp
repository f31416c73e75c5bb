// Token masks from many threads over one vocabulary: each thread its own families, over one index
// or an index of its own, the vocabulary's unit tables made while others read them, the batch
// call and the worker pool (reused over many batches, shared by two callers, shut down); every
// mask equal to the one a single thread computes. Run under ThreadSanitizer by `make test-tsan`.
#include "tokens/tokens.h"
#include "tokens/pool_internal.h"
#include "testing/token_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A grammar with two unit forms (string content, an identifier) and structure between them.
const char *const GRAMMAR = R"(root ::= ( "{" id ":" str "}" )+
id ::= [a-zA-Z_] [a-zA-Z0-9_]*
str ::= "\"" [^"\\]* "\"")";
const char *const TEXT = "{key:\"some value, with spaces\"}{k2:\"\"}{name_x:\"z\"}";

struct Shared {
    gm_vocab *v = nullptr;
    gm_program *p = nullptr;
    gm_token_index *ix = nullptr;
    std::vector<std::string> toks;
    Shared() {
        std::mt19937 rng(7);
        const std::string alphabet = "abcdekmnxyzAB_019 ,.:{}\"\\";
        for (int i = 0; i < 3000; i++) {
            std::string t;
            // Mostly short, some long: a unit table needs tokens longer than the units it compares.
            for (int n = 1 + static_cast<int>(rng() % (i % 10 ? 6 : 24)); n > 0; n--)
                t += alphabet[rng() % alphabet.size()];
            toks.push_back(t);
        }
        for (char c : std::string(TEXT)) toks.push_back(std::string(1, c));
        std::vector<gm_vocab_token> list;
        for (const std::string &t : toks) list.push_back({t.data(), t.size()});
        v = gm_vocab_from_list(list.data(), list.size(), nullptr, nullptr);
        gm_error e{};
        p = gm_compile(GRAMMAR, strlen(GRAMMAR), nullptr, &e);
        ix = v && p ? gm_token_index_new(p, v, nullptr, &e) : nullptr;
    }
    ~Shared() {
        gm_token_index_free(ix);
        gm_program_free(p);
        gm_vocab_free(v);
    }
    // The ids spelling TEXT one byte at a time.
    std::vector<uint32_t> spelling() const {
        std::vector<uint32_t> ids;
        for (char c : std::string(TEXT))
            for (uint32_t i = 3000; i < toks.size(); i++)
                if (toks[i][0] == c) {
                    ids.push_back(i);
                    break;
                }
        return ids;
    }
    // The masks at every position of TEXT, one after another, over ix or an index of its own.
    std::vector<uint32_t> walk(bool own_index = false) const {
        gm_token_index *x = own_index ? gm_token_index_new(p, v, nullptr, nullptr) : ix;
        gm_token_matcher *m = gm_token_matcher_new(x, nullptr, nullptr);
        size_t nw = gm_token_mask_words(x);
        std::vector<uint32_t> all, mask(nw);
        for (uint32_t id : spelling()) {
            gm_token_fill_mask(m, mask.data(), nw);
            all.insert(all.end(), mask.begin(), mask.end());
            gm_token_accept(m, id);
        }
        gm_token_matcher_free(m);
        if (own_index) gm_token_index_free(x);
        return all;
    }
};

TEST(TokenThreads, ThreadsOverOneIndexGetTheMasksOfOne) {
    Shared s;
    ASSERT_TRUE(s.ix);
    std::vector<std::vector<uint32_t>> got(6);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < got.size(); k++)
        threads.emplace_back([&s, &got, k] { got[k] = s.walk(k % 2 == 1); });
    for (auto &t : threads) t.join();
    const std::vector<uint32_t> want = s.walk();
    for (const auto &g : got) EXPECT_EQ(g, want);
}

TEST(TokenThreads, BatchOfForkedFamiliesOnFourThreads) {
    Shared s;
    ASSERT_TRUE(s.ix);
    std::vector<uint32_t> ids = s.spelling();
    std::vector<gm_token_matcher *> ms;
    for (int fam = 0; fam < 5; fam++) {
        gm_token_matcher *base = gm_token_matcher_new(s.ix, nullptr, nullptr);
        ms.push_back(base);
        for (size_t k = 0; k < 6; k++) {
            gm_token_matcher *f = gm_token_matcher_fork(base);
            for (size_t i = 0; i < (k * 7 + fam * 3) % ids.size(); i++) gm_token_accept(f, ids[i]);
            ms.push_back(f);
        }
    }
    size_t nw = gm_token_mask_words(s.ix);
    std::vector<uint32_t> want(ms.size() * nw), got(ms.size() * nw);
    for (size_t i = 0; i < ms.size(); i++) gm_token_fill_mask(ms[i], want.data() + i * nw, nw);
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(gm_token_fill_masks(ms.data(), ms.size(), got.data(), nw, 4), 0);
        EXPECT_EQ(got, want);
        for (gm_token_matcher *m : ms) gm_token_accept(m, ids[0]); // some take it, some refuse
        for (size_t i = 0; i < ms.size(); i++) gm_token_fill_mask(ms[i], want.data() + i * nw, nw);
    }
    for (gm_token_matcher *m : ms) gm_token_matcher_free(m);
}

// The discipline the Python package keeps: a family shares its caches, so every call on any of
// its matchers holds the one lock of the family. Sixteen threads on forks of one family, with a
// small byte cache that flushes under them and no mask cache, each walking the text and taking
// tokens back and again, get the masks of a matcher of its own; ThreadSanitizer checks that the
// lock is all the synchronisation the calls need.
TEST(TokenThreads, SixteenThreadsOnForksOfOneFamilyUnderItsLock) {
    Shared s;
    ASSERT_TRUE(s.ix);
    const std::vector<uint32_t> ids = s.spelling(), want = s.walk();
    const size_t nw = gm_token_mask_words(s.ix);
    gm_token_matcher_options o;
    gm_token_matcher_options_init(&o);
    o.matcher.cache_bytes = size_t{256} << 10;
    o.cache_bytes = 0;
    gm_token_matcher *base = gm_token_matcher_new(s.ix, &o, nullptr);
    ASSERT_TRUE(base);
    std::mutex family;
    std::vector<gm_token_matcher *> forks;
    for (int k = 0; k < 16; k++) forks.push_back(gm_token_matcher_fork(base));
    std::vector<std::vector<uint32_t>> got(forks.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < forks.size(); k++)
        threads.emplace_back([&, k] {
            gm_token_matcher *m = forks[k];
            auto locked = [&](auto call) {
                std::lock_guard<std::mutex> hold(family);
                return call();
            };
            const size_t back = 5 + k;
            std::vector<uint32_t> mask(nw);
            for (int pass = 0; pass < 2; pass++) {
                got[k].clear();
                for (size_t i = 0; i < ids.size(); i++) {
                    if (i == ids.size() - back) { // take the rest back, and again
                        EXPECT_EQ(locked([&] { return gm_token_rollback(m, i); }), 0);
                        for (size_t j = 0; j < i; j++)
                            EXPECT_EQ(locked([&] { return gm_token_accept(m, ids[j]); }), 1);
                    }
                    locked([&] { return gm_token_fill_mask(m, mask.data(), nw); });
                    got[k].insert(got[k].end(), mask.begin(), mask.end());
                    EXPECT_EQ(locked([&] { return gm_token_accept(m, ids[i]); }), 1);
                }
                locked([&] {
                    gm_token_matcher_reset(m);
                    return 0;
                });
            }
        });
    for (auto &t : threads) t.join();
    for (size_t k = 0; k < forks.size(); k++) EXPECT_EQ(got[k], want) << "fork " << k;
    for (gm_token_matcher *m : forks) gm_token_matcher_free(m);
    gm_token_matcher_free(base);
}

// Families of forks spread over the text, and the masks one thread fills for them.
struct Batch {
    std::vector<gm_token_matcher *> ms;
    std::vector<uint32_t> want;
    size_t nw;
    // fams families of `each` members over ix (default the shared one); a family cache of 0
    // bytes leaves the masks to the index's store, and an index that keeps none walks them all.
    Batch(const Shared &s, int fams, int each, size_t cache_bytes, gm_token_index *ix = nullptr)
        : nw(gm_token_mask_words(s.ix)) {
        std::vector<uint32_t> ids = s.spelling();
        gm_token_matcher_options o;
        gm_token_matcher_options_init(&o);
        o.cache_bytes = cache_bytes;
        for (int fam = 0; fam < fams; fam++) {
            gm_token_matcher *base = gm_token_matcher_new(ix ? ix : s.ix, &o, nullptr);
            for (size_t i = 0; i < static_cast<size_t>(fam * 5) % ids.size(); i++)
                gm_token_accept(base, ids[i]);
            ms.push_back(base);
            for (int k = 1; k < each; k++) {
                gm_token_matcher *f = gm_token_matcher_fork(base);
                for (size_t i = 0; i < static_cast<size_t>(k * 3) % ids.size(); i++)
                    gm_token_accept(f, ids[i]);
                ms.push_back(f);
            }
        }
        refresh();
    }
    ~Batch() {
        for (gm_token_matcher *m : ms) gm_token_matcher_free(m);
    }
    void refresh() {
        want.assign(ms.size() * nw, 0);
        for (size_t i = 0; i < ms.size(); i++) gm_token_fill_mask(ms[i], want.data() + i * nw, nw);
    }
    // Every matcher takes the next byte of the text where it can, so the next batch differs.
    void step(const Shared &s) {
        for (uint32_t id : s.spelling())
            for (gm_token_matcher *m : ms) gm_token_accept(m, id);
        refresh();
    }
};

TEST(TokenThreads, PoolReusedOverManyBatchesGetsTheMasksOfOneThread) {
    Shared s;
    ASSERT_TRUE(s.ix);
    for (unsigned threads : {1u, 3u, 8u}) {
        gm_token_pool *pool = gm_token_pool_new(threads, nullptr);
        ASSERT_TRUE(pool);
        EXPECT_EQ(gm_token_pool_threads(pool), threads);
        // Heavy batches (every mask a walk) long enough to be shared out, light ones (masks
        // from the cache) that stay on the caller, one family of many forks, and single masks.
        Batch heavy(s, 48, 2, 0), light(s, 16, 1, 1 << 20), forks(s, 1, 40, 0), one(s, 1, 1, 0);
        for (int round = 0; round < 60; round++) {
            for (Batch *b : {&heavy, &light, &forks, &one}) {
                std::vector<uint32_t> got(b->want.size(), 0xdeadbeef);
                ASSERT_EQ(
                    gm_token_pool_fill_masks(pool, b->ms.data(), b->ms.size(), got.data(), b->nw),
                    0);
                ASSERT_EQ(got, b->want) << "threads " << threads << " round " << round;
            }
            if (round % 20 == 19)
                for (Batch *b : {&heavy, &light, &forks}) b->step(s);
        }
        gm_token_pool_free(pool);
    }
}

// The workers' path on every call, whatever the clock says: the caller's first masks alone, the
// rest grouped by family and claimed by all (past 512 matchers, chunk after chunk), over an index
// that keeps no masks (every mask a walk on a worker's walker, walkers made while others walk)
// and over the shared one; each batch against one thread's fills, and its first round against
// per-token replay. A matcher dead at a limit in the shared part fails the batch alone.
TEST(TokenThreads, PoolSharingEveryBatchGetsTheMasksOfOneThreadAndOfReplay) {
    Shared s;
    ASSERT_TRUE(s.ix);
    gm_token_index_options io;
    gm_token_index_options_init(&io);
    io.shared_bytes = 0;
    gm_token_index *bare = gm_token_index_new(s.p, s.v, &io, nullptr);
    ASSERT_TRUE(bare);
    gm_token_matcher_options dead_o;
    gm_token_matcher_options_init(&dead_o);
    dead_o.matcher.max_depth = 1; // the grammar nests deeper at its start: dead from the outset
    struct Case {
        const char *name;
        int fams, each;
        gm_token_index *ix;
        size_t dead_at; // where a dead matcher goes, or 0 for none
    };
    const Case cases[] = {
        {"walks, families of two", 24, 2, bare, 0},
        {"walks, one family of forks", 1, 30, bare, 0},
        {"the store, past two chunks", 300, 2, nullptr, 0},
        {"walks, a dead matcher among the shared", 20, 2, bare, 23},
    };
    for (unsigned threads : {2u, 3u, 8u}) {
        gm_token_pool *pool = gm_token_pool_new(threads, nullptr);
        ASSERT_TRUE(pool);
        gm_tok::pool_share_every_batch(pool);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Batch b(s, c.fams, c.each, 0, c.ix);
            if (c.dead_at) {
                gm_token_matcher *dead = gm_token_matcher_new(c.ix ? c.ix : s.ix, &dead_o, nullptr);
                ASSERT_TRUE(dead);
                b.ms.insert(b.ms.begin() + static_cast<long>(c.dead_at), dead); // freed with b
                b.refresh();
            }
            for (size_t i = 0; i < b.ms.size(); i += 7) {
                if (i == c.dead_at && c.dead_at) continue;
                const std::vector<uint32_t> want(b.want.begin() + i * b.nw,
                                                 b.want.begin() + (i + 1) * b.nw);
                ASSERT_EQ(want, token_replay::mask(b.ms[i], s.v)) << "matcher " << i;
            }
            for (int round = 0; round < 6; round++) {
                std::vector<uint32_t> got(b.want.size(), 0xdeadbeef);
                ASSERT_EQ(
                    gm_token_pool_fill_masks(pool, b.ms.data(), b.ms.size(), got.data(), b.nw),
                    c.dead_at ? -1 : 0);
                for (size_t i = 0; i < b.ms.size(); i++)
                    ASSERT_TRUE(std::equal(got.begin() + i * b.nw, got.begin() + (i + 1) * b.nw,
                                           b.want.begin() + i * b.nw))
                        << "round " << round << ", matcher " << i;
                if (round == 2) b.step(s);
            }
        }
        gm_token_pool_free(pool);
    }
    gm_token_index_free(bare);
}

TEST(TokenThreads, TwoCallersTakeTurnsOnOnePool) {
    Shared s;
    ASSERT_TRUE(s.ix);
    gm_token_pool *pool = gm_token_pool_new(4, nullptr);
    ASSERT_TRUE(pool);
    Batch a(s, 24, 2, 0), b(s, 10, 3, 0);
    std::vector<std::thread> callers;
    std::vector<int> bad(2, 0);
    for (int c = 0; c < 2; c++)
        callers.emplace_back([&, c] {
            Batch &mine = c ? b : a;
            std::vector<uint32_t> got(mine.want.size());
            for (int round = 0; round < 30; round++) {
                if (gm_token_pool_fill_masks(pool, mine.ms.data(), mine.ms.size(), got.data(),
                                             mine.nw) != 0 ||
                    got != mine.want)
                    bad[c]++;
            }
        });
    for (auto &t : callers) t.join();
    EXPECT_EQ(bad, std::vector<int>(2, 0));
    gm_token_pool_free(pool);
}

TEST(TokenThreads, PoolsComeAndGoAndRefuseWhatTheyCannotDo) {
    Shared s;
    ASSERT_TRUE(s.ix);
    // Pools freed unused, freed right after a batch, and of no workers at all: no thread or
    // byte is left behind (TSan and LeakSanitizer would say).
    for (int i = 0; i < 20; i++) gm_token_pool_free(gm_token_pool_new(1 + i % 6, nullptr));
    Batch b(s, 12, 2, 0);
    for (unsigned threads : {0u, 1u, 2u, 16u}) {
        gm_token_pool *pool = gm_token_pool_new(threads, nullptr);
        ASSERT_TRUE(pool);
        std::vector<uint32_t> got(b.want.size());
        ASSERT_EQ(gm_token_pool_fill_masks(pool, b.ms.data(), b.ms.size(), got.data(), b.nw), 0);
        EXPECT_EQ(got, b.want);
        EXPECT_EQ(gm_token_pool_fill_masks(pool, b.ms.data(), b.ms.size(), got.data(), b.nw - 1),
                  -1);
        EXPECT_EQ(gm_token_pool_fill_masks(pool, nullptr, 1, got.data(), b.nw), -1);
        EXPECT_EQ(gm_token_pool_fill_masks(pool, b.ms.data(), 0, nullptr, b.nw), 0);
        gm_token_pool_free(pool);
    }
    EXPECT_EQ(gm_token_pool_fill_masks(nullptr, b.ms.data(), 1, b.want.data(), b.nw), -1);
    gm_error e{};
    EXPECT_EQ(gm_token_pool_new(GM_TOKEN_POOL_MAX_THREADS + 1, &e), nullptr);
    EXPECT_EQ(e.code, GM_E_TOO_LARGE);
    EXPECT_STREQ(e.message, "too many threads (limit is 256)");
    gm_token_pool_free(nullptr);
}

TEST(TokenThreads, AMatcherDeadAtALimitFailsTheBatchAndLeavesTheOtherMasksRight) {
    Shared s;
    ASSERT_TRUE(s.ix);
    Batch b(s, 30, 2, 0);
    gm_token_matcher_options o;
    gm_token_matcher_options_init(&o);
    o.matcher.max_depth = 1; // the grammar nests deeper at its start: dead from the outset
    gm_token_matcher *dead = gm_token_matcher_new(s.ix, &o, nullptr);
    ASSERT_TRUE(dead);
    ASSERT_NE(gm_token_status(dead), GM_LIVE);
    const size_t at = 17;
    b.ms.insert(b.ms.begin() + at, dead); // freed with the batch
    b.refresh();
    gm_token_pool *pool = gm_token_pool_new(3, nullptr);
    ASSERT_TRUE(pool);
    for (int how = 0; how < 3; how++) {
        std::vector<uint32_t> got(b.want.size(), 0xdeadbeef);
        const int rc =
            how == 0 ? gm_token_pool_fill_masks(pool, b.ms.data(), b.ms.size(), got.data(), b.nw)
                     : gm_token_fill_masks(b.ms.data(), b.ms.size(), got.data(), b.nw, how * 3 - 2);
        EXPECT_EQ(rc, -1) << how;
        EXPECT_EQ(got, b.want) << how; // the dead matcher's mask cleared, the others right
    }
    gm_token_pool_free(pool);
}

TEST(TokenThreads, BatchCallStartsThreadsOnlyForHeavyBatchesAndGetsTheSameMasks) {
    Shared s;
    ASSERT_TRUE(s.ix);
    Batch heavy(s, 256, 2, 0), light(s, 8, 1, 1 << 20);
    for (unsigned threads : {2u, 6u, 300u})
        for (Batch *b : {&heavy, &light}) {
            std::vector<uint32_t> got(b->want.size());
            ASSERT_EQ(gm_token_fill_masks(b->ms.data(), b->ms.size(), got.data(), b->nw, threads),
                      0);
            EXPECT_EQ(got, b->want) << threads;
        }
}

} // namespace

// What one matcher learns serves every matcher over the index: 8 threads of 6 matchers each walk
// random documents of their own over one index (its mask store and walkers shared), each mask
// compared with a lone twin over an index that keeps nothing (every mask walked), and now and
// then with per-token replay. A store small enough to be emptied every few masks changes nothing.
TEST(TokenShared, ManyMatchersOverOneIndexOnThreadsGetTheAnswersOfALoneTwin) {
    Shared s;
    ASSERT_TRUE(s.ix);
    // Nesting: one position at many depths, told apart only by the frames below its top.
    const char *const nested = R"(root ::= v
v ::= "{" ( v ( "," v )* )? "}" | [a-z]+)";
    gm_error e{};
    gm_program *np = gm_compile(nested, strlen(nested), nullptr, &e);
    ASSERT_TRUE(np) << e.message;
    struct Case {
        const char *name;
        const gm_program *p;
        size_t shared_bytes;
    };
    const size_t nw = gm_token_mask_words(s.ix);
    // A shard of the small store holds two masks: it is emptied over and over while others read.
    const size_t small = 16 * (2 * (nw * 4 + 4096) + 512);
    const Case cases[] = {
        {"keys and strings, the default store", s.p, size_t{256} << 20},
        {"keys and strings, a store emptied every few masks", s.p, small},
        {"nesting, the default store", np, size_t{256} << 20},
        {"nesting, a store emptied every few masks", np, small},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gm_token_index_options io;
        gm_token_index_options_init(&io);
        io.shared_bytes = c.shared_bytes;
        gm_token_index *ix = gm_token_index_new(c.p, s.v, &io, nullptr);
        io.shared_bytes = 0;
        gm_token_index *lone = gm_token_index_new(c.p, s.v, &io, nullptr);
        ASSERT_TRUE(ix && lone);
        constexpr int THREADS = 8, EACH = 6, STEPS = 120;
        std::vector<std::string> faults(THREADS);
        std::vector<long> masks(THREADS, 0);
        std::vector<std::thread> ts;
        for (int t = 0; t < THREADS; t++)
            ts.emplace_back([&, t] {
                std::mt19937 rng(1000 + t);
                std::vector<gm_token_matcher *> ms, twins;
                for (int k = 0; k < EACH; k++) {
                    ms.push_back(gm_token_matcher_new(ix, nullptr, nullptr));
                    twins.push_back(gm_token_matcher_new(lone, nullptr, nullptr));
                }
                std::vector<uint32_t> got(nw), want(nw);
                for (int step = 0; step < STEPS && faults[t].empty(); step++)
                    for (int k = 0; k < EACH && faults[t].empty(); k++) {
                        gm_token_matcher *m = ms[k], *w = twins[k];
                        if (!m || !w) {
                            faults[t] = "a matcher could not be made";
                            break;
                        }
                        const long a = gm_token_fill_mask(m, got.data(), nw);
                        const long b = gm_token_fill_mask(w, want.data(), nw);
                        masks[t]++;
                        if (a != b || got != want) {
                            faults[t] =
                                "mask differs from the lone twin's at step " + std::to_string(step);
                            break;
                        }
                        if (step % 40 == 7 && got != token_replay::mask(m, s.v)) {
                            faults[t] = "mask differs from replay at step " + std::to_string(step);
                            break;
                        }
                        std::vector<uint32_t> ids;
                        for (uint32_t id = 0; id < nw * 32; id++)
                            if (got[id >> 5] >> (id & 31) & 1) ids.push_back(id);
                        if (ids.empty() || gm_token_finished(m)) {
                            gm_token_matcher_reset(m);
                            gm_token_matcher_reset(w);
                            continue;
                        }
                        const uint32_t id = ids[rng() % ids.size()];
                        if (gm_token_accept(m, id) != 1 || gm_token_accept(w, id) != 1)
                            faults[t] = "a token of the mask was refused";
                        // Now and then a step back, which crosses the states the others met.
                        if (rng() % 16 == 0 && gm_token_rollback(m, 1) != gm_token_rollback(w, 1))
                            faults[t] = "rollbacks differ";
                    }
                for (int k = 0; k < EACH; k++) {
                    gm_token_matcher_free(ms[k]);
                    gm_token_matcher_free(twins[k]);
                }
            });
        for (auto &th : ts) th.join();
        for (int t = 0; t < THREADS; t++) {
            EXPECT_EQ(faults[t], "") << "thread " << t;
            EXPECT_EQ(masks[t], long{STEPS} * EACH) << "thread " << t;
        }
        gm_token_index_free(lone);
        gm_token_index_free(ix);
    }
    gm_program_free(np);
}
