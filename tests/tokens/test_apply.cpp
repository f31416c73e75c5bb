// Masks applied to logits against a per-token reference: every kernel, the three element types,
// random masks with runs of whole allowed and refused words, NaN and infinite logits, lengths
// around the word size, rows starting off any vector boundary, strided batches and their gaps.
#include "tokens/apply_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using gm_tok::ApplyKernel;

struct Type {
    gm_logits_type type;
    size_t size;      // bytes of an element
    uint32_t neg_inf; // its -inf
    const char *name;
};
const Type TYPES[] = {{GM_LOGITS_F32, 4, 0xff800000u, "f32"},
                      {GM_LOGITS_F16, 2, 0xfc00u, "f16"},
                      {GM_LOGITS_BF16, 2, 0xff80u, "bf16"}};

// Element i of a buffer of elements of the given size set to v.
void put(std::vector<uint8_t> &buf, size_t size, size_t i, uint32_t v) {
    const uint16_t half = static_cast<uint16_t>(v);
    std::memcpy(buf.data() + i * size, size == 2 ? static_cast<const void *>(&half) : &v, size);
}

// Logits with the awkward values mixed in: NaNs (quiet, signalling, negative), both infinities,
// both zeros, the smallest subnormal, and ordinary values.
uint32_t random_logit(std::mt19937 &rng, const Type &t) {
    static const uint32_t F32[] = {0x7fc00000u, 0x7f800001u, 0xffc00001u, 0x7f800000u,
                                   0xff800000u, 0x00000000u, 0x80000000u, 0x00000001u};
    static const uint32_t F16[] = {0x7e00u, 0x7c01u, 0xfe01u, 0x7c00u,
                                   0xfc00u, 0x0000u, 0x8000u, 0x0001u};
    static const uint32_t BF16[] = {0x7fc0u, 0x7f81u, 0xffc1u, 0x7f80u,
                                    0xff80u, 0x0000u, 0x8000u, 0x0001u};
    if (rng() % 4 == 0) {
        const uint32_t *special = t.type == GM_LOGITS_F32   ? F32
                                  : t.type == GM_LOGITS_F16 ? F16
                                                            : BF16;
        return special[rng() % 8];
    }
    return t.size == 4 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() & 0xffff);
}

// Words in runs: all allowed, all refused, or random bits, as real masks come.
std::vector<uint32_t> random_mask(std::mt19937 &rng, size_t words) {
    std::vector<uint32_t> m(words);
    for (size_t i = 0; i < words;) {
        size_t run = 1 + rng() % 6;
        int kind = static_cast<int>(rng() % 3);
        for (; run > 0 && i < words; run--, i++)
            m[i] = kind == 0 ? ~0u : kind == 1 ? 0u : static_cast<uint32_t>(rng());
    }
    return m;
}

// The reference: logit i of a row keeps its bits when i < ntokens and its bit is set.
void reference(std::vector<uint8_t> &buf, const Type &t, size_t offset, size_t rows, size_t n,
               size_t stride, const std::vector<uint32_t> &masks, size_t mask_stride,
               size_t ntokens) {
    for (size_t r = 0; r < rows; r++)
        for (size_t i = 0; i < n; i++) {
            const uint32_t *m = masks.data() + r * mask_stride;
            bool keep = i < ntokens && (m[i / 32] >> (i % 32) & 1);
            if (!keep) put(buf, t.size, offset + r * stride + i, t.neg_inf);
        }
}

std::vector<ApplyKernel> kernels() {
    std::vector<ApplyKernel> ks{ApplyKernel::PORTABLE};
    if (gm_tok::apply_kernel_available(ApplyKernel::AVX2)) ks.push_back(ApplyKernel::AVX2);
    if (gm_tok::apply_kernel_available(ApplyKernel::AVX512)) ks.push_back(ApplyKernel::AVX512);
    return ks;
}

struct Case {
    size_t rows, ntokens, n, stride, offset; // offset: elements before the first row
};

