// Token-mask benchmarks over real vocabularies, in the manner of mask benchmarks for structured
// generation: a valid document is spelled in the vocabulary's tokens and a mask is filled at every
// token position, on one thread; each figure is the average, p50, p99 and max of one mask, over
// all positions of all repetitions. Also: the time to the first mask of a new schema (index,
// matcher and one mask, after the vocabulary is loaded) and the vocabulary load itself.
//
// Needs the vocabularies of tools/fetch-vocabularies.sh; without them it says so and times nothing.
#include "tokens/tokens.h"
#include "schema/schema.h"
#include "testing/token_workloads.h"
#include "testing/vocab_files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

const vocab_files::fetched VOCABS[] = {vocab_files::O200K, vocab_files::LLAMA3};

gm_program *compile_schema(const std::string &schema) {
    char err[256];
    char *g = schema_to_gbnf(schema.c_str(), err, sizeof err);
    if (!g) {
        std::fprintf(stderr, "schema: %s\n", err);
        std::exit(1);
    }
    gm_error e{};
    gm_program *p = gm_compile(g, std::strlen(g), nullptr, &e);
    std::free(g);
    if (!p) {
        std::fprintf(stderr, "grammar: %s\n", e.message);
        std::exit(1);
    }
    return p;
}

void set_percentiles(benchmark::State &st, std::vector<double> &us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double x : us) sum += x;
    auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))];
    };
    st.counters["avg_us"] = sum / us.size();
    st.counters["p50_us"] = at(0.50);
    st.counters["p99_us"] = at(0.99);
    st.counters["max_us"] = us.back();
    st.counters["masks"] = static_cast<double>(us.size());
}

// One pass: a new matcher (empty caches), a mask before each token and after the last.
// Returns the index's bytes with the pass's matcher alive (its cache included).
size_t mask_pass(const gm_token_index *ix, const std::vector<uint32_t> &toks,
                 std::vector<uint32_t> &mask, std::vector<double> &us) {
    gm_token_matcher *m = gm_token_matcher_new(ix, nullptr, nullptr);
    for (size_t i = 0; i <= toks.size(); i++) {
        auto t0 = clock_type::now();
        long n = gm_token_fill_mask(m, mask.data(), mask.size());
        auto t1 = clock_type::now();
        benchmark::DoNotOptimize(n);
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (i < toks.size() && gm_token_accept(m, toks[i]) != 1) {
            std::fprintf(stderr, "token %zu of the document refused\n", i);
            std::exit(1);
        }
    }
    size_t bytes = gm_token_index_bytes(ix);
    gm_token_matcher_free(m);
    return bytes;
}

} // namespace

int main(int argc, char **argv) {
    std::map<std::string, gm_vocab *> vocabs;
    for (const vocab_files::fetched &s : VOCABS) {
        gm_vocab *v = vocab_files::load_fetched(s);
        if (!v) {
            std::printf("mask benchmarks skipped: %s (%s)\n", vocab_files::FETCH_HINT, s.file);
            return 0;
        }
        vocabs[s.label] = v;
        std::printf("%s: %u ids, %zu bytes of tables and trie\n", s.label, gm_vocab_size(v),
                    gm_vocab_bytes(v));
    }
    for (const vocab_files::fetched &s : VOCABS) {
        benchmark::RegisterBenchmark((std::string("vocab_load/") + s.label).c_str(),
                                     [&s](benchmark::State &st) {
                                         for (auto _ : st)
                                             gm_vocab_free(vocab_files::load_fetched(s));
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    for (const vocab_files::fetched &s : VOCABS) {
        gm_vocab *v = vocabs[s.label];
        for (const auto &w : token_workloads::all()) {
            gm_program *p = compile_schema(w.schema);
            std::vector<uint32_t> toks = token_workloads::tokenize(v, w.document);
            std::string name = std::string("mask/") + s.label + "/" + w.name;
            benchmark::RegisterBenchmark(name.c_str(), [p, v, toks](benchmark::State &st) {
                gm_token_index *ix = gm_token_index_new(p, v, nullptr, nullptr);
                std::vector<uint32_t> mask(gm_token_mask_words(ix));
                std::vector<double> us;
                size_t bytes = 0;
                for (auto _ : st) bytes = mask_pass(ix, toks, mask, us);
                set_percentiles(st, us);
                st.counters["bytes"] = static_cast<double>(bytes);
                gm_token_index_free(ix);
            })->Unit(benchmark::kMillisecond);
            name = std::string("first_mask/") + s.label + "/" + w.name;
            benchmark::RegisterBenchmark(name.c_str(), [p, v](benchmark::State &st) {
                std::vector<uint32_t> mask((gm_vocab_size(v) + 31) / 32);
                for (auto _ : st) {
                    gm_token_index *ix = gm_token_index_new(p, v, nullptr, nullptr);
                    gm_token_matcher *m = gm_token_matcher_new(ix, nullptr, nullptr);
                    benchmark::DoNotOptimize(gm_token_fill_mask(m, mask.data(), mask.size()));
                    gm_token_matcher_free(m);
                    gm_token_index_free(ix);
                }
            })->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto &[k, v] : vocabs) gm_vocab_free(v);
    return 0;
}
