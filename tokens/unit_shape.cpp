// A unit form read from a state's stacks instead of by feeding it bytes: inside a string whose
// length is counted, every position is a new state whose stacks are the first positions of one
// rule (a character) over the frames that count, and reading its form byte by byte would cost
// the engine an expansion per byte class. The stacks say the same in one pass, and one engine
// step (the advance byte) finds the successor.
//
// The shape: the state's stacks are the positions P of a unit over each of the frames J below
// it, exactly P over each, and other stacks X that take none of the bytes a unit begins with.
// Over any frame, a unit then does what the program says from P with nothing below: the steps
// are worked out over one stand-in frame (items: a position and the frames pushed above it), a
// step that returns to the stand-in ends the unit. Every unit that ends returns to every frame
// of J, so it ends where the advance byte does, in the successor. The engine's limits are
// checked per state: a step into a unit takes |J| times the work and stacks over the stand-in,
// and frames it pushes sit on J's deepest; a step that ends a unit takes the advance byte's
// work over the stand-in at most (the rest, returning into J, is the advance byte's own step).
#include "tokens/units_internal.h"
#include "engine/program_internal.h"

#include <algorithm>
#include <cstring>

namespace gm_tok {

namespace {

constexpr uint8_t OTHER = 0, UNIT = 1, NODE = 2; // as units.cpp's rows
// Frames a unit pushes above its stand-in (a character's escape: a group in a group in a rule).
constexpr uint32_t REL_MAX = 4;
// Items of a partial unit, and visits of one step over the stand-in.
constexpr uint32_t ITEMS_MAX = 16, VISITS_MAX = 64;
// Stacks a shaped state may have: they are sorted on the stack.
constexpr uint32_t TOPS_MAX = 1024;

struct Item {
    uint32_t pos, nrel;
    uint32_t rel[REL_MAX]; // return positions pushed, the last on top
};

bool operator==(const Item &a, const Item &b) {
    if (a.pos != b.pos || a.nrel != b.nrel) return false;
    for (uint32_t i = 0; i < a.nrel; i++)
        if (a.rel[i] != b.rel[i]) return false;
    return true;
}
bool operator<(const Item &a, const Item &b) {
    if (a.pos != b.pos) return a.pos < b.pos;
    if (a.nrel != b.nrel) return a.nrel < b.nrel;
    for (uint32_t i = 0; i < a.nrel; i++)
        if (a.rel[i] != b.rel[i]) return a.rel[i] < b.rel[i];
    return false;
}

// One byte from a set of items over the stand-in, as the engine's expansion does it: the items
// whose set takes x move on, calls push, ends pop, each (position, frames) visited once.
struct Step {
    Item out[ITEMS_MAX];
    uint32_t nout = 0, work = 0, frames = 0;
    bool ends = false, ok = true;
};

void step(const gm_program *p, const Item *in, uint32_t nin, uint8_t x, Step &s) {
    Item seen[VISITS_MAX];
    uint32_t nseen = 0;
    auto visit = [&](const Item &it) {
        for (uint32_t k = 0; k < nseen; k++)
            if (seen[k] == it) return;
        if (nseen == VISITS_MAX) {
            s.ok = false;
            return;
        }
        seen[nseen++] = it;
        s.frames = std::max(s.frames, it.nrel + 1);
    };
    for (uint32_t i = 0; i < nin; i++)
        if (gm__pos_takes(p, in[i].pos, x)) {
            Item it = in[i];
            it.pos++;
            visit(it);
        }
    for (uint32_t k = 0; k < nseen && s.ok; k++) {
        const Item it = seen[k];
        const gm_elem e = p->elems[it.pos];
        if (e.op == GM_OP_SET) {
            if (s.nout == ITEMS_MAX) {
                s.ok = false;
                return;
            }
            s.out[s.nout++] = it;
        } else if (e.op == GM_OP_END) {
            if (it.nrel == 0) {
                s.ends = true;
            } else {
                Item up = it;
                up.pos = it.rel[--up.nrel];
                visit(up);
            }
        } else {
            Item callee = it;
            if (e.op == GM_OP_CALL) {
                if (callee.nrel == REL_MAX) {
                    s.ok = false;
                    return;
                }
                callee.rel[callee.nrel++] = it.pos + 1;
            }
            const gm_rule &q = p->rules[e.arg];
            for (uint32_t a = 0; a < q.nalts; a++) {
                callee.pos = p->alt_start[q.first_alt + a];
                visit(callee);
            }
        }
    }
    s.work = nseen;
    std::sort(s.out, s.out + s.nout);
}

bool in_set(const uint8_t set[32], uint8_t b) {
    return set[b >> 3] >> (b & 7) & 1;
}

// Number the form's nodes in the order a reading byte by byte meets them: the root's row from
// byte 0 up, then each node's row in turn. work_out meets them in the order of the program's byte
// classes, which differs from program to program, and the store tells tables apart by their
// rows: one form numbered two ways would be two tables (a JSON string's characters built again
// for every schema, 1.6 MB and milliseconds over o200k each time).
void renumber(UnitForm &f) {
    uint8_t to[UNIT_NODES], from[UNIT_NODES];
    memset(to, 0xff, sizeof to);
    to[0] = from[0] = 0;
    uint32_t n = 1;
    for (uint32_t i = 0; i < n; i++)
        for (int b = 0; b < 256; b++) {
            const uint8_t v = f.row[from[i]][b];
            if (v >= NODE && to[v - NODE] == 0xff) {
                to[v - NODE] = static_cast<uint8_t>(n);
                from[n++] = static_cast<uint8_t>(v - NODE);
            }
        }
    // Nodes no row leads to any more (their entries turned to OTHER above) are dropped.
    uint8_t rows[UNIT_NODES][256];
    for (uint32_t i = 0; i < n; i++)
        for (int b = 0; b < 256; b++) {
            const uint8_t v = f.row[from[i]][b];
            rows[i][b] = v >= NODE ? static_cast<uint8_t>(NODE + to[v - NODE]) : v;
        }
    memcpy(f.row, rows, n * 256u);
    f.nnodes = n;
}

// Work out the form of a unit beginning at sm.pos whose first bytes the other stacks take as
// sm.others says; false when it is no form (too many nodes, items or frames, or no unit).
bool work_out(const gm_program *p, ShapeMemo &sm) {
    UnitForm &f = sm.form;
    static_assert(UNIT_NODES <= 64, "node items are kept on the stack");
    Item items[UNIT_NODES][ITEMS_MAX];
    uint32_t nitems[UNIT_NODES];
    for (uint32_t i = 0; i < sm.npos; i++) items[0][i] = Item{sm.pos[i], 0, {}};
    nitems[0] = sm.npos;
    f.nnodes = 1;
    // Work of each step that ends a unit, by node and class, to hold against the advance byte's.
    uint32_t ends_work[UNIT_NODES][256];
    sm.work = sm.stacks = sm.frames = 1;
    sm.exact = true;
    for (uint32_t k = 0; k < f.nnodes; k++) {
        uint8_t val_of[256];
        for (uint32_t c = 0; c < p->nclasses; c++) {
            const uint8_t x = p->class_byte[c];
            uint8_t val = OTHER;
            ends_work[k][c] = 0;
            bool taken = false;
            for (uint32_t i = 0; i < nitems[k] && !taken; i++)
                taken = gm__pos_takes(p, items[k][i].pos, x);
            // A first byte the other stacks take too leads where no table can say: walked.
            const bool mixed = taken && k == 0 && in_set(sm.others, x);
            if (mixed) sm.exact = false;
            if (taken && !mixed) {
                Step s;
                step(p, items[k], nitems[k], x, s);
                if (!s.ok) return false;
                sm.frames = std::max(sm.frames, s.frames);
                if (s.ends && s.nout == 0) {
                    val = UNIT;
                    ends_work[k][c] = s.work;
                } else if (!s.ends && s.nout > 0) {
                    sm.work = std::max(sm.work, s.work);
                    sm.stacks = std::max(sm.stacks, s.nout);
                    uint32_t j = 1;
                    while (j < f.nnodes &&
                           !(nitems[j] == s.nout && std::equal(s.out, s.out + s.nout, items[j])))
                        j++;
                    if (j == f.nnodes) {
                        if (f.nnodes == UNIT_NODES) return false;
                        std::copy(s.out, s.out + s.nout, items[j]);
                        nitems[j] = s.nout;
                        f.nnodes++;
                    }
                    val = static_cast<uint8_t>(NODE + j);
                } else {
                    sm.exact = false; // a unit that may end or go on
                }
            }
            val_of[c] = val;
        }
        for (int b = 0; b < 256; b++) f.row[k][b] = val_of[p->byte_class[b]];
    }
    // The advance byte: a whole unit from the root with the most work; an end that takes more
    // is not proved to stay within the work bound, and is walked.
    int adv = -1;
    for (uint32_t c = 0; c < p->nclasses; c++)
        if (f.row[0][p->class_byte[c]] == UNIT &&
            (adv < 0 || ends_work[0][c] > ends_work[0][p->byte_class[adv]]))
            adv = p->class_byte[c];
    if (adv < 0) return false;
    f.advance = static_cast<uint8_t>(adv);
    const uint32_t most = ends_work[0][p->byte_class[adv]];
    int wide = 0;
    for (uint32_t k = 0; k < f.nnodes; k++)
        for (int b = 0; b < 256; b++) {
            uint8_t &v = f.row[k][b];
            if (v == UNIT && ends_work[k][p->byte_class[b]] > most) {
                v = OTHER;
                sm.exact = false;
            }
            if (k == 0 && v != OTHER) wide++;
        }
    renumber(f);
    return wide >= UNIT_MIN_BYTES;
}

} // namespace

bool shape_form(gm_matcher *w, const gm_program *p, UnitMemo &memo, ShapeMemo **used,
                uint32_t *next, ExitSet *exit) {
    const uint32_t n = gm__stack_count(w);
    if (n == 0 || n > TOPS_MAX) return false;
    struct Top {
        uint32_t below, pos, node;
    };
    Top tops[TOPS_MAX];
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t t = gm__stack_top(w, i);
        tops[i] = Top{gm__node_below(w, t), gm__node_pos(w, t), t};
    }
    std::sort(tops, tops + n, [](const Top &a, const Top &b) {
        return a.below != b.below ? a.below < b.below : a.pos < b.pos;
    });
    // The unit: the positions of the frame with the most stacks over it.
    uint32_t best = 0, best_n = 0;
    for (uint32_t i = 0, j; i < n; i = j) {
        for (j = i; j < n && tops[j].below == tops[i].below;) j++;
        if (j - i > best_n) best = i, best_n = j - i;
    }
    if (best_n > SHAPE_POSITIONS) return false;
    uint32_t pos[SHAPE_POSITIONS];
    for (uint32_t i = 0; i < best_n; i++) pos[i] = tops[best + i].pos;
    // J: the frames with exactly those positions over them; the rest are the other stacks.
    uint8_t others[32] = {};
    uint32_t frames = 0, deepest = 0;
    exit->n = 0;
    bool kept = true;
    for (uint32_t i = 0, j; i < n; i = j) {
        for (j = i; j < n && tops[j].below == tops[i].below;) j++;
        bool unit = j - i == best_n;
        for (uint32_t k = 0; unit && k < best_n; k++) unit = tops[i + k].pos == pos[k];
        if (unit) {
            frames++;
            deepest = std::max(deepest, gm__node_depth(w, tops[i].below));
            continue;
        }
        for (uint32_t k = i; k < j; k++) {
            const uint8_t *set = p->sets[p->elems[tops[k].pos].arg];
            for (int b = 0; b < 32; b++) others[b] |= set[b];
            if (exit->n == EXIT_STACKS)
                kept = false;
            else
                exit->top[exit->n++] = tops[k].node;
        }
    }
    ShapeMemo *found = nullptr;
    for (ShapeMemo &m : memo.shape)
        if (m.valid && m.npos == best_n && std::equal(pos, pos + best_n, m.pos) &&
            memcmp(others, m.others, 32) == 0)
            found = &m;
    ShapeMemo &sm = found ? *found : memo.shape[memo.next_shape];
    *used = &sm;
    if (!found) {
        memo.next_shape = (memo.next_shape + 1) % SHAPE_MEMOS;
        sm.valid = true;
        sm.table = nullptr;
        sm.npos = best_n;
        std::copy(pos, pos + best_n, sm.pos);
        memcpy(sm.others, others, 32);
        // Too few first bytes for a table (as read_form judges it) is told from the sets alone.
        uint8_t first[32] = {};
        for (uint32_t i = 0; i < best_n; i++)
            for (int b = 0; b < 32; b++) first[b] |= p->sets[p->elems[pos[i]].arg][b];
        int wide = 0;
        for (int b = 0; b < 32; b++) wide += gm__bits(static_cast<uint8_t>(first[b] & ~others[b]));
        sm.usable = wide >= UNIT_MIN_BYTES && work_out(p, sm);
    }
    if (!sm.usable) return false;
    uint32_t max_depth, max_stacks, work_bound;
    gm__matcher_limits(w, &max_depth, &max_stacks, &work_bound);
    if (uint64_t{frames} * sm.work > work_bound || uint64_t{frames} * sm.stacks > max_stacks ||
        uint64_t{deepest} + sm.frames > max_depth)
        return false;
    // The successor, with the one step every claim is measured against.
    if (gm_accept(w, sm.form.advance) != 1) {
        if (gm_status(w) != GM_LIVE) (void)gm_rollback(w, 0); // back live where it began
        return false;
    }
    *next = gm__state_id(w);
    if (!kept || !sm.exact) exit->n = NO_EXIT;
    std::sort(exit->top, exit->top + (exit->n == NO_EXIT ? 0 : exit->n));
    return gm_rollback(w, 1) == 0;
}

} // namespace gm_tok