TEST(ApplyMask, EveryKernelAndTypeMatchesThePerTokenReference) {
    const Case cases[] = {
        {1, 0, 0, 0, 0},
        {1, 0, 5, 5, 1},
        {1, 1, 1, 1, 0},
        {1, 31, 31, 31, 3},
        {1, 32, 32, 32, 1},
        {1, 33, 33, 33, 0},
        {1, 63, 64, 64, 7},
        {1, 64, 64, 64, 0},
        {1, 65, 97, 97, 5},
        {3, 100, 100, 100, 0},
        {3, 100, 130, 141, 2},
        {4, 1000, 1000, 1003, 1},
        {2, 128256, 128256, 128256, 0},
        {2, 151669, 151936, 151940, 3},
        {1, 200019, 200064, 200064, 1},
    };
    std::mt19937 rng(12345);
    for (ApplyKernel k : kernels())
        for (const Type &t : TYPES)
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message()
                             << "kernel " << static_cast<int>(k) << " " << t.name << " rows "
                             << c.rows << " ntokens " << c.ntokens << " n " << c.n << " stride "
                             << c.stride << " offset " << c.offset);
                const size_t words = (c.ntokens + 31) / 32, mask_stride = words + c.rows % 2;
                // Guard elements after the last row, filled like the gaps, must survive.
                const size_t total = c.offset + c.rows * c.stride + 9;
                std::vector<uint8_t> got(total * t.size);
                for (size_t i = 0; i < total; i++) put(got, t.size, i, random_logit(rng, t));
                std::vector<uint32_t> masks = random_mask(rng, c.rows * mask_stride + 1);
                // Bits past the vocabulary are set: they must not be read as allowed.
                for (size_t r = 0; r < c.rows && c.ntokens % 32; r++)
                    masks[r * mask_stride + words - 1] |= ~0u << (c.ntokens % 32);
                std::vector<uint8_t> want = got;
                reference(want, t, c.offset, c.rows, c.n, c.stride, masks, mask_stride, c.ntokens);
                ASSERT_EQ(gm_tok::apply_masks(k, got.data() + c.offset * t.size, t.type, c.rows,
                                              c.n, c.stride, masks.data(), mask_stride, c.ntokens),
                          0);
                ASSERT_EQ(got, want);
            }
}

TEST(ApplyMask, PublicCallsMatchTheReferenceAndRefuseBadArguments) {
    std::mt19937 rng(7);
    const Type &t = TYPES[0];
    const size_t ntokens = 1000, n = 1024, words = (ntokens + 31) / 32;
    std::vector<uint8_t> row(n * 4), want;
    for (size_t i = 0; i < n; i++) put(row, 4, i, random_logit(rng, t));
    std::vector<uint32_t> mask = random_mask(rng, words);
    want = row;
    reference(want, t, 0, 1, n, n, mask, words, ntokens);
    ASSERT_EQ(gm_apply_token_mask(row.data(), GM_LOGITS_F32, n, mask.data(), ntokens), 0);
    EXPECT_EQ(row, want);

    // Each refusal leaves the logits as they were.
    const std::vector<uint8_t> before = row;
    struct Bad {
        void *logits;
        int type;
        size_t rows, n, stride;
        const uint32_t *mask;
        size_t mask_stride, ntokens;
        const char *why;
    } bad[] = {
        {row.data(), GM_LOGITS_F32, 1, 999, 999, mask.data(), words, ntokens, "row too short"},
        {row.data(), 3, 1, n, n, mask.data(), words, ntokens, "unknown type"},
        {nullptr, GM_LOGITS_F32, 1, n, n, mask.data(), words, ntokens, "no logits"},
        {row.data(), GM_LOGITS_F32, 1, n, n, nullptr, words, ntokens, "no mask"},
        {row.data(), GM_LOGITS_F32, 1, n, n, mask.data(), words - 1, ntokens, "mask stride"},
        {row.data(), GM_LOGITS_F32, 2, n / 2, n / 2 - 1, mask.data(), words, 100, "row stride"},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(gm_apply_token_masks(b.logits, static_cast<gm_logits_type>(b.type), b.rows, b.n,
                                       b.stride, b.mask, b.mask_stride, b.ntokens),
                  -1)
            << b.why;
        EXPECT_EQ(row, before) << b.why;
    }
    EXPECT_EQ(gm_apply_token_mask(row.data(), GM_LOGITS_F32, 999, mask.data(), ntokens), -1);
    EXPECT_EQ(row, before);
}

} // namespace
