// The serving step's benchmarks beside the mask fill: applying masks to logits, and filling a
// batch of masks on a pool of threads.
#pragma once

#include <cstddef>

namespace serve_bench {

struct VocabSize {
    const char *label;
    size_t size;
};
// Llama 3's and o200k's vocabularies.
constexpr VocabSize VOCAB_SIZES[] = {{"128k", 128256}, {"200k", 200019}};

void register_apply();
// Needs o200k from tools/fetch-vocabularies.sh; false (and nothing registered) without it.
bool register_pool();

} // namespace serve_bench
