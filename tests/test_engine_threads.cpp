// Many matchers over one program from many threads at once: each thread walks its own documents
// with its own matcher family (forks included) and must get the answers a lone matcher gets.
// Run under ThreadSanitizer by `make test-tsan`, which is where a shared write would show.
#include "engine/engine.h"
#include "testing/engine_check.h"
#include "testing/small_json.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The answers of one walk: per byte the accept result, the admissible count and can-end.
std::string walk(const gm_program *p, const std::string &doc, size_t cache_bytes) {
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.cache_bytes = cache_bytes;
    gm_matcher *m = gm_matcher_new(p, &o, nullptr);
    gm_matcher *f = gm_matcher_fork(m);
    std::string out;
    for (char c : doc) {
        uint8_t mask[32];
        int end;
        const int n = gm_admissible(m, mask, &end);
        out += std::to_string(n) + (end ? "e " : " ");
        out += std::to_string(gm_accept(m, static_cast<uint8_t>(c)));
        gm_matcher_copy(f, m);
        gm_accept(f, '}');
    }
    out += engine_dump(m);
    gm_matcher_free(f);
    gm_matcher_free(m);
    return out;
}

TEST(EngineThreads, ManyMatchersOverOneProgram) {
    gm_program *p = gm_compile(kSmallJsonGrammar, std::char_traits<char>::length(kSmallJsonGrammar),
                               nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    std::vector<std::string> docs;
    for (int i = 0; i < 8; ++i) {
        std::string d = "{\"k\": [";
        for (int j = 0; j < 200 + 50 * i; ++j) d += (j ? ", " : "") + std::to_string(j * i);
        docs.push_back(d + "], \"s\": \"" + std::string(100 * i, 'q') + "\"}");
    }
    std::vector<std::string> want;
    for (const std::string &d : docs) want.push_back(walk(p, d, 4 << 20));
    std::vector<std::string> got(docs.size() * 2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            // Half the threads with a cache small enough to flush.
            got[t] = walk(p, docs[t % docs.size()], t % 2 ? 64 << 10 : 4 << 20);
        });
    for (std::thread &t : threads) t.join();
    for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], want[t % docs.size()]) << t;
    gm_program_free(p);
}

} // namespace
