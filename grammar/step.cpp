// Byte stepping and queries over a recogniser state: accept one byte, list the bytes that may
// come next, and follow the run of bytes that admits no choice.
#include "grammar/grammar_internal.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// The byte set a terminal-positioned stack waits on.
const uint8_t *top_set(const gr_grammar *g, const gr_stack &st) {
    const gr_frame &top = st.frames[st.depth - 1];
    return g->rules[top.rule].alts[top.alt].elems[top.pos].set;
}

bool has_byte(const uint8_t set[32], uint8_t b) {
    return (set[b >> 3] >> (b & 7)) & 1;
}

// Half of a byte set: sets are merged and counted sixteen bytes at a time, which the compiler
// keeps in the baseline instruction set's vector registers.
typedef uint64_t half_set __attribute__((vector_size(16)));

// The bits set in a set of two halves, counted in parallel: without a population-count
// instruction in the baseline instruction set, std::popcount is a library call per word.
int bit_count(half_set lo, half_set hi) {
    // In place, not returned: a vector return value has no fixed ABI where the baseline has no
    // vector registers (32-bit x86).
    const auto bytes = [](half_set &w) {
        w = w - ((w >> 1) & 0x5555555555555555u);
        w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
        w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    };
    bytes(lo);
    bytes(hi);
    // Each byte now holds at most 16 and each word's total at most 128, so no sum below carries
    // into the byte above it.
    half_set t = lo + hi;
    t = t + (t >> 8);
    t = t + (t >> 16);
    t = t + (t >> 32);
    return static_cast<int>((t[0] & 0xff) + (t[1] & 0xff));
}

// The stacks stay as they were: they still describe the text before the failing byte.
int die(gr_state *s) {
    s->live = 0;
    return -1;
}

// Copy only the stacks in use, and of those only the frames in use.
void copy_stacks(gr_state *dst, const gr_state *src) {
    for (int32_t i = 0; i < src->nstacks; ++i) gr__stack_copy(&dst->stacks[i], &src->stacks[i]);
    dst->nstacks = src->nstacks;
}

} // namespace

// gr_accept marks the stacks that take a byte in one word.
static_assert(GR_MAX_STACKS <= 64, "the taking mask of gr_accept has one bit per stack");

extern "C" int gr_accept(gr_state *s, uint8_t byte) {
    if (!s->live) return -1;
    const gr_grammar *g = s->grammar;
    // First only look: which stacks take the byte, and whether each of them then simply waits on
    // the next byte set of its alternative.
    uint64_t taking = 0;
    bool simple = true;
    for (int32_t i = 0; i < s->nstacks; ++i) {
        const gr_stack &st = s->stacks[i];
        if (st.depth == 0) continue;
        const gr_frame &top = st.frames[st.depth - 1];
        const gr_alt &alt = g->rules[top.rule].alts[top.alt];
        if (!has_byte(alt.elems[top.pos].set, byte)) continue;
        taking |= uint64_t{1} << i;
        simple = simple && top.pos < INT16_MAX && top.pos + 1 < alt.nelems &&
                 alt.elems[top.pos + 1].kind == GR_ELEM_SET;
    }
    if (taking == 0) return 0;
    if (simple) {
        // Expanding such a stack appends it unchanged but for its position, and stacks that
        // differed still differ, so nothing can fail or be dropped: the taking stacks move up
        // in place, in order.
        int32_t n = 0;
        for (uint64_t m = taking; m != 0; m &= m - 1, ++n) {
            const int i = std::countr_zero(m);
            if (i != n) gr__stack_copy(&s->stacks[n], &s->stacks[i]);
            ++s->stacks[n].frames[s->stacks[n].depth - 1].pos;
        }
        s->nstacks = n;
        return 1;
    }
    // The new stacks are built apart, so a failing byte leaves s as it was.
    gr_state next;
    next.grammar = g;
    next.nstacks = 0;
    for (uint64_t m = taking; m != 0; m &= m - 1) {
        gr_stack moved;
        gr__stack_copy(&moved, &s->stacks[std::countr_zero(m)]);
        gr_frame &top = moved.frames[moved.depth - 1];
        // A position past the frame's 16 bits fails like the other limits.
        if (top.pos == INT16_MAX) return die(s);
        ++top.pos;
        if (!gr__normalize(g, &moved, &next, 0)) return die(s);
    }
    copy_stacks(s, &next);
    return 1;
}

extern "C" int gr_admissible(const gr_state *s, uint8_t mask[32], int *can_end) {
    half_set lo = {0, 0};
    half_set hi = {0, 0};
    int end = 0;
    for (int32_t i = 0; i < s->nstacks; ++i) {
        const gr_stack &st = s->stacks[i];
        if (st.depth == 0) {
            end = 1;
            continue;
        }
        // OR-ing whole halves keeps the byte layout.
        const uint8_t *set = top_set(s->grammar, st);
        half_set a;
        half_set b;
        std::memcpy(&a, set, sizeof a);
        std::memcpy(&b, set + sizeof a, sizeof b);
        lo |= a;
        hi |= b;
    }
    std::memcpy(mask, &lo, sizeof lo);
    std::memcpy(mask + sizeof lo, &hi, sizeof hi);
    *can_end = end;
    return bit_count(lo, hi);
}

extern "C" int gr_forced(const gr_state *s, char *out, int cap) {
    if (cap <= 0 || !s->live || s->nstacks == 0) return 0;
    // Looking ahead steps a copy; the caller's state is only read.
    gr_state ahead;
    ahead.grammar = s->grammar;
    ahead.live = s->live;
    copy_stacks(&ahead, s);
    int n = 0;
    for (;;) {
        uint8_t mask[32];
        int can_end;
        if (gr_admissible(&ahead, mask, &can_end) != 1 || can_end) return n;
        int b = 0;
        while (mask[b >> 3] == 0) b += 8;
        b += std::countr_zero(static_cast<unsigned>(mask[b >> 3]));
        if (gr_accept(&ahead, static_cast<uint8_t>(b)) != 1) return n;
        out[n++] = static_cast<char>(b);
        if (n == cap) return n;
    }
}
