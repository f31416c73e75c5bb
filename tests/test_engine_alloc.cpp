// The engine's heap use: none once a matcher exists, whatever it is fed or asked, and a clean
// failure at every allocation of compiling, creating and forking. Linked with malloc, calloc and
// realloc wrapped, and with operator new replaced, so that every way to the heap is counted.
#include "engine/program_internal.h"
#include "testing/heap_count.h"
#include "testing/small_json.h"
#include "testing/test_alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

gm_program *compile(const std::string &text) {
    gm_error err;
    gm_program *p = gm_compile(text.data(), text.size(), nullptr, &err);
    EXPECT_NE(p, nullptr) << err.message;
    return p;
}

TEST(EngineAlloc, TheWalkTakesNoHeapMemory) {
    // Every query and a refused byte before each byte; a walk deep and varied enough to flush a
    // small cache many times; a byte at the depth limit, rollback and copy.
    gm_program *json = compile(kSmallJsonGrammar);
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.cache_bytes = 64 << 10;
    o.max_depth = 1000;
    gm_matcher *m = gm_matcher_new(json, &o, nullptr);
    gm_matcher *other = gm_matcher_fork(m);
    std::string doc = R"({"ab": [1, {"c": true}, "x"], "d": 42})";
    const std::string deep = std::string(150, '[') + "1" + std::string(150, ']');
    const std::string walks[2] = {doc, deep};
    long accepted = 0, forced = 0, admitted = 0, failed = 0, shortest = 0, nested = 0;
    EXPECT_EQ(heap_blocks([&] {
                  for (int round = 0; round < 20; ++round) {
                      gm_matcher_reset(m);
                      for (char b : walks[round % 2]) {
                          uint8_t mask[32];
                          int can_end;
                          admitted += gm_admissible(m, mask, &can_end);
                          char out[256];
                          forced += static_cast<long>(gm_forced(m, out, sizeof out));
                          shortest += gm_shortest_end(m, out, sizeof out) > 0;
                          gm_accept(m, '~');
                          accepted += gm_accept(m, static_cast<uint8_t>(b));
                      }
                      gm_rollback(m, 100);
                      gm_matcher_copy(other, m);
                  }
                  gm_matcher_reset(m);
                  for (int i = 0; i < 1000; ++i) {
                      const int rc = gm_accept(m, '[');
                      nested += rc == 1;
                      failed += rc == -1;
                  }
              }),
              0);
    EXPECT_EQ(accepted, long(walks[0].size() + walks[1].size()) * 10);
    EXPECT_GT(forced, 0);
    EXPECT_GT(admitted, 0);
    EXPECT_GT(shortest, 0);
    EXPECT_GT(nested, 150);
    EXPECT_GT(gm__cache_epoch(m), 2u); // the walk did flush the cache
    EXPECT_EQ(nested + failed, 1000);
    gm_matcher_free(other);
    gm_matcher_free(m);
    gm_program_free(json);
}

// Failing each allocation in turn: every one is reported as out of memory and nothing leaks.
TEST(EngineAlloc, EveryAllocationMayFail) {
    std::string text = kSmallJsonGrammar;
    for (int i = 0; i < 200; ++i)
        text += "extra" + std::to_string(i) + " ::= [a-z] \"" + std::to_string(i) + "\"*\n";
    const long live = test_alloc::live();
    int failures = 0;
    for (long k = 1;; ++k) {
        test_alloc::fail_nth(k);
        gm_error err;
        gm_program *p = gm_compile(text.data(), text.size(), nullptr, &err);
        gm_matcher *m = p != nullptr ? gm_matcher_new(p, nullptr, &err) : nullptr;
        gm_matcher *f = m != nullptr ? gm_matcher_fork(m) : nullptr;
        const bool hit = test_alloc::failed();
        test_alloc::reset();
        if (!hit) {
            EXPECT_NE(f, nullptr);
            gm_matcher_free(f);
            gm_matcher_free(m);
            gm_program_free(p);
            break;
        }
        failures++;
        if (m == nullptr) {
            EXPECT_EQ(err.code, GM_E_NOMEM) << k;
            EXPECT_STREQ(err.message, "out of memory") << k;
        } else {
            EXPECT_EQ(f, nullptr) << k;
        }
        gm_matcher_free(f);
        gm_matcher_free(m);
        gm_program_free(p);
        EXPECT_EQ(test_alloc::live(), live) << k;
    }
    EXPECT_GT(failures, 10);
}

} // namespace
