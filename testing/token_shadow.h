// The shadow walk of the token layer: a token matcher under test (small engine cache, whatever
// mask implementation the library has) walked side by side with a twin whose caches are huge,
// over one index. Every mask, every accept (chosen and refused tokens), the forced bytes, every
// rollback and every fork are compared; the matcher under test may instead report a limit
// (gm_token_status), never give another answer. Only the public token API is used, so the walk
// checks any implementation behind it. Shared by the shadow test and the token fuzzer.
#pragma once

#include "tokens/tokens.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace token_shadow {

struct options {
    size_t cache_bytes = size_t{64} << 10;     // the engine cache of the matcher under test
    size_t mask_cache_bytes = size_t{1} << 20; // its mask cache (0: none)
    size_t twin_cache_bytes = size_t{256} << 20;
    uint32_t tokens = 5000;        // tokens accepted in all, over as many documents as that takes
    uint32_t rollback_tokens = 64; // both matchers' rollback_tokens
    uint64_t seed = 1;
};

struct stats {
    long masks = 0;      // masks compared
    long accepts = 0;    // chosen tokens accepted by both
    long refusals = 0;   // tokens outside the mask offered to both
    long rollbacks = 0;  // rollbacks compared
    long forks = 0;      // forks walked beside their origins
    long documents = 0;  // documents ended by an end-of-text token
    long limits = 0;     // walks the matcher under test ended by reporting the cache limit
    long flushes = 0;    // engine cache flushes seen by the matcher under test
    size_t max_text = 0; // the longest text of a document, in bytes
};

// Walk ix with random tokens (weighted toward long tokens, long strings and deep nesting).
// Returns "" or the first difference, with the text's tail.
std::string walk(const gm_token_index *ix, const gm_vocab *v, const options &o, stats *st);

} // namespace token_shadow
