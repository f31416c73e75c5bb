// Applying a token mask to a row of logits: refused tokens become -inf, allowed ones keep their
// bits. Logits are handled as unsigned integers of their width, so NaN payloads and signed zeros
// pass through untouched and no floating-point exception can be raised.
#include "tokens/apply_internal.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gm_tok {

namespace {

// Vectors of W bytes of lanes of T: 16 for the portable kernel (the width of SSE2 and NEON, which
// the compiler lowers to scalar code on targets without vectors), 32 for AVX2. Comparisons of a
// vector wider than the target's are split lane by lane, so each kernel keeps to its own width.
template <class T, int W> struct Lanes {
    typedef T V __attribute__((vector_size(W)));
    static constexpr int N = W / static_cast<int>(sizeof(T));
};

// Lane j's bit within its slice of the mask word, for up to 16 lanes.
template <class T>
constexpr T LANE_BITS[16] = {1u << 0,  1u << 1,  1u << 2,  1u << 3, 1u << 4,  1u << 5,
                             1u << 6,  1u << 7,  1u << 8,  1u << 9, 1u << 10, 1u << 11,
                             1u << 12, 1u << 13, 1u << 14, 1u << 15};

// -inf in each format: the sign, an all-ones exponent, a zero fraction.
constexpr uint32_t NEG_INF_F32 = 0xff800000u;
constexpr uint16_t NEG_INF_F16 = 0xfc00u;
constexpr uint16_t NEG_INF_BF16 = 0xff80u;

// The 32 logits of one mask word w that is neither all ones nor zero: each lane keeps its value
// where its bit is set and takes -inf elsewhere.
// Shift counts that bring bit i of a mask word to the sign of lane i % 8 (AVX2, 32-bit lanes).
constexpr int32_t TO_SIGN[32] = {31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};

template <class T, int W>
__attribute__((always_inline)) inline void blend32(T *p, uint32_t w, T ninf) {
    typedef typename Lanes<T, W>::V V;
    constexpr int N = Lanes<T, W>::N;
    if constexpr (W == 32 && sizeof(T) == 4) {
        // AVX2 shifts each lane by its own count: one broadcast of the word, then per vector a
        // shift putting the lane's bit in its sign and a blend on the sign.
        typedef int32_t S __attribute__((vector_size(W)));
        const V inf = V{} + ninf, word = V{} + w;
        for (int k = 0; k < 4; k++) {
            V x;
            S counts;
            memcpy(&x, p + k * N, sizeof x);
            memcpy(&counts, TO_SIGN + k * N, sizeof counts);
            const S keep = reinterpret_cast<S>(word << reinterpret_cast<V>(counts)) < 0;
            x = keep ? x : inf;
            memcpy(p + k * N, &x, sizeof x);
        }
        return;
    }
    V lane_bits;
    memcpy(&lane_bits, LANE_BITS<T>, sizeof lane_bits);
    const V inf = V{} + ninf;
    for (int k = 0; k < 32 / N; k++) {
        V x;
        memcpy(&x, p + k * N, sizeof x);
        // The slice as a T first: cast inside the sum, g++ at -O0 sees an int and refuses to
        // narrow it into the lanes.
        const T slice = static_cast<T>(w >> (k * N));
        const V bits = V{} + slice;
        const V keep = reinterpret_cast<V>((bits & lane_bits) == lane_bits);
        x = keep ? x : inf;
        memcpy(p + k * N, &x, sizeof x);
    }
}

template <class T> __attribute__((always_inline)) inline void fill(T *p, size_t n, T ninf) {
    for (size_t i = 0; i < n; i++) p[i] = ninf;
}

// One row: whole mask words first (an all-ones word touches nothing, a zero word only writes),
// then the tokens of the last partial word, then the padding past the vocabulary.
template <class T, int W>
__attribute__((always_inline)) inline void row(T *p, size_t n, const uint32_t *mask, size_t ntokens,
                                               T ninf) {
    const size_t whole = ntokens / 32;
    for (size_t i = 0; i < whole; i++) {
        const uint32_t w = mask[i];
        if (w == ~0u) continue;
        if (w == 0)
            fill(p + 32 * i, 32, ninf);
        else
            blend32<T, W>(p + 32 * i, w, ninf);
    }
    for (size_t i = 32 * whole; i < ntokens; i++)
        if (!(mask[i / 32] >> (i % 32) & 1)) p[i] = ninf;
    fill(p + ntokens, n - ntokens, ninf);
}

template <class T, int W>
__attribute__((always_inline)) inline void rows(void *logits, size_t nrows, size_t n,
                                                size_t row_stride, const uint32_t *masks,
                                                size_t mask_stride, size_t ntokens, T ninf) {
    T *base = static_cast<T *>(logits);
    for (size_t r = 0; r < nrows; r++)
        row<T, W>(base + r * row_stride, n, masks + r * mask_stride, ntokens, ninf);
}

// Both kernels are this function, at their vector width; the AVX2 one is compiled for that
// instruction set.
template <int W>
__attribute__((always_inline)) inline void
by_type(void *logits, gm_logits_type type, size_t nrows, size_t n, size_t row_stride,
        const uint32_t *masks, size_t mask_stride, size_t ntokens) {
    if (type == GM_LOGITS_F32)
        rows<uint32_t, W>(logits, nrows, n, row_stride, masks, mask_stride, ntokens, NEG_INF_F32);
    else
        rows<uint16_t, W>(logits, nrows, n, row_stride, masks, mask_stride, ntokens,
                          type == GM_LOGITS_F16 ? NEG_INF_F16 : NEG_INF_BF16);
}

void apply_portable(void *logits, gm_logits_type type, size_t nrows, size_t n, size_t row_stride,
                    const uint32_t *masks, size_t mask_stride, size_t ntokens) {
    by_type<16>(logits, type, nrows, n, row_stride, masks, mask_stride, ntokens);
}

#if defined(__x86_64__) || defined(__i386__)
#define GM_APPLY_AVX2 1
__attribute__((target("avx2"))) void apply_avx2(void *logits, gm_logits_type type, size_t nrows,
                                                size_t n, size_t row_stride, const uint32_t *masks,
                                                size_t mask_stride, size_t ntokens) {
    by_type<32>(logits, type, nrows, n, row_stride, masks, mask_stride, ntokens);
}

// With AVX-512 a mask word is itself the write mask of a store: the refused lanes (its
// complement) take -inf in one instruction per 32 16-bit logits, with no lane of
// the mask to expand. Lanes left unselected are not touched, so the logits of allowed tokens keep
// their exact bits. An all-ones word is skipped by a branch: a store under an empty mask still
// costs as much as a full one, and real masks are mostly runs of such words.
__attribute__((target("avx512f,avx512bw"))) void
avx512_row16(uint16_t *p, size_t n, const uint32_t *mask, size_t ntokens, uint16_t ninf) {
    const __m512i inf = _mm512_set1_epi16(static_cast<short>(ninf));
    const size_t whole = ntokens / 32;
    for (size_t i = 0; i < whole; i++) {
        const uint32_t refused = ~mask[i];
        if (refused) _mm512_mask_storeu_epi16(p + 32 * i, static_cast<__mmask32>(refused), inf);
    }
    for (size_t i = 32 * whole; i < ntokens; i++)
        if (!(mask[i / 32] >> (i % 32) & 1)) p[i] = ninf;
    fill(p + ntokens, n - ntokens, ninf);
}

// float32 stays with the AVX2 kernel: its blend already runs at the speed of a copy, and masked
// stores under runs of mostly allowed words measured slower than its skip of whole words.
void apply_avx512(void *logits, gm_logits_type type, size_t nrows, size_t n, size_t row_stride,
                  const uint32_t *masks, size_t mask_stride, size_t ntokens) {
    if (type == GM_LOGITS_F32) {
        apply_avx2(logits, type, nrows, n, row_stride, masks, mask_stride, ntokens);
        return;
    }
    for (size_t r = 0; r < nrows; r++)
        avx512_row16(static_cast<uint16_t *>(logits) + r * row_stride, n, masks + r * mask_stride,
                     ntokens, type == GM_LOGITS_F16 ? NEG_INF_F16 : NEG_INF_BF16);
}
#endif

} // namespace

