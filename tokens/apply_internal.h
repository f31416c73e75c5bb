// Internal: the ways the mask is applied to logits, named so the tests can run each one.
#ifndef GRAMMASK_TOKENS_APPLY_INTERNAL_H
#define GRAMMASK_TOKENS_APPLY_INTERNAL_H

#include "tokens/tokens.h"

namespace gm_tok {

enum class ApplyKernel {
    PORTABLE, // 32-byte vectors of the compiler, lowered to what the target has (SSE2, NEON, none)
    AVX2,     // the same code with AVX2 instructions, on x86 processors that have them
    AVX512,   // 16-bit logits by masked stores straight from the mask words (float32 as AVX2),
              // on x86 with AVX-512BW
};

// Whether this processor can run kernel k.
bool apply_kernel_available(ApplyKernel k);

// gm_apply_token_masks with the given kernel (one that is available).
int apply_masks(ApplyKernel k, void *logits, gm_logits_type type, size_t rows, size_t n,
                size_t row_stride, const uint32_t *masks, size_t mask_stride, size_t ntokens);

} // namespace gm_tok

#endif
