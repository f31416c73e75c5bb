// The oracle of the token masks: per-token replay. Each token's bytes are fed one by one to a
// copy of the byte matcher; the token is allowed when all are accepted and the copy stays live.
// Shared by the mask tests, the mask fuzzer and the generation test.
#pragma once

#include "tokens/tokens.h"

#include <cstdint>
#include <string>
#include <vector>

namespace token_replay {

// The mask of m's next token by replay, in the layout of gm_token_fill_mask.
std::vector<uint32_t> mask(const gm_token_matcher *m, const gm_vocab *v);

// The ids set in one mask and not the other, for messages ("+id" only in got, "-id" only in want).
std::string diff(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                 size_t max_ids = 10);

} // namespace token_replay