bool apply_kernel_available(ApplyKernel k) {
    if (k == ApplyKernel::PORTABLE) return true;
#ifdef GM_APPLY_AVX2
    if (k == ApplyKernel::AVX512)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx2");
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

int apply_masks(ApplyKernel k, void *logits, gm_logits_type type, size_t nrows, size_t n,
                size_t row_stride, const uint32_t *masks, size_t mask_stride, size_t ntokens) {
    if (type != GM_LOGITS_F32 && type != GM_LOGITS_F16 && type != GM_LOGITS_BF16) return -1;
    if (n < ntokens || mask_stride < (ntokens + 31) / 32 || (nrows > 1 && row_stride < n))
        return -1;
    if (nrows == 0 || n == 0) return 0;
    if (!logits || (ntokens && !masks)) return -1;
#ifdef GM_APPLY_AVX2
    if (k == ApplyKernel::AVX512) {
        apply_avx512(logits, type, nrows, n, row_stride, masks, mask_stride, ntokens);
        return 0;
    }
    if (k == ApplyKernel::AVX2) {
        apply_avx2(logits, type, nrows, n, row_stride, masks, mask_stride, ntokens);
        return 0;
    }
#endif
    (void)k;
    apply_portable(logits, type, nrows, n, row_stride, masks, mask_stride, ntokens);
    return 0;
}

} // namespace gm_tok

using gm_tok::ApplyKernel;

extern "C" int gm_apply_token_masks(void *logits, gm_logits_type type, size_t rows, size_t n,
                                    size_t row_stride, const uint32_t *masks, size_t mask_stride,
                                    size_t ntokens) {
    const ApplyKernel k = gm_tok::apply_kernel_available(ApplyKernel::AVX512) ? ApplyKernel::AVX512
                          : gm_tok::apply_kernel_available(ApplyKernel::AVX2)
                              ? ApplyKernel::AVX2
                              : ApplyKernel::PORTABLE;
    return gm_tok::apply_masks(k, logits, type, rows, n, row_stride, masks, mask_stride, ntokens);
}

extern "C" int gm_apply_token_mask(void *logits, gm_logits_type type, size_t n,
                                   const uint32_t *mask, size_t ntokens) {
    return gm_apply_token_masks(logits, type, 1, n, n, mask, (ntokens + 31) / 32, ntokens);
}
