// The plain recogniser of plain_matcher.h: expansion by the letter of its
// algorithm, one recursive call per rule reference.
#include "testing/plain_matcher.h"

namespace {

enum { OK, LIMIT, GAVE_UP };

struct walk {
    const gr_grammar *g;
    gr_state *target;
    long max_work;
    long work;
};

bool alike(const gr_stack &a, const gr_stack &b) {
    if (a.depth != b.depth) return false;
    for (int i = 0; i < a.depth; i++)
        if (a.frames[i].rule != b.frames[i].rule || a.frames[i].alt != b.frames[i].alt ||
            a.frames[i].pos != b.frames[i].pos)
            return false;
    return true;
}

// A duplicate is dropped before the room is looked at, and every complete
// stack is a duplicate of the first.
int append(walk &w, const gr_stack &st) {
    for (int i = 0; i < w.target->nstacks; i++)
        if (alike(w.target->stacks[i], st)) return OK;
    if (w.target->nstacks == GR_MAX_STACKS) return LIMIT;
    w.target->stacks[w.target->nstacks++] = st;
    return OK;
}

// st is changed in place, as the pops and the advanced frame need no undoing.
int normalize(walk &w, gr_stack &st, int level) {
    for (;;) {
        if (st.depth == 0) return append(w, st);
        gr_frame &top = st.frames[st.depth - 1];
        const gr_alt &a = w.g->rules[top.rule].alts[top.alt];
        if (top.pos >= a.nelems) {
            st.depth--;
            continue;
        }
        const gr_elem &e = a.elems[top.pos];
        if (e.kind == GR_ELEM_SET) return append(w, st);
        if (level == GR_MAX_EXPAND || st.depth == GR_MAX_FRAMES || top.pos == INT16_MAX)
            return LIMIT;
        top.pos++;
        const gr_rule &q = w.g->rules[e.rule];
        for (int j = 0; j < q.nalts; j++) {
            if (j > INT16_MAX) return LIMIT;
            if (++w.work > w.max_work) return GAVE_UP;
            gr_stack child = st;
            child.frames[child.depth++] = gr_frame{e.rule, static_cast<int16_t>(j), 0};
            int r = normalize(w, child, level + 1);
            if (r != OK) return r;
        }
        return OK;
    }
}

// One expansion of st, changed in place, into target, its pushes counted into most.
int expand(const gr_grammar *g, gr_state *target, gr_stack &st, long max_work, long &most) {
    walk w{g, target, max_work, 0};
    const int r = normalize(w, st, 0);
    if (w.work > most) most = w.work;
    return r;
}

plain_result init(gr_state *s, const gr_grammar *g, long max_work, long &most) {
    s->grammar = g;
    s->nstacks = 0;
    s->live = 1;
    const gr_rule &root = g->rules[g->root_rule];
    for (int i = 0; i < root.nalts && s->live; i++) {
        if (i > INT16_MAX) {
            s->live = 0;
            break;
        }
        gr_stack st;
        st.depth = 1;
        st.frames[0] = gr_frame{static_cast<int16_t>(g->root_rule), static_cast<int16_t>(i), 0};
        const int r = expand(g, s, st, max_work, most);
        if (r == GAVE_UP) return plain_result::gave_up;
        if (r == LIMIT) s->live = 0;
    }
    return plain_result::done;
}

plain_result accept(gr_state *s, uint8_t byte, int *rc, long max_work, long &most) {
    if (!s->live) {
        *rc = -1;
        return plain_result::done;
    }
    // Built apart, so that s stays as it was on 0 and -1.
    gr_state next;
    next.grammar = s->grammar;
    next.nstacks = 0;
    for (int i = 0; i < s->nstacks; i++) {
        gr_stack st = s->stacks[i];
        if (st.depth == 0) continue;
        gr_frame &top = st.frames[st.depth - 1];
        const gr_elem &e = s->grammar->rules[top.rule].alts[top.alt].elems[top.pos];
        if (!((e.set[byte >> 3] >> (byte & 7)) & 1)) continue;
        // A position that would not fit the frame is a limit like the others.
        int r = LIMIT;
        if (top.pos != INT16_MAX) {
            top.pos++;
            r = expand(s->grammar, &next, st, max_work, most);
        }
        if (r == GAVE_UP) return plain_result::gave_up;
        if (r == LIMIT) {
            s->live = 0;
            *rc = -1;
            return plain_result::done;
        }
    }
    if (next.nstacks == 0) {
        *rc = 0;
        return plain_result::done;
    }
    for (int i = 0; i < next.nstacks; i++) s->stacks[i] = next.stacks[i];
    s->nstacks = next.nstacks;
    *rc = 1;
    return plain_result::done;
}

} // namespace

plain_result plain_init(gr_state *s, const gr_grammar *g, long max_work, long *pushes) {
    long most = 0;
    const plain_result r = init(s, g, max_work, most);
    if (pushes != nullptr) *pushes = most;
    return r;
}

plain_result plain_accept(gr_state *s, uint8_t byte, int *rc, long max_work, long *pushes) {
    long most = 0;
    const plain_result r = accept(s, byte, rc, max_work, most);
    if (pushes != nullptr) *pushes = most;
    return r;
}
