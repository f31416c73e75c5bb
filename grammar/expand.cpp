// Stack expansion: turns a parse stack into the stacks that wait on a byte or are complete, and
// starts a recogniser state at the root rule.
#include "grammar/grammar_internal.h"

#include <cstdint>
#include <cstring>

static_assert(sizeof(gr_frame) == 6, "frames are compared as raw 16-bit fields");
static_assert(INT16_MAX >= GR_MAX_RULES, "every rule index fits a frame");
static_assert(sizeof(gr_stack::frames) >= 128, "gr__stack_copy copies up to 128 bytes of frames");

namespace {

// A stack (its top frame already advanced past a rule reference) whose expansion has finished
// successfully into the target. Expanding it again would walk the same paths to the same stacks,
// all of them already appended or dropped as duplicates, so it cannot append or fail for want
// of room; it fails only when started so deep that it would pass GR_MAX_EXPAND, which `height`,
// the nested expansions it took beyond its own, tells in advance.
struct memo_slot {
    gr_stack stack;
    int height;
};

// One expansion from a call of gr__normalize: its target, its work so far and what it may skip.
// The slots are left uninitialised until used, so an expansion that never needs them costs
// nothing for them.
struct expansion {
    const gr_grammar *g;
    gr_state *target;
    long work;
    int nslots;
    int next_slot;
    memo_slot slots[GR_MEMO_SLOTS];
};

constexpr int FAILED = -1;

bool same_frame(const gr_frame &a, const gr_frame &b) {
    return a.rule == b.rule && a.alt == b.alt && a.pos == b.pos;
}

bool same_stack(const gr_stack &a, const gr_stack &b) {
    return a.depth == b.depth &&
           std::memcmp(a.frames, b.frames, static_cast<size_t>(a.depth) * sizeof(gr_frame)) == 0;
}

// Append a complete or terminal-positioned stack unless the target holds it already; a
// duplicate is dropped even when the target is full. All complete stacks are duplicates.
bool append(gr_state *t, const gr_stack &st) {
    for (int32_t i = 0; i < t->nstacks; ++i)
        if (same_stack(t->stacks[i], st)) return true;
    if (t->nstacks == GR_MAX_STACKS) return false;
    gr__stack_copy(&t->stacks[t->nstacks++], &st);
    return true;
}

// Append st with one more frame on top, as append would the pushed copy, without making it.
bool append_pushed(gr_state *t, const gr_stack &st, gr_frame top) {
    const int16_t depth = static_cast<int16_t>(st.depth + 1);
    const size_t below = static_cast<size_t>(st.depth) * sizeof(gr_frame);
    for (int32_t i = 0; i < t->nstacks; ++i) {
        const gr_stack &have = t->stacks[i];
        if (have.depth == depth && same_frame(have.frames[st.depth], top) &&
            std::memcmp(have.frames, st.frames, below) == 0)
            return true;
    }
    if (t->nstacks == GR_MAX_STACKS) return false;
    gr_stack &added = t->stacks[t->nstacks++];
    gr__stack_copy(&added, &st);
    added.frames[st.depth] = top;
    added.depth = depth;
    return true;
}

// Height of an earlier finished expansion of st, or -1.
int recall(const expansion &x, const gr_stack &st) {
    for (int i = 0; i < x.nslots; ++i)
        if (same_stack(x.slots[i].stack, st)) return x.slots[i].height;
    return -1;
}

void remember(expansion &x, const gr_stack &st, int height) {
    memo_slot &m = x.slots[x.next_slot];
    gr__stack_copy(&m.stack, &st);
    m.height = height;
    x.next_slot = (x.next_slot + 1) % GR_MEMO_SLOTS;
    if (x.nslots < GR_MEMO_SLOTS) ++x.nslots;
}

int expand(expansion &x, gr_stack &st, int level, const gr_alt *alt);

// Expand every alternative of rule q on top of st, whose top frame is already past the
// reference and belongs to alternative `under`. Returns the deepest level reached, or FAILED.
int expand_rule(expansion &x, gr_stack &st, int q, int level, const gr_alt *under) {
    if (x.nslots > 0) {
        const int height = recall(x, st);
        if (height >= 0 && level + height < GR_MAX_EXPAND) return level + height;
    }
    const gr_rule &r = x.g->rules[q];
    if (r.nalts == 1 && r.alts[0].nelems == 1 && r.alts[0].elems[0].kind != GR_ELEM_SET &&
        x.work + 1 < GR_MEMO_AFTER) {
        // A rule that only refers to another (a repetition's item, a group of one reference):
        // its frame, already past that reference, goes on st itself, and the other rule is
        // expanded next, as the pushed frame's own expansion would do.
        ++x.work;
        if (level + 1 == GR_MAX_EXPAND || st.depth + 1 == GR_MAX_FRAMES) return FAILED;
        st.frames[st.depth++] = gr_frame{static_cast<int16_t>(q), 0, 1};
        return expand_rule(x, st, r.alts[0].elems[0].rule, level + 1, &r.alts[0]);
    }
    int reached = level;
    bool kept = true; // st still holds the configuration, to be remembered
    for (int32_t j = 0; j < r.nalts; ++j) {
        if (j > INT16_MAX || ++x.work > GR_MAX_WORK) return FAILED;
        const gr_alt &a = r.alts[j];
        const gr_frame pushed{static_cast<int16_t>(q), static_cast<int16_t>(j), 0};
        if (a.nelems > 0 && a.elems[0].kind == GR_ELEM_SET) {
            // The child would wait on that byte set at once: it is appended as it stands, with
            // no copy to expand first.
            if (!append_pushed(x.target, st, pushed)) return FAILED;
            if (level + 1 > reached) reached = level + 1;
            if (j + 1 == r.nalts && x.work < GR_MEMO_AFTER) kept = false;
            continue;
        }
        gr_stack copy;
        gr_stack *child = &copy;
        // The last alternative may take st itself, unless the memo is in use by now.
        if (j + 1 == r.nalts && x.work < GR_MEMO_AFTER) {
            child = &st;
            kept = false;
        } else {
            gr__stack_copy(&copy, &st);
        }
        // An empty alternative's frame would be popped at once: the child goes on from st's own
        // top frame, one level deeper.
        const gr_alt *top = under;
        if (a.nelems > 0) {
            child->frames[child->depth++] = pushed;
            top = &a;
        }
        const int got = expand(x, *child, level + 1, top);
        if (got == FAILED) return FAILED;
        if (got > reached) reached = got;
    }
    if (kept && x.work >= GR_MEMO_AFTER) remember(x, st, reached - level);
    return reached;
}

// Pop finished frames until st is complete, waits on a byte, or must expand a reference. st has
// at least one frame, and alt is the alternative of its top frame, which every caller knows.
// Returns the deepest level reached, or FAILED.
int expand(expansion &x, gr_stack &st, int level, const gr_alt *alt) {
    for (;;) {
        gr_frame &top = st.frames[st.depth - 1];
        if (top.pos < alt->nelems) {
            const gr_elem &e = alt->elems[top.pos];
            if (e.kind == GR_ELEM_SET) return append(x.target, st) ? level : FAILED;
            // A position that would not fit the frame fails like the other limits do.
            if (level == GR_MAX_EXPAND || st.depth == GR_MAX_FRAMES || top.pos == INT16_MAX)
                return FAILED;
            ++top.pos;
            return expand_rule(x, st, e.rule, level, alt);
        }
        if (--st.depth == 0) return append(x.target, st) ? level : FAILED;
        const gr_frame &under = st.frames[st.depth - 1];
        alt = &x.g->rules[under.rule].alts[under.alt];
    }
}

} // namespace

extern "C" int gr__normalize(const gr_grammar *g, gr_stack *stack, gr_state *target, int level) {
    expansion x;
    x.g = g;
    x.target = target;
    x.work = 0;
    x.nslots = 0;
    x.next_slot = 0;
    if (stack->depth == 0) return append(target, *stack);
    const gr_frame &top = stack->frames[stack->depth - 1];
    return expand(x, *stack, level, &g->rules[top.rule].alts[top.alt]) != FAILED;
}

extern "C" void gr_state_init(gr_state *s, const gr_grammar *g) {
    s->grammar = g;
    s->nstacks = 0;
    s->live = 1;
    const int16_t root = static_cast<int16_t>(g->root_rule);
    const int32_t nalts = g->rules[root].nalts;
    for (int32_t i = 0; i < nalts; ++i) {
        if (i > INT16_MAX) {
            s->live = 0;
            return;
        }
        gr_stack st;
        st.depth = 1;
        st.frames[0] = gr_frame{root, static_cast<int16_t>(i), 0};
        if (!gr__normalize(g, &st, s, 0)) {
            s->live = 0;
            return;
        }
    }
}
