// The byte matcher's shadow test (testing/engine_shadow.h): walks with the cache at every size
// from the least to the default beside a twin with a huge cache, over random grammars (with the
// chart recogniser beside the twin) and over the grammars of large real schemas (long walks,
// weighted toward what the twin admits), rollbacks and forks crossing the flushes.
#include "jsonschema/jsonschema.h"
#include "testing/engine_shadow.h"
#include "testing/random_grammar.h"
#include "testing/sanitized.h"
#include "testing/schema_corpus.h"
#include "engine/program_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Under the sanitizers a quarter of the walking, to stay within CI's time.
constexpr int kScale = testing_build::sanitized ? 4 : 1;

struct Prog {
    gm_program *p = nullptr;
    explicit Prog(const std::string &text)
        : p(gm_compile(text.data(), text.size(), nullptr, nullptr)) {}
    ~Prog() { gm_program_free(p); }
    Prog(const Prog &) = delete;
    Prog &operator=(const Prog &) = delete;
};

gm_matcher_options with_cache(size_t bytes) {
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.cache_bytes = bytes;
    o.max_stacks = 256;
    o.work_bound = 4096;
    return o;
}

TEST(EngineShadow, TinyCachesOnRandomGrammarsAgreeWithAHugeOne) {
    random_grammar gen(20261221, 5);
    const gm_matcher_options twin = with_cache(size_t{64} << 20);
    const size_t caches[] = {size_t{4} << 10, size_t{8} << 10, size_t{64} << 10};
    engine_shadow_stats st;
    for (int round = 0; round < 600 / kScale; ++round) {
        const std::string g = gen.grammar();
        const std::vector<uint8_t> c = gen.bytes(300);
        Prog p(g);
        if (!p.p) continue;
        auto chart = std::make_unique<gr_grammar>();
        const bool fixed = gr_parse(chart.get(), g.c_str()) == 0;
        const gm_matcher_options small = with_cache(caches[round % 3]);
        engine_shadow_options o;
        o.small = &small;
        o.twin = &twin;
        o.chart = fixed ? chart.get() : nullptr;
        o.chart_max = 200;
        const std::string fault = engine_shadow(p.p, c.data(), c.size(), o, &st);
        gr_free(chart.get());
        ASSERT_EQ(fault, "") << g;
    }
    // The walks did flush, roll back, fork and meet the chart.
    EXPECT_GT(st.flushes, 20u / kScale);
    EXPECT_GT(st.rollbacks, 500 / kScale);
    EXPECT_GT(st.forks, 500 / kScale);
    EXPECT_GT(st.charted, 10000 / kScale);
    RecordProperty("limits", int(st.limits));
}

TEST(EngineShadow, LargeSchemaGrammarsAtEveryCacheSize) {
    const std::vector<std::string> files = schema_corpus::files(schema_corpus::list::large);
    if (files.empty()) GTEST_SKIP() << schema_corpus::FETCH_HINT;
    sx_options so;
    sx_options_init(&so);
    so.ignore_unique_items = 1;
    const gm_matcher_options twin = with_cache(size_t{256} << 20);
    const size_t caches[] = {size_t{64} << 10, size_t{256} << 10, size_t{1} << 20, size_t{4} << 20};
    // The grammars of four schemas spread over those the translator takes.
    struct Grammar {
        std::string name, text;
    };
    std::vector<Grammar> all;
    for (const std::string &f : files) {
        const std::string text = schema_corpus::read(f);
        gm_error e{};
        char *g = sx_schema_to_gbnf(text.data(), text.size(), &so, &e);
        if (!g) continue;
        all.push_back({f.substr(schema_corpus::dir().size() + 1), g});
        std::free(g);
    }
    std::mt19937 rng(7);
    int walked = 0;
    for (size_t k = 0; k < 4 && !all.empty(); k++) {
        const Grammar &g = all[k * all.size() / 4];
        Prog p(g.text);
        ASSERT_NE(p.p, nullptr) << g.name;
        auto chart = std::make_unique<gr_grammar>();
        const bool fixed = gr_parse(chart.get(), g.text.c_str()) == 0;
        walked++;
        for (size_t cache : caches) {
            // Mostly admissible bytes, some raw; rollbacks and forks now and then.
            std::vector<uint8_t> c(20000 / kScale);
            for (uint8_t &b : c) b = static_cast<uint8_t>(rng());
            const gm_matcher_options small = with_cache(cache);
            engine_shadow_options o;
            o.small = &small;
            o.twin = &twin;
            o.chart = fixed ? chart.get() : nullptr;
            o.chart_max = 150;
            engine_shadow_stats st;
            EXPECT_EQ(engine_shadow(p.p, c.data(), c.size(), o, &st), "")
                << g.name << ", cache " << (cache >> 10) << " KiB";
            std::printf("%s %zu KiB: %ld steps, %ld rollbacks, %ld forks, %llu flushes, %ld "
                        "limits, %ld charted\n",
                        g.name.c_str(), cache >> 10, st.steps, st.rollbacks, st.forks,
                        static_cast<unsigned long long>(st.flushes), st.limits, st.charted);
        }
        gr_free(chart.get());
    }
    EXPECT_GT(walked, 0);
}

} // namespace
