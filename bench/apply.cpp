// Applying a mask to a row of logits beside a plain copy of the same row, in one run: the
// vocabularies of Llama 3 (128,256) and o200k (200,019), the three element types, and three
// masks: inside a string (nearly every token allowed), at a structural position (a handful
// allowed), and random bits (every word mixed, the slowest case).
#include "bench/serve.h"
#include "tokens/tokens.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace serve_bench {

namespace {

struct MaskKind {
    const char *name;
    double allowed; // the share of allowed tokens; the string and structural masks come in runs
    bool runs;
};
const MaskKind KINDS[] = {
    {"string", 0.98, true}, {"structural", 0.001, true}, {"random", 0.5, false}};

struct TypeSpec {
    gm_logits_type type;
    size_t size;
    const char *name;
};
const TypeSpec TYPES[] = {
    {GM_LOGITS_F32, 4, "f32"}, {GM_LOGITS_F16, 2, "f16"}, {GM_LOGITS_BF16, 2, "bf16"}};

std::vector<uint32_t> make_mask(size_t ntokens, const MaskKind &k) {
    std::mt19937 rng(1);
    std::vector<uint32_t> m((ntokens + 31) / 32, 0);
    std::uniform_real_distribution<double> u(0, 1);
    for (size_t i = 0; i < ntokens;) {
        // Runs of a few hundred tokens share a fate, as the trie's subtrees do in a real mask.
        size_t run = k.runs ? 1 + rng() % 400 : 1;
        bool on = u(rng) < k.allowed;
        for (; run > 0 && i < ntokens; run--, i++)
            if (on) m[i / 32] |= 1u << (i % 32);
    }
    return m;
}

} // namespace

void register_apply() {
    for (const VocabSize &vs : VOCAB_SIZES)
        for (const TypeSpec &t : TYPES) {
            const size_t bytes = vs.size * t.size;
            std::string name = std::string("copy/") + vs.label + "/" + t.name;
            benchmark::RegisterBenchmark(name.c_str(), [bytes](benchmark::State &st) {
                std::vector<uint8_t> src(bytes, 1), dst(bytes);
                for (auto _ : st) {
                    std::memcpy(dst.data(), src.data(), bytes);
                    benchmark::DoNotOptimize(dst.data());
                    benchmark::ClobberMemory();
                }
            })->Unit(benchmark::kMicrosecond);
            for (const MaskKind &k : KINDS) {
                name = std::string("apply/") + vs.label + "/" + t.name + "/" + k.name;
                const size_t ntokens = vs.size;
                benchmark::RegisterBenchmark(name.c_str(), [ntokens, bytes, &t,
                                                            &k](benchmark::State &st) {
                    std::vector<uint32_t> mask = make_mask(ntokens, k);
                    std::vector<uint8_t> logits(bytes, 1);
                    for (auto _ : st) {
                        if (gm_apply_token_mask(logits.data(), t.type, ntokens, mask.data(),
                                                ntokens) != 0) {
                            st.SkipWithError("gm_apply_token_mask refused its arguments");
                            break;
                        }
                        benchmark::DoNotOptimize(logits.data());
                        benchmark::ClobberMemory();
                    }
                })->Unit(benchmark::kMicrosecond);
            }
        }
}

} // namespace serve_bench
