// Fuzz target: a mask applied to logits, every kernel against a per-token reference.
//
// The input's first bytes choose the element type, the number of rows, the vocabulary's size, the
// row's length past it, the row stride's slack and the rows' start off an aligned boundary; the
// rest is the masks' words (repeated to fill them) and then the logits' bytes. Each kernel must
// set exactly the refused logits of every row to -inf, leave every other byte as it was (gaps
// between rows, the guard after them, NaN payloads), or refuse a row too short for the vocabulary
// with nothing written.
#include "tokens/apply_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "fuzz_apply: %s\n", what);
    std::abort();
}

// Bytes past the last row that no call may write.
constexpr size_t GUARD = 17;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    const gm_logits_type type = static_cast<gm_logits_type>(data[0] % 3);
    const size_t esize = type == GM_LOGITS_F32 ? 4 : 2;
    const uint32_t ninf = type == GM_LOGITS_F32   ? 0xff800000u
                          : type == GM_LOGITS_F16 ? 0xfc00u
                                                  : 0xff80u;
    const size_t rows = 1 + data[1] % 4;
    const size_t ntokens = (static_cast<size_t>(data[2]) << 4 | data[3] >> 4) % 3000;
    // A length 0-15 tokens past the vocabulary, or (top bit) a few short of it: refused.
    const size_t n = data[4] & 0x80 ? (ntokens > (data[4] & 7u) ? ntokens - 1 - (data[4] & 7u) : 0)
                                    : ntokens + (data[4] & 15u);
    const size_t stride = n + data[5] % 9;
    const size_t offset = data[6] % 16; // elements before the first row
    const size_t words = (ntokens + 31) / 32, mask_stride = words + data[7] % 3;
    data += 8;
    size = size - 8;

    const size_t nmask = rows * mask_stride;
    std::vector<uint32_t> masks(nmask ? nmask : 1);
    for (size_t i = 0; i < nmask; i++) {
        uint32_t w = 0;
        for (int b = 0; b < 4 && size; b++)
            w |= static_cast<uint32_t>(data[(4 * i + b) % size]) << (8 * b);
        masks[i] = size ? w : ~0u;
    }
    const size_t total = (offset + rows * stride + GUARD) * esize;
    std::vector<uint8_t> base(total);
    for (size_t i = 0; i < total; i++) base[i] = size ? data[(nmask * 4 + i) % size] : 0;

    std::vector<uint8_t> want = base;
    const bool refused = n < ntokens;
    if (!refused)
        for (size_t r = 0; r < rows; r++)
            for (size_t i = 0; i < n; i++) {
                const uint32_t *m = masks.data() + r * mask_stride;
                if (i < ntokens && (m[i / 32] >> (i % 32) & 1)) continue;
                const uint16_t half = static_cast<uint16_t>(ninf);
                std::memcpy(want.data() + (offset + r * stride + i) * esize,
                            esize == 4 ? static_cast<const void *>(&ninf) : &half, esize);
            }
    for (gm_tok::ApplyKernel k :
         {gm_tok::ApplyKernel::PORTABLE, gm_tok::ApplyKernel::AVX2, gm_tok::ApplyKernel::AVX512}) {
        if (!gm_tok::apply_kernel_available(k)) continue;
        std::vector<uint8_t> got = base;
        const int rc = gm_tok::apply_masks(k, got.data() + offset * esize, type, rows, n, stride,
                                           masks.data(), mask_stride, ntokens);
        if (rc != (refused ? -1 : 0)) fault("wrong result code");
        if (got != want) fault("logits differ from the per-token reference");
    }
    return 0;
}
