// Unit tables (see units.h): a state's unit form read from the engine, the vocabulary's table of
// a form computed once over the trie, and a mask put together from a table and the walks of its
// boundary nodes.
#include "tokens/units_internal.h"
#include "tokens/mask_internal.h"

#include <algorithm>
#include <new>

namespace gm_tok {

namespace {

constexpr uint32_t NO_STATE = 0xffffffffu;
// A form's row entries (units.h): refused or taken but leaving (one code: states that differ only
// there, such as a string before and after its minLength, share a table, and the walk tells the
// two apart), a whole unit on to the successor, or NODE + j, on to node j.
constexpr uint8_t OTHER = 0, UNIT = 1, NODE = 2;

// Bytes a unit has when it begins with b: UTF-8's lead bytes say; every other byte is one.
uint32_t unit_len(uint8_t b) {
    if (b >= 0xc0 && b < 0xe0) return 2;
    if (b >= 0xe0 && b < 0xf0) return 3;
    if (b >= 0xf0 && b < 0xf8) return 4;
    return 1;
}

uint64_t form_hash(const UnitForm &f) {
    uint64_t h = 0xcbf29ce484222325ull ^ f.nnodes;
    const uint8_t *p = &f.row[0][0];
    for (size_t i = 0; i < f.nnodes * 256u; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

bool same_form(const UnitForm &a, const UnitForm &b) {
    return a.nnodes == b.nnodes && memcmp(a.row, b.row, a.nnodes * 256u) == 0;
}

// Offer byte b to w: 1 taken (w one byte on), 0 refused or at a limit other than the cache's
// (w where it was, live), -1 at the cache limit or when w could not be brought back.
int offer(gm_matcher *w, uint8_t b) {
    int r = gm_accept(w, b);
    if (r == 1) return 1;
    if (r < 0 && (gm_status(w) == GM_DEAD_CACHE || gm_rollback(w, 0) != 0)) return -1;
    return 0;
}

// Reading a form: the walker w, the program, the form being filled, the successor and the
// partial units met so far by (state, bytes still to come).
struct Reader {
    gm_matcher *w;
    const gm_program *p;
    UnitForm &f;
    uint32_t next;
    uint32_t node_state[UNIT_NODES], node_left[UNIT_NODES];
    bool failed;
};

// The node of w's state with `left` bytes of its unit to come, read if new; its row takes the
// continuation bytes. Returns its number, or -1 (r.failed set) when the form cannot be read.
int read_node(Reader &r, uint32_t left) {
    uint32_t s = gm__state_id(r.w);
    for (uint32_t k = 1; k < r.f.nnodes; k++)
        if (r.node_state[k] == s && r.node_left[k] == left) return static_cast<int>(k);
    if (r.f.nnodes == UNIT_NODES) {
        r.failed = true;
        return -1;
    }
    uint32_t k = r.f.nnodes++;
    r.node_state[k] = s;
    r.node_left[k] = left;
    uint8_t *row = r.f.row[k];
    // Bytes that no UTF-8 unit continues with are not asked about: whatever the engine does with
    // them, the table leaves them to the walk.
    memset(row, OTHER, 256);
    int16_t by_class[256];
    for (int16_t &c : by_class) c = -1;
    for (int b = 0x80; b < 0xc0 && !r.failed; b++) {
        uint8_t cls = r.p->byte_class[b];
        if (by_class[cls] < 0) {
            int got = offer(r.w, r.p->class_byte[cls]);
            int val = OTHER;
            if (got < 0) {
                r.failed = true;
                return -1;
            }
            if (got == 1) {
                if (left == 1) {
                    val = gm__state_id(r.w) == r.next ? UNIT : OTHER;
                } else {
                    int sub = read_node(r, left - 1);
                    val = sub < 0 ? -1 : NODE + sub;
                }
                // Back before the byte whatever the node below gave: a walker left a byte
                // deeper would read every form and walk every mask after it from another state.
                if (gm_rollback(r.w, 1) != 0) r.failed = true;
                if (val < 0) return -1;
            }
            by_class[cls] = static_cast<int16_t>(val);
        }
        row[b] = static_cast<uint8_t>(by_class[cls]);
    }
    return r.failed ? -1 : static_cast<int>(k);
}

// The form of w's state and its successor; false when it has none worth a table or it could not
// be read (w is then where it began, or the caller gives up on the mask).
bool read_form(gm_matcher *w, const gm_program *p, UnitForm &f, uint32_t *next) {
    // Too few bytes for a table: known from the state's own byte set, without offering any.
    uint8_t admits[32];
    if (gm_admissible(w, admits, nullptr) < UNIT_MIN_BYTES) return false;
    uint32_t target[256];
    uint64_t epoch = gm__cache_epoch(w);
    for (uint32_t k = 0; k < p->nclasses; k++) {
        int got = offer(w, p->class_byte[k]);
        if (got < 0) return false;
        target[k] = NO_STATE;
        if (got == 1) {
            target[k] = gm__state_id(w);
            if (gm_rollback(w, 1) != 0) return false;
        }
    }
    // The successor: the state most single-byte units lead to.
    uint32_t cand[256], votes[256], ncand = 0, best = 0;
    for (int b = 0; b < 256; b++) {
        uint32_t t = target[p->byte_class[b]];
        if (t == NO_STATE || unit_len(static_cast<uint8_t>(b)) != 1) continue;
        uint32_t k = 0;
        while (k < ncand && cand[k] != t) k++;
        if (k == ncand) cand[ncand] = t, votes[ncand++] = 0;
        if (++votes[k] > votes[best]) best = k;
    }
    if (ncand == 0) return false;
    Reader r{w, p, f, cand[best], {}, {}, false};
    f.nnodes = 1;
    memset(f.row[0], 0, 256);
    int16_t by_len[256][5];
    for (auto &e : by_len)
        for (int16_t &x : e) x = -1;
    int wide = 0;
    f.advance = 0;
    bool have_advance = false;
    for (int b = 0; b < 256 && !r.failed; b++) {
        uint8_t cls = p->byte_class[b];
        uint32_t t = target[cls], len = unit_len(static_cast<uint8_t>(b));
        if (t == NO_STATE) continue;
        int val = OTHER;
        if (t == r.next) {
            val = UNIT;
        } else if (len > 1) {
            if (by_len[cls][len] < 0) {
                // Taken a moment ago, so only the cache limit refuses it now.
                if (offer(w, p->class_byte[cls]) != 1) return false;
                int sub = read_node(r, len - 1);
                if (gm_rollback(w, 1) != 0 || sub < 0) return false;
                by_len[cls][len] = static_cast<int16_t>(NODE + sub);
            }
            val = by_len[cls][len];
        }
        f.row[0][b] = static_cast<uint8_t>(val);
        if (val == UNIT || val >= NODE) wide++;
        if (val == UNIT && !have_advance) f.advance = static_cast<uint8_t>(b), have_advance = true;
    }
    *next = r.next;
    return !r.failed && have_advance && wide >= UNIT_MIN_BYTES && gm__cache_epoch(w) == epoch;
}

// A token id under trie node i (the subtree holds one at least: every leaf spells a token).
uint32_t token_under(const gm_vocab *v, uint32_t i) {
    while (v->trie[i].tok == NO_TOKEN) i++;
    return v->trie[i].tok;
}

void table_release(UnitTable &t) {
    gr__mem_release(t.masks);
    gr__mem_release(t.longer);
    t.longer = nullptr;
    gr__mem_release(t.leave);
    gr__mem_release(t.begin);
    gr__mem_release(t.begin_start);
    t.masks = nullptr;
    t.leave = nullptr;
    t.begin = nullptr;
    t.begin_start = nullptr;
}

// Fill table t for form f over v's trie; false when memory runs out. *bytes: what it took.
bool build_table(UnitTable &t, const UnitForm &f, const gm_vocab *v, size_t nw, size_t *bytes) {
    const TrieNode *trie = v->trie;
    constexpr uint32_t K = UNIT_COST_MAX, C = UNIT_COST_CAP;
    t.masks = static_cast<uint32_t *>(gr__mem_zalloc((K + 1) * nw, 4));
    Array<UnitEdge> leave, begin, longer; // begin: `partial` holds the node's byte's group below
    // Per depth: the form node the prefix stands at, units begun (C standing for any more), bytes
    // into the current unit.
    struct At {
        uint8_t q, units, partial;
    };
    At *at = static_cast<At *>(gr__mem_alloc((v->max_len + 1u) * sizeof(At)));
    if (!t.masks || !at) {
        gr__mem_release(at);
        return false;
    }
    at[0] = At{0, 0, 0};
    bool ok = true;
    long exact[K + 1] = {};
    for (uint32_t i = 0; i < v->n_nodes && ok;) {
        const TrieNode &nd = trie[i];
        const At up = at[nd.depth - 1];
        if (up.q == 0 && up.units >= 1 && up.units < C) ok = begin.push(UnitEdge{i, up.units, 0});
        uint8_t val = f.row[up.q][nd.byte];
        uint32_t units = std::min(up.q == 0 ? up.units + 1u : up.units, C);
        if (val == OTHER) {
            // The whole units before this node's state: mid-unit, the one begun is not whole.
            ok = ok && leave.push(UnitEdge{i, static_cast<uint8_t>(units - 1), up.partial});
            i = nd.next;
            continue;
        }
        const uint32_t c = std::min(units, K + 1);
        exact[c - 1] += mark_tokens(v, nd, t.masks + (c - 1) * nw);
        if (units > K && units < C && nd.tok != NO_TOKEN)
            ok = ok && longer.push(UnitEdge{i, static_cast<uint8_t>(units), 0});
        at[nd.depth] = val == UNIT
                           ? At{0, static_cast<uint8_t>(units), 0}
                           : At{static_cast<uint8_t>(val - NODE), static_cast<uint8_t>(units),
                                static_cast<uint8_t>(up.partial + 1)};
        i++;
    }
    gr__mem_release(at);
    if (!ok) return false;
    // Masks of cost <= c from those of cost exactly c.
    long sum = 0;
    for (uint32_t c = 0; c <= K; c++) {
        if (c > 0)
            for (size_t k = 0; k < nw; k++) t.masks[c * nw + k] |= t.masks[(c - 1) * nw + k];
        sum += exact[c];
        t.counts[c] = sum;
    }
    // The lists ordered by units (and the begin list by byte within), each group in the trie's
    // order: counting sorts.
    t.longer = static_cast<uint32_t *>(gr__mem_alloc((longer.n ? longer.n : 1) * 4));
    t.leave = static_cast<UnitEdge *>(gr__mem_alloc((leave.n ? leave.n : 1) * sizeof(UnitEdge)));
    t.begin = static_cast<uint32_t *>(gr__mem_alloc((begin.n ? begin.n : 1) * 4));
    t.begin_start = static_cast<uint32_t *>(gr__mem_alloc((UNIT_BEGIN_GROUPS + 1) * 4));
    if (!t.longer || !t.leave || !t.begin || !t.begin_start) return false;
    *bytes = (K + 1) * nw * 4 + longer.n * 4 + leave.n * sizeof(UnitEdge) +
             (begin.n + UNIT_BEGIN_GROUPS + 1) * 4;
    uint32_t fill[UNIT_BEGIN_GROUPS + 1] = {};
    for (size_t k = 0; k < longer.n; k++) fill[longer.data[k].units]++;
    uint32_t acc = 0;
    for (uint32_t c = 0; c < C; c++) {
        uint32_t n = fill[c];
        fill[c] = acc;
        acc += n;
        t.longer_end[c] = acc;
    }
    for (size_t k = 0; k < longer.n; k++)
        t.longer[fill[longer.data[k].units]++] = longer.data[k].node;
    memset(fill, 0, sizeof fill);
    for (size_t k = 0; k < leave.n; k++) fill[leave.data[k].units]++;
    acc = 0;
    for (uint32_t u = 0; u < C; u++) {
        uint32_t n = fill[u];
        fill[u] = acc;
        acc += n;
        t.leave_end[u] = acc;
    }
    for (size_t k = 0; k < leave.n; k++) t.leave[fill[leave.data[k].units]++] = leave.data[k];
    auto group = [&](const UnitEdge &e) {
        return e.units <= K ? (e.units - 1u) * 256u + trie[e.node].byte
                            : K * 256u + (e.units - K - 1u);
    };
    memset(fill, 0, sizeof fill);
    for (size_t k = 0; k < begin.n; k++) fill[group(begin.data[k])]++;
    acc = 0;
    for (uint32_t g = 0; g <= UNIT_BEGIN_GROUPS; g++) {
        t.begin_start[g] = acc;
        acc += g < UNIT_BEGIN_GROUPS ? fill[g] : 0;
        fill[g] = t.begin_start[g];
    }
    for (size_t k = 0; k < begin.n; k++) t.begin[fill[group(begin.data[k])]++] = begin.data[k].node;
    return true;
}

// The store's table of form f (hash h): found, else made when `make` (NULL when it cannot be).
const UnitTable *find_table(UnitStore *s, const gm_vocab *v, size_t nw, const UnitForm &f,
                            uint64_t h, bool make) {
    for (const UnitTable &t : s->tables) {
        int r = t.ready.load(std::memory_order_acquire);
        if (r == 0) break; // entries fill in order
        if (t.hash == h && same_form(t.form, f)) return r == 1 ? &t : nullptr;
    }
    if (!make) return nullptr;
    std::lock_guard<std::mutex> hold(s->lock);
    UnitTable *slot = nullptr;
    for (UnitTable &t : s->tables) {
        int r = t.ready.load(std::memory_order_relaxed);
        if (r == 0) {
            slot = &t;
            break;
        }
        if (t.hash == h && same_form(t.form, f)) return r == 1 ? &t : nullptr;
    }
    if (!slot || s->bytes.load(std::memory_order_relaxed) >= UNIT_STORE_BYTES) return nullptr;
    slot->hash = h;
    slot->form = f;
    size_t bytes = 0;
    bool ok = build_table(*slot, f, v, nw, &bytes);
    if (!ok) table_release(*slot);
    s->bytes.fetch_add(ok ? bytes : 0, std::memory_order_relaxed);
    slot->ready.store(ok ? 1 : 2, std::memory_order_release);
    return ok ? slot : nullptr;
}

bool in(const uint8_t set[32], uint8_t b) {
    return set[b >> 3] >> (b & 7) & 1;
}

// Whether every unit of form a is one of form b's, alike: the two walked side by side from their
// roots, each node of a met at one node of b, rows agreeing wherever a has a unit or a node, and
// below the root wherever b has one. Then b's table holds for a state of form a but for the first
// bytes a does not take as b does, which go into own.
bool within(const UnitForm &a, const UnitForm &b, uint8_t own[32]) {
    int at[UNIT_NODES];
    for (int &x : at) x = -1;
    uint8_t todo[UNIT_NODES];
    uint32_t ntodo = 1;
    todo[0] = 0;
    at[0] = 0;
    memset(own, 0, 32);
    while (ntodo) {
        uint32_t ja = todo[--ntodo], jb = static_cast<uint32_t>(at[ja]);
        for (int c = 0; c < 256; c++) {
            uint8_t x = a.row[ja][c], y = b.row[jb][c];
            if (x == OTHER) {
                if (y == OTHER) continue;
                if (ja != 0) return false; // a partial unit b goes on with: no table entry says
                own[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
            } else if (x == UNIT) {
                if (y != UNIT) return false;
            } else {
                if (y < NODE) return false;
                uint32_t ka = x - NODE, kb = y - NODE;
                if (at[ka] < 0) {
                    at[ka] = static_cast<int>(kb);
                    todo[ntodo++] = static_cast<uint8_t>(ka);
                } else if (at[ka] != static_cast<int>(kb)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Clear the bits of the tokens of trie nodes [lo, hi) in mask; returns how many were set.
long clear_range(const gm_vocab *v, uint32_t lo, uint32_t hi, uint32_t *mask) {
    long n = 0;
    for (uint32_t j = lo; j < hi; j++) {
        const TrieNode &nd = v->trie[j];
        for (uint32_t id = nd.tok; id != NO_TOKEN; id = nd.more ? v->same_next[id] : NO_TOKEN) {
            n += mask[id >> 5] >> (id & 31) & 1;
            mask[id >> 5] &= ~(1u << (id & 31));
        }
    }
    return n;
}

UnitMemoEntry &memo_at(UnitMemo &m, uint32_t state) {
    return m.e[(state * 0x9e3779b1u) >> 22 & (UNIT_MEMO - 1)];
}

static_assert((UNIT_MEMO & (UNIT_MEMO - 1)) == 0 && UNIT_MEMO <= 1024,
              "the memo is indexed by the top ten bits of a hash");

} // namespace

UnitStore *unit_store_new() {
    void *mem = gr__mem_alloc(sizeof(UnitStore));
    if (!mem) return nullptr;
    auto *s = new (mem) UnitStore();
    s->bytes.store(sizeof(UnitStore), std::memory_order_relaxed);
    for (UnitTable &t : s->tables) {
        t.ready.store(0, std::memory_order_relaxed);
        t.masks = nullptr;
        t.longer = nullptr;
        t.leave = nullptr;
        t.begin = nullptr;
        t.begin_start = nullptr;
    }
    return s;
}

void unit_store_free(UnitStore *s) {
    if (!s) return;
    for (UnitTable &t : s->tables) table_release(t);
    s->~UnitStore();
    gr__mem_release(s);
}

void unit_memo_clear(UnitMemo &m, uint64_t epoch) {
    m.epoch = epoch;
    for (UnitMemoEntry &e : m.e) e.state = NO_STATE;
    for (ShapeMemo &s : m.shape) s.valid = false;
    m.next_shape = 0;
    m.nexits = 0;
    for (KeyedMask &k : m.keyed) k.table = nullptr;
    m.next_keyed = 0;
}

// What chain() returns besides a length: no table, or the engine's cache flushed meanwhile.
constexpr long CHAIN_NONE = 0, CHAIN_FLUSHED = -2;

// The table of w's state's form, read from its stacks where they have the shape for it, else
// byte by byte (*shaped: which), made when `make`; false when it has no form, NULL in *t when its
// table is not there.
bool state_table(gm_matcher *w, const gm_program *p, const gm_vocab *v, UnitMemo &memo, size_t nw,
                 bool make, const UnitTable **t, uint32_t *next, bool *shaped, uint8_t *exit) {
    ExitSet x;
    ShapeMemo *sm = nullptr;
    *shaped = shape_form(w, p, memo, &sm, next, &x);
    *exit = NO_EXIT;
    if (*shaped && x.n != NO_EXIT) {
        uint32_t k = 0;
        while (k < memo.nexits &&
               !(memo.exits[k].n == x.n && std::equal(x.top, x.top + x.n, memo.exits[k].top)))
            k++;
        if (k == memo.nexits && k < EXITS) memo.exits[memo.nexits++] = x;
        if (k < memo.nexits) *exit = static_cast<uint8_t>(k);
    }
    if (*shaped) {
        // The form of the state before, most often: its table is known.
        if (!sm->table)
            sm->table = find_table(v->units, v, nw, sm->form, form_hash(sm->form), make);
        *t = sm->table;
        return true;
    }
    UnitForm f;
    if (!read_form(w, p, f, next)) return false;
    *t = find_table(v->units, v, nw, f, form_hash(f), make);
    return true;
}

// The table of w's state (*t) and how many states from it on share its form, each reached from
// the one before by the table's advance byte, at most rmax (UNIT_COST_MAX unless every form is read
// from the stacks with the same exit); CHAIN_NONE, CHAIN_FLUSHED, or WALK_FAILED. *loop says the
// last of them is its own successor; *exit the other stacks every one of them has, or NO_EXIT. w
// ends where it began.
long chain(gm_matcher *w, const gm_program *p, const gm_vocab *v, UnitMemo &memo, size_t nw,
           uint32_t rmax, const UnitTable **t, bool *loop, uint8_t *exit) {
    const uint64_t epoch = gm__cache_epoch(w);
    *loop = false;
    if (memo.epoch != epoch) unit_memo_clear(memo, epoch);
    const uint32_t s0 = gm__state_id(w);
    uint32_t next;
    bool shaped;
    UnitMemoEntry &e0 = memo_at(memo, s0);
    if (e0.state == s0 && e0.table) {
        *t = e0.table;
        next = e0.next;
        shaped = e0.shaped;
        *exit = e0.exit;
    } else {
        if (!state_table(w, p, v, memo, nw, true, t, &next, &shaped, exit))
            return gm__cache_epoch(w) != epoch ? CHAIN_FLUSHED : CHAIN_NONE;
        if (gm__cache_epoch(w) != epoch) return CHAIN_FLUSHED;
        e0 = UnitMemoEntry{s0, next, *t, shaped, *exit};
        if (!*t) return CHAIN_NONE;
    }
    if (next == s0) {
        *loop = true;
        return 1;
    }
    const uint8_t adv = (*t)->form.advance;
    uint32_t r = 1, cur = next, fed = 0;
    long out = 0;
    // Past UNIT_COST_MAX only while the mask can be kept by table and exit: elsewhere a longer
    // chain walks the leaving tokens from more states for nothing.
    for (; r < rmax && (r < UNIT_COST_MAX || (shaped && *exit != NO_EXIT)); r++) {
        int got = gm_accept(w, adv);
        if (got == 1) fed++;
        if (got != 1 || gm__state_id(w) != cur) {
            // The form said adv is a unit on to cur: only the cache's limit or a flush says
            // otherwise.
            if (got < 0 && gm_rollback(w, 0) != 0) return WALK_FAILED;
            out = CHAIN_FLUSHED;
            break;
        }
        UnitMemoEntry &e = memo_at(memo, cur);
        const UnitTable *te;
        uint32_t ne;
        uint8_t xe;
        if (e.state == cur) {
            te = e.table;
            ne = e.next;
            shaped = e.shaped;
            xe = e.exit;
        } else {
            if (!state_table(w, p, v, memo, nw, false, &te, &ne, &shaped, &xe)) te = nullptr;
            if (gm__cache_epoch(w) != epoch) {
                out = CHAIN_FLUSHED;
                break;
            }
            e = UnitMemoEntry{cur, ne, te, shaped, xe};
        }
        if (te != *t) break;
        if (xe != *exit) *exit = NO_EXIT;
        if (ne == cur) {
            *loop = true;
            r++;
            break;
        }
        cur = ne;
    }
    if (fed && gm_rollback(w, fed) != 0) return WALK_FAILED;
    if (out == 0 && gm__cache_epoch(w) != epoch) out = CHAIN_FLUSHED;
    return out ? out : r;
}

long unit_mask(gm_matcher *w, const gm_program *p, const gm_vocab *v, UnitMemo *kept,
               uint32_t *mask, size_t nw, UnitRun *run) {
    run->table = nullptr;
    // Without a memo of the family's, one for this mask alone.
    UnitMemo mine;
    if (!kept) {
        unit_memo_clear(mine, gm__cache_epoch(w));
        mine.masks = nullptr;
    }
    UnitMemo &memo = kept ? *kept : mine;
    // Successors looked at: the chain is fed on w and a form read at its end (4 bytes, or the one
    // advance byte of a form read from the stacks), which the history (walker_history) must hold
    // besides. Past the longest token no successor tells a token apart; a chain kept by table and
    // exit is followed UNIT_RUN_AHEAD units further for the states after this one.
    if (v->max_len <= 8) return UNIT_NONE;
    const uint32_t rmax = std::min(UNIT_COST_CAP - 1, v->max_len + UNIT_RUN_AHEAD);
    const UnitTable *t = nullptr;
    bool loop = false;
    // A flush while the chain is read renames the states it compared: read it again once, in a
    // cache with room now.
    uint8_t exit = NO_EXIT;
    long got = chain(w, p, v, memo, nw, rmax, &t, &loop, &exit);
    if (got == CHAIN_FLUSHED) got = chain(w, p, v, memo, nw, rmax, &t, &loop, &exit);
    if (got == WALK_FAILED) return WALK_FAILED;
    if (got <= 0) return UNIT_NONE;
    uint32_t r = static_cast<uint32_t>(got);
    const uint8_t adv = t->form.advance;
    // A state whose units are some of its successor's (a key that must not begin as a declared
    // name does): the successor's table serves it, and the subtrees of the first bytes it takes
    // otherwise (or refuses) are walked from it.
    uint8_t own[32] = {};
    bool shifted = false;
    if (r == 1 && !loop && rmax > 1) {
        if (gm_accept(w, adv) != 1) {
            if (gm_status(w) == GM_DEAD_CACHE || gm_rollback(w, 0) != 0) return WALK_FAILED;
            return UNIT_NONE; // the form said adv is a unit: only a flush renamed it meanwhile
        }
        const UnitTable *t1 = nullptr;
        bool loop1 = false;
        uint8_t exit1;
        long g1 = chain(w, p, v, memo, nw, rmax - 1, &t1, &loop1, &exit1);
        if (gm_rollback(w, 1) != 0 || g1 == WALK_FAILED) return WALK_FAILED;
        if (g1 > 0 && t1 != t && within(t->form, t1->form, own)) {
            t = t1;
            r = static_cast<uint32_t>(g1) + 1;
            loop = loop1;
            shifted = true;
        }
    }
    // A chain as long as the longest token, of states with the same exact form and other stacks:
    // its mask is that of any other such chain, and kept by the two.
    KeyedMask *keyed = nullptr;
    const bool same = !shifted && !loop && exit != NO_EXIT && r >= v->max_len;
    if (same) *run = UnitRun{t, r};
    if (same && memo.masks) {
        for (KeyedMask &k : memo.keyed)
            if (k.table == t && k.exit == exit) {
                const size_t slot = static_cast<size_t>(&k - memo.keyed);
                memcpy(mask, memo.masks + slot * nw, nw * 4);
                return k.count;
            }
        keyed = &memo.keyed[memo.next_keyed];
        memo.next_keyed = (memo.next_keyed + 1) % KEYED_MASKS;
        keyed->table = nullptr; // filled when the mask is
    }
    // The tokens of cost <= r from the table. Below s0 advanced by u < r units (a state of the
    // form), the nodes leaving the form; below s0 advanced by r units, every node beginning unit
    // r + 1 with a byte that state admits. A loop: every token staying in the form, and below
    // s_(r-1) the nodes leaving it after r - 1 units or more.
    const uint32_t top = loop ? UNIT_COST_MAX : std::min(r, UNIT_COST_MAX) - 1;
    memcpy(mask, t->masks + top * nw, nw * 4);
    long count = t->counts[top];
    for (uint32_t k = 0; !loop && r > UNIT_COST_MAX && k < t->longer_end[r]; k++)
        count += mark_tokens(v, v->trie[t->longer[k]], mask);
    // Shifted: the subtrees of s0's own first bytes, out of the table's reach and walked whole.
    uint32_t skip_lo[256], skip_hi[256], nskip = 0;
    if (shifted)
        for (uint32_t i = 0; i < v->n_nodes; i = v->trie[i].next) {
            if (!in(own, v->trie[i].byte)) continue;
            count -= clear_range(v, i, v->trie[i].next, mask);
            long n = walk_range(w, v, i, v->trie[i].next, mask);
            if (n < 0) return WALK_FAILED;
            count += n;
            skip_lo[nskip] = i;
            skip_hi[nskip++] = v->trie[i].next;
        }
    auto skipped = [&](uint32_t i) {
        for (uint32_t k = 0; k < nskip; k++)
            if (i >= skip_lo[k] && i < skip_hi[k]) return true;
        return false;
    };
    uint32_t fed = 0;
    for (uint32_t u = 0; u < r; u++) {
        const bool last = loop && u == r - 1;
        const uint32_t end = t->leave_end[last ? UNIT_COST_CAP - 1 : u];
        for (uint32_t k = u ? t->leave_end[u - 1] : 0; k < end; k++) {
            const UnitEdge &e = t->leave[k];
            uint32_t i = e.node;
            if (nskip && skipped(i)) continue;
            size_t got = 0;
            if (e.partial) {
                uint32_t id = token_under(v, i);
                const char *bytes = v->blob + v->offsets[id] + (v->trie[i].depth - 1u - e.partial);
                got = gm_accept_bytes(w, bytes, e.partial);
                if (got < e.partial && gm_status(w) == GM_DEAD_CACHE) return WALK_FAILED;
            }
            long n = got == e.partial ? walk_range(w, v, i, v->trie[i].next, mask) : 0;
            // Back before the partial bytes, and live again if one of them reached a limit.
            if (gm_rollback(w, got) != 0 || n < 0) return WALK_FAILED;
            count += n;
        }
        if (last) break;
        if (gm_accept(w, adv) != 1) {
            // Taken a moment ago: only the cache limit refuses it now. The fill fails either
            // way; a rollback that fails too leaves the walker dead, and the next fill places
            // it afresh from the matcher's own state, so nothing more can be done here.
            if (fed) (void)gm_rollback(w, fed);
            return WALK_FAILED;
        }
        fed++;
    }
    uint8_t admits[32];
    gm_admissible(w, admits, nullptr);
    auto walk_begin = [&](uint32_t lo, uint32_t hi, bool check) {
        for (uint32_t k = lo; k < hi; k++) {
            uint32_t i = t->begin[k];
            if ((nskip && skipped(i)) || (check && !in(admits, v->trie[i].byte))) continue;
            long n = walk_range(w, v, i, v->trie[i].next, mask);
            if (n < 0) return false;
            count += n;
        }
        return true;
    };
    if (loop) {
        // every later state is this one: nothing begins past the form
    } else if (r <= UNIT_COST_MAX) {
        const uint32_t *start = t->begin_start + (r - 1) * 256;
        for (int b = 0; b < 256; b++)
            if (in(admits, static_cast<uint8_t>(b)) && !walk_begin(start[b], start[b + 1], false))
                return WALK_FAILED;
    } else {
        const uint32_t g = UNIT_COST_MAX * 256 + (r - UNIT_COST_MAX - 1);
        if (!walk_begin(t->begin_start[g], t->begin_start[g + 1], true)) return WALK_FAILED;
    }
    if (fed && gm_rollback(w, fed) != 0) return WALK_FAILED;
    if (keyed) {
        const size_t slot = static_cast<size_t>(keyed - memo.keyed);
        memcpy(memo.masks + slot * nw, mask, nw * 4);
        *keyed = KeyedMask{t, exit, count};
    }
    return count;
}

} // namespace gm_tok
