// Patterns whose assertions look at the whole string: lookaheads, lookbehinds, and ^ and $
// wherever they stand. Regular languages are closed under intersection and complement, so such
// a pattern is still one automaton. It is built by a subset construction whose states hold the
// pattern's threads, each with the lookaheads it still owes, beside the state of every
// lookbehind. A lookahead asked at a point is its own automaton (what it looks for, then any
// characters) run from there to the end of the string: under (?= the string's rest must be
// accepted, under (?! it must not. A lookbehind is an automaton of any characters then what it
// looks for, run from the string's start: at a point it holds where that automaton accepts. A
// lookahead whose automaton can no longer accept, or can no longer refuse, is settled at once,
// so that threads carry only what is still open and the states stay few.
#include "jsonschema/jsonschema_internal.h"

#include <algorithm>
#include <new>

namespace sx {
namespace {

// States of one automaton built here (the pattern's, or the one of what a lookaround looks
// for). Each is a set of threads with their open lookaheads, and such sets can grow
// exponentially; the patterns of real schemas need a few hundred at most.
constexpr uint32_t kMaxAssertStates = 4096;
// Cells of one such automaton's transition table (states times classes of characters), four
// bytes each: 16 MB at most.
constexpr uint64_t kMaxAssertCells = 4u << 20;
// States of the Thompson automaton of one expression, and of the automaton handed on: the
// bound regex.cpp keeps for a pattern's automaton.
constexpr uint32_t kMaxAssertNfaStates = 100000;
// Words of the interned keys (states' threads, open lookaheads) of one automaton, four bytes
// each: 32 MB at most.
constexpr uint32_t kMaxAssertWords = 8u << 20;

constexpr uint32_t kNone = UINT32_MAX;

uint64_t pair_of(uint32_t q, uint32_t l) {
    return static_cast<uint64_t>(q) << 32 | l;
}

// Sequences of words, each stored once and numbered in the order first seen.
struct seq_table {
    vec<uint32_t> pool, at, len;
    uint32_t *slot = nullptr;
    uint64_t *hash = nullptr;
    uint32_t cap = 0;

    uint32_t size() const { return at.n; }
    const uint32_t *get(uint32_t id) const { return pool.p + at[id]; }
    // The number of v[0..k); v must not point into the table.
    uint32_t intern(ctx &c, const jv *node, const uint32_t *v, uint32_t k) {
        uint64_t h = 1469598103934665603ull ^ k;
        for (uint32_t i = 0; i < k; i++) h = (h ^ v[i]) * 1099511628211ull;
        if ((at.n + 1) * 2 > cap) grow(c);
        uint32_t i = static_cast<uint32_t>(h) & (cap - 1);
        for (; slot[i] != kNone; i = (i + 1) & (cap - 1))
            if (hash[i] == h && len[slot[i]] == k &&
                (k == 0 || std::memcmp(get(slot[i]), v, sizeof(uint32_t) * k) == 0))
                return slot[i];
        if (pool.n + static_cast<uint64_t>(k) > kMaxAssertWords)
            unsupported(c, node, "pattern",
                        "more than 8388608 words of the automaton of its assertions");
        const uint32_t id = at.n;
        at.push(c.a, pool.n);
        len.push(c.a, k);
        for (uint32_t j = 0; j < k; j++) pool.push(c.a, v[j]);
        slot[i] = id;
        hash[i] = h;
        return id;
    }
    void grow(ctx &c) {
        const uint32_t nc = cap ? cap * 2 : 64;
        uint32_t *s = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * nc));
        uint64_t *hs = static_cast<uint64_t *>(c.a.alloc(sizeof(uint64_t) * nc));
        std::memset(s, 0xFF, sizeof(uint32_t) * nc);
        for (uint32_t j = 0; j < cap; j++) {
            if (slot[j] == kNone) continue;
            uint32_t i = static_cast<uint32_t>(hash[j]) & (nc - 1);
            while (s[i] != kNone) i = (i + 1) & (nc - 1);
            s[i] = slot[j];
            hs[i] = hash[j];
        }
        slot = s;
        hash = hs;
        cap = nc;
    }
};

// A set of (state, list) pairs, emptied between closures at the cost of what it held.
struct pair_set {
    uint64_t *key = nullptr;
    uint32_t cap = 0;
    vec<uint32_t> used;

    void clear() {
        for (uint32_t i : used) key[i] = UINT64_MAX;
        used.n = 0;
    }
    bool add(ctx &c, uint64_t k) {
        if ((used.n + 1) * 2 > cap) {
            const uint32_t nc = cap ? cap * 2 : 256;
            uint64_t *nk = static_cast<uint64_t *>(c.a.alloc(sizeof(uint64_t) * nc));
            std::memset(nk, 0xFF, sizeof(uint64_t) * nc);
            vec<uint32_t> nu;
            for (uint32_t i : used) {
                uint32_t j = slot_of(nk, nc, key[i]);
                nk[j] = key[i];
                nu.push(c.a, j);
            }
            key = nk;
            cap = nc;
            used = nu;
        }
        const uint32_t j = slot_of(key, cap, k);
        if (key[j] == k) return false;
        key[j] = k;
        used.push(c.a, j);
        return true;
    }
    static uint32_t slot_of(const uint64_t *key, uint32_t cap, uint64_t k) {
        uint32_t j = static_cast<uint32_t>((k * 0x9E3779B97F4A7C15ull) >> 32) & (cap - 1);
        while (key[j] != UINT64_MAX && key[j] != k) j = (j + 1) & (cap - 1);
        return j;
    }
};

// Numbers of tree nodes, by their address: a pattern may hold thousands of lookarounds.
struct node_index {
    const rnode **key = nullptr;
    uint32_t *val = nullptr;
    uint32_t cap = 0, n = 0;

    static uint32_t slot(const rnode *const *key, uint32_t cap, const rnode *r) {
        uint32_t j =
            static_cast<uint32_t>((reinterpret_cast<uintptr_t>(r) >> 3) * 0x9E3779B1u) & (cap - 1);
        while (key[j] != nullptr && key[j] != r) j = (j + 1) & (cap - 1);
        return j;
    }
    uint32_t find(const rnode *r) const {
        if (cap == 0) return kNone;
        const uint32_t j = slot(key, cap, r);
        return key[j] == r ? val[j] : kNone;
    }
    void insert(ctx &c, const rnode *r, uint32_t v) {
        if ((n + 1) * 2 > cap) {
            const uint32_t nc = cap ? cap * 2 : 16;
            const rnode **nk = static_cast<const rnode **>(c.a.alloc(sizeof(rnode *) * nc));
            uint32_t *nv = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * nc));
            for (uint32_t j = 0; j < nc; j++) nk[j] = nullptr;
            for (uint32_t j = 0; j < cap; j++)
                if (key[j] != nullptr) {
                    const uint32_t k = slot(nk, nc, key[j]);
                    nk[k] = key[j];
                    nv[k] = val[j];
                }
            key = nk;
            val = nv;
            cap = nc;
        }
        const uint32_t j = slot(key, cap, r);
        key[j] = r;
        val[j] = v;
        n++;
    }
};

// A deterministic automaton over the pattern's classes of characters.
struct adfa {
    uint32_t n = 0, start = kNone;
    vec<uint32_t> next;              // n times the classes; kNone for no way on
    vec<uint8_t> accept, live, full; // live: some continuation is accepted; full: every one
};

enum tkind : uint8_t { T_SET, T_SPLIT, T_MATCH, T_ASSERT };
// A Thompson state; an assertion's out2 is its number among the expression's assertions.
struct tstate {
    uint8_t kind;
    const cpset *set;
    uint32_t out, out2;
};

struct assertion {
    const rnode *r;
    const adfa *d;
    uint32_t base; // a lookahead's first code of open obligations; a lookbehind's place
};

bool looks_ahead(const rnode *r) {
    if (r->kind == R_LOOK && !r->behind) return true;
    for (const rnode *k : r->kids)
        if (looks_ahead(k)) return true;
    return r->kid != nullptr && looks_ahead(r->kid);
}

struct resolver {
    ctx &c;
    const jv *node;
    const cpset *any;
    vec<cp_range> atom;
    node_index built; // the lookarounds whose automata are built, into built_d
    vec<const adfa *> built_d;
    bool in_lookahead = false;

    [[noreturn]] void refuse(const char *why) { unsupported(c, node, "pattern", why); }

    void cuts(const rnode *r, vec<uint32_t> &cut) {
        const cpset *s = r->kind == R_SET ? &r->set : r->kind == R_ANY ? any : nullptr;
        if (s != nullptr)
            for (const cp_range &x : *s) {
                cut.push(c.a, x.lo > 0x110000 ? 0x110000 : x.lo);
                cut.push(c.a, x.hi >= 0x10FFFF ? 0x110000 : x.hi + 1);
            }
        for (const rnode *k : r->kids) cuts(k, cut);
        if (r->kid != nullptr) cuts(r->kid, cut);
    }
    // The classes of characters no set of r tells apart, surrogates in none.
    void make_atoms(const rnode *r) {
        vec<uint32_t> cut;
        for (uint32_t b : {0u, 0xD800u, 0xE000u, 0x110000u}) cut.push(c.a, b);
        cuts(r, cut);
        std::sort(cut.begin(), cut.end());
        for (uint32_t i = 0; i + 1 < cut.n; i++) {
            if (cut[i] == cut[i + 1] || (cut[i] >= 0xD800 && cut[i] < 0xE000)) continue;
            atom.push(c.a, cp_range{cut[i], cut[i + 1] - 1});
        }
    }
    // The atoms of s, as spans [lo, hi] of atom numbers appended to out; their count.
    uint32_t spans(const cpset &s, vec<uint32_t> &out) {
        auto atom_of = [&](uint32_t cp) {
            uint32_t lo = 0, hi = atom.n;
            while (hi - lo > 1) {
                const uint32_t mid = (lo + hi) / 2;
                (atom[mid].lo <= cp ? lo : hi) = mid;
            }
            return lo;
        };
        uint32_t k = 0;
        for (const cp_range &r0 : s) {
            cp_range part[2] = {r0, {1, 0}};
            if (r0.lo <= 0xDFFF && r0.hi >= 0xD800) {
                part[0] = {r0.lo, 0xD7FF};
                part[1] = {0xE000, r0.hi};
            }
            for (const cp_range &r : part) {
                const uint32_t hi = r.hi > 0x10FFFF ? 0x10FFFF : r.hi;
                if (r.lo > hi || (r.lo >= 0xD800 && hi <= 0xDFFF)) continue;
                out.push(c.a, atom_of(r.lo));
                out.push(c.a, atom_of(hi));
                k++;
            }
        }
        return k;
    }

    rnode *make(rkind k) {
        rnode *r = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
        new (r) rnode();
        r->kind = k;
        return r;
    }
    // e then any characters (after), or any characters then e
    const rnode *padded(const rnode *e, bool after) {
        rnode *run = make(R_REP);
        run->kid = make(R_ANY);
        run->max = UINT32_MAX;
        rnode *cat = make(R_CAT);
        if (!after) cat->kids.push(c.a, run);
        cat->kids.push(c.a, const_cast<rnode *>(e));
        if (after) cat->kids.push(c.a, run);
        return cat;
    }

    // The automaton of what the lookaround r looks for, built once.
    const adfa *body(const rnode *r) {
        const uint32_t known = built.find(r);
        if (known != kNone) return built_d[known];
        const adfa *d;
        if (r->behind) {
            // run from the string's start, it reads lookbehinds and ^ of its own as the
            // pattern does; a lookahead inside would look past the point asked about
            if (in_lookahead) refuse("a lookbehind or ^ inside a lookahead, past its start");
            if (looks_ahead(r->kid)) refuse("a lookahead or $ inside a lookbehind");
            d = build(padded(r->kid, false));
        } else {
            const bool was = in_lookahead;
            in_lookahead = true;
            d = build(padded(r->kid, true));
            in_lookahead = was;
        }
        built.insert(c, r, built_d.n);
        built_d.push(c.a, d);
        return d;
    }

    // One expression's automaton under construction.
    struct machine {
        resolver &z;
        vec<tstate> st;
        vec<assertion> as;
        node_index numbered; // as's lookarounds, by node
        vec<uint32_t> span_at, span_n, span;
        vec<uint32_t> code_a; // an open lookahead's code: its assertion
        uint32_t behinds = 0;
        seq_table lists; // open lookaheads: sorted codes
        pair_set seen;
        vec<uint32_t> scratch;
        // each state's place among the optional copies of a counted repetition (the innermost
        // that holds it): the repetition's number (kNone: none), the copy's (a copy made later
        // has more copies after it), and the state's offset in its copy
        vec<uint32_t> rep_of, copy_of, offset_of;
        uint32_t reps = 0;
        struct dominance {
            uint32_t rep, offset, list, copy, at;
        };
        vec<dominance> rank;

        uint32_t add(uint8_t k, const cpset *s, uint32_t o1, uint32_t o2) {
            if (st.n >= kMaxAssertNfaStates)
                z.refuse("more than 100000 states of the automaton of its assertions");
            st.push(z.c.a, tstate{k, s, o1, o2});
            rep_of.push(z.c.a, kNone);
            copy_of.push(z.c.a, 0);
            offset_of.push(z.c.a, 0);
            return st.n - 1;
        }
        uint32_t assertion_of(const rnode *r) {
            const uint32_t known = numbered.find(r);
            if (known != kNone) return known;
            const adfa *d = z.body(r);
            numbered.insert(z.c, r, as.n);
            as.push(z.c.a, assertion{r, d, 0});
            return as.n - 1;
        }
        uint32_t build(const rnode *r, uint32_t next) {
            switch (r->kind) {
            case R_ANY: return add(T_SET, z.any, next, 0);
            case R_SET: return add(T_SET, &r->set, next, 0);
            case R_CAT:
                for (uint32_t i = r->kids.n; i > 0; i--) next = build(r->kids[i - 1], next);
                return next;
            case R_ALT: {
                uint32_t e = build(r->kids[0], next);
                for (uint32_t i = 1; i < r->kids.n; i++)
                    e = add(T_SPLIT, nullptr, e, build(r->kids[i], next));
                return e;
            }
            case R_REP: {
                uint32_t e = next;
                if (r->max == UINT32_MAX) {
                    const uint32_t loop = add(T_SPLIT, nullptr, 0, next);
                    const uint32_t body = build(r->kid, loop);
                    st[loop].out = body;
                    e = loop;
                } else {
                    const uint32_t id = reps++;
                    for (uint32_t k = r->min; k < r->max; k++) {
                        const uint32_t from = st.n, body = build(r->kid, e);
                        for (uint32_t q = from; q < st.n; q++)
                            if (rep_of[q] == kNone) {
                                rep_of[q] = id;
                                copy_of[q] = k;
                                offset_of[q] = q - from;
                            }
                        e = add(T_SPLIT, nullptr, body, next);
                    }
                }
                for (uint32_t k = 0; k < r->min; k++) e = build(r->kid, e);
                return e;
            }
            case R_LOOK: return add(T_ASSERT, nullptr, next, assertion_of(r));
            }
            return next;
        }

        // How the lookahead a stands where its automaton is at s: 0 settled (it holds),
        // 1 open, 2 failed.
        static int settle(const assertion &a, uint32_t s) {
            const bool live = s != kNone && a.d->live[s], full = s != kNone && a.d->full[s];
            if (!a.r->negated) return !live ? 2 : full ? 0 : 1;
            return !live ? 0 : full ? 2 : 1;
        }
        // The list l with the lookahead a open at s; kNone where the thread fails.
        uint32_t owe(uint32_t l, const assertion &a, uint32_t s) {
            const int how = settle(a, s);
            if (how != 1) return how == 0 ? l : kNone;
            const uint32_t code = a.base + s, k = lists.len[l];
            scratch.n = 0;
            const uint32_t *v = lists.get(l);
            for (uint32_t i = 0; i < k; i++) scratch.push(z.c.a, v[i]);
            if (std::binary_search(scratch.begin(), scratch.end(), code)) return l;
            scratch.push(z.c.a, code);
            std::sort(scratch.begin(), scratch.end());
            return lists.intern(z.c, z.node, scratch.p, scratch.n);
        }
        // The list l after the atom x; kNone where the thread fails.
        uint32_t step(uint32_t l, uint32_t x) {
            const uint32_t k = lists.len[l];
            if (k == 0) return l;
            scratch.n = 0;
            for (uint32_t i = 0; i < k; i++) {
                const uint32_t code = lists.get(l)[i];
                const assertion &a = as[code_a[code]];
                const uint32_t s = a.d->next[(code - a.base) * z.atom.n + x];
                const int how = settle(a, s);
                if (how == 2) return kNone;
                if (how == 1) scratch.push(z.c.a, a.base + s);
            }
            std::sort(scratch.begin(), scratch.end());
            uint32_t m = 0;
            for (uint32_t i = 0; i < scratch.n; i++)
                if (i == 0 || scratch[i] != scratch[i - 1]) scratch[m++] = scratch[i];
            return lists.intern(z.c, z.node, scratch.p, m);
        }
        // Whether the lookaheads of l hold where the string ends.
        bool holds_at_end(uint32_t l) const {
            for (uint32_t i = 0; i < lists.len[l]; i++) {
                const uint32_t code = lists.get(l)[i];
                const assertion &a = as[code_a[code]];
                if ((a.d->accept[code - a.base] != 0) == a.r->negated) return false;
            }
            return true;
        }
        // The threads reached from work without a character, where the lookbehinds' automata
        // are at g: the set and match states with their open lookaheads, sorted, into out.
        void closure(const uint32_t *g, vec<uint64_t> &work, vec<uint64_t> &out) {
            seen.clear();
            out.n = 0;
            while (work.n) {
                const uint64_t p = work[--work.n];
                if (!seen.add(z.c, p)) continue;
                const uint32_t q = static_cast<uint32_t>(p >> 32), l = static_cast<uint32_t>(p);
                const tstate &s = st[q];
                if (s.kind == T_SPLIT) {
                    work.push(z.c.a, pair_of(s.out2, l));
                    work.push(z.c.a, pair_of(s.out, l));
                } else if (s.kind == T_ASSERT) {
                    const assertion &a = as[s.out2];
                    if (a.r->behind) {
                        const uint32_t at = g[a.base];
                        const bool holds = at != kNone && a.d->accept[at];
                        if (holds != a.r->negated) work.push(z.c.a, pair_of(s.out, l));
                    } else {
                        const uint32_t l2 = owe(l, a, a.d->start);
                        if (l2 != kNone) work.push(z.c.a, pair_of(s.out, l2));
                    }
                } else {
                    out.push(z.c.a, p);
                }
            }
            prune(out);
            std::sort(out.begin(), out.end());
        }
        // Drops from out each thread in an optional copy of a counted repetition where a
        // thread stands at the same place of a copy made later, owing the same lookaheads:
        // that one has more copies left, so it admits every continuation the other does. A
        // searched "[a-z][a-z-]{0,62}" keeps one thread a place, not one a set of places.
        void prune(vec<uint64_t> &out) {
            rank.n = 0;
            for (uint32_t i = 0; i < out.n; i++) {
                const uint32_t q = static_cast<uint32_t>(out[i] >> 32);
                if (rep_of[q] != kNone)
                    rank.push(z.c.a, dominance{rep_of[q], offset_of[q],
                                               static_cast<uint32_t>(out[i]), copy_of[q], i});
            }
            if (rank.n < 2) return;
            std::sort(rank.begin(), rank.end(), [](const dominance &a, const dominance &b) {
                if (a.rep != b.rep) return a.rep < b.rep;
                if (a.offset != b.offset) return a.offset < b.offset;
                if (a.list != b.list) return a.list < b.list;
                return a.copy > b.copy;
            });
            for (uint32_t i = 1; i < rank.n; i++) {
                const dominance &a = rank[i - 1], &b = rank[i];
                if (a.rep == b.rep && a.offset == b.offset && a.list == b.list)
                    out[b.at] = UINT64_MAX;
            }
            uint32_t m = 0;
            for (uint32_t i = 0; i < out.n; i++)
                if (out[i] != UINT64_MAX) out[m++] = out[i];
            out.n = m;
        }
    };

    // The automaton of the strings e matches whole, its assertions looking at the string.
    const adfa *build(const rnode *e) {
        machine m{*this, {}, {}, {}, {}, {}, {}, {}, 0, {}, {}, {}, {}, {}, {}, 0, {}};
        const uint32_t match = m.add(T_MATCH, nullptr, 0, 0);
        const uint32_t entry = m.build(e, match);
        for (const tstate &s : m.st) {
            m.span_at.push(c.a, m.span.n);
            m.span_n.push(c.a, s.kind == T_SET ? spans(*s.set, m.span) : 0);
        }
        uint32_t codes = 0;
        vec<const adfa *> behind; // the lookbehinds' automata, in their places
        for (assertion &a : m.as) {
            if (a.r->behind) {
                a.base = m.behinds++;
                behind.push(c.a, a.d);
                continue;
            }
            a.base = codes;
            codes += a.d->n;
            for (uint32_t k = 0; k < a.d->n; k++)
                m.code_a.push(c.a, static_cast<uint32_t>(&a - m.as.p));
        }
        m.lists.intern(c, node, nullptr, 0); // list 0: nothing open
        adfa *d = static_cast<adfa *>(c.a.alloc(sizeof(adfa)));
        new (d) adfa();
        const uint32_t A = atom.n, G = m.behinds;
        seq_table states; // a state's key: the lookbehinds' states, then its threads
        vec<uint32_t> key, g;
        vec<uint64_t> work, out;
        // the state of g and out, kNone where no thread is left
        auto intern = [&](const uint32_t *gv) {
            if (out.n == 0) return kNone;
            key.n = 0;
            for (uint32_t j = 0; j < G; j++) key.push(c.a, gv[j]);
            bool acc = false;
            for (uint64_t p : out) {
                key.push(c.a, static_cast<uint32_t>(p >> 32));
                key.push(c.a, static_cast<uint32_t>(p));
                acc = acc || (static_cast<uint32_t>(p >> 32) == match &&
                              m.holds_at_end(static_cast<uint32_t>(p)));
            }
            const uint32_t before = states.size();
            const uint32_t id = states.intern(c, node, key.p, key.n);
            if (id == before) {
                if (before >= kMaxAssertStates)
                    refuse("more than 4096 states of the automaton of its assertions");
                d->accept.push(c.a, acc ? 1 : 0);
            }
            return id;
        };
        for (const assertion &a : m.as)
            if (a.r->behind) g.push(c.a, a.d->start);
        work.push(c.a, pair_of(entry, 0));
        m.closure(g.p, work, out);
        d->start = intern(g.p);
        // per atom, the threads that take it: a linked list in a pool
        uint32_t *head = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * (A ? A : 1)));
        vec<uint32_t> val, link, threads, g2;
        for (uint32_t q = 0; q < states.size(); q++) {
            if (static_cast<uint64_t>(q + 1) * A > kMaxAssertCells)
                refuse("more than 4194304 transitions of the automaton of its assertions");
            threads.n = 0;
            g.n = 0;
            const uint32_t len = states.len[q];
            for (uint32_t j = 0; j < len; j++) (j < G ? g : threads).push(c.a, states.get(q)[j]);
            std::memset(head, 0xFF, sizeof(uint32_t) * A);
            val.n = link.n = 0;
            for (uint32_t t = threads.n; t >= 2; t -= 2) {
                const uint32_t x = threads[t - 2];
                for (uint32_t s = 0; s < m.span_n[x]; s++)
                    for (uint32_t a = m.span[m.span_at[x] + 2 * s];
                         a <= m.span[m.span_at[x] + 2 * s + 1]; a++) {
                        val.push(c.a, t - 2);
                        link.push(c.a, head[a]);
                        head[a] = val.n - 1;
                    }
            }
            for (uint32_t x = 0; x < A; x++) {
                uint32_t target = kNone;
                if (head[x] != kNone) {
                    g2.n = 0;
                    for (uint32_t j = 0; j < G; j++)
                        g2.push(c.a, g[j] == kNone ? kNone : behind[j]->next[g[j] * A + x]);
                    work.n = 0;
                    for (uint32_t v = head[x]; v != kNone; v = link[v]) {
                        const uint32_t t = val[v];
                        const uint32_t l = m.step(threads[t + 1], x);
                        if (l != kNone) work.push(c.a, pair_of(m.st[threads[t]].out, l));
                    }
                    m.closure(g2.p, work, out);
                    target = intern(g2.p);
                }
                d->next.push(c.a, target);
            }
        }
        d->n = states.size();
        mark(*d);
        return d;
    }

    // live and full of every state, each by a walk back from the states that settle it.
    void mark(adfa &d) {
        const uint32_t A = atom.n, n = d.n;
        vec<uint32_t> pred_at, pred, fill;
        for (uint32_t i = 0; i <= n; i++) pred_at.push(c.a, 0);
        for (uint32_t i = 0; i < n * A; i++)
            if (d.next[i] != kNone) pred_at[d.next[i] + 1]++;
        for (uint32_t i = 0; i < n; i++) pred_at[i + 1] += pred_at[i];
        for (uint32_t i = 0; i < n; i++) fill.push(c.a, pred_at[i]);
        for (uint32_t i = 0; i < pred_at[n]; i++) pred.push(c.a, 0);
        for (uint32_t i = 0; i < n * A; i++)
            if (d.next[i] != kNone) pred[fill[d.next[i]]++] = i / A;
        vec<uint32_t> work;
        // live: an accepting state is reached
        for (uint32_t q = 0; q < n; q++) {
            d.live.push(c.a, d.accept[q]);
            if (d.accept[q]) work.push(c.a, q);
        }
        while (work.n) {
            const uint32_t q = work[--work.n];
            for (uint32_t i = pred_at[q]; i < pred_at[q + 1]; i++)
                if (!d.live[pred[i]]) {
                    d.live[pred[i]] = 1;
                    work.push(c.a, pred[i]);
                }
        }
        // not full: a refusing state or a missing way on is reached
        for (uint32_t q = 0; q < n; q++) {
            bool open = d.accept[q] != 0;
            for (uint32_t x = 0; open && x < A; x++) open = d.next[q * A + x] != kNone;
            d.full.push(c.a, open ? 1 : 0);
            if (!open) work.push(c.a, q);
        }
        while (work.n) {
            const uint32_t q = work[--work.n];
            for (uint32_t i = pred_at[q]; i < pred_at[q + 1]; i++)
                if (d.full[pred[i]]) {
                    d.full[pred[i]] = 0;
                    work.push(c.a, pred[i]);
                }
        }
    }
};

bool asserts(const rnode *r) {
    if (r->kind == R_LOOK) return true;
    for (const rnode *k : r->kids)
        if (asserts(k)) return true;
    return r->kid != nullptr && asserts(r->kid);
}

} // namespace

bool regex_asserts(const rnode *r) {
    return asserts(r);
}

uint32_t build_asserting_nfa(ctx &c, const jv *node, const rnode *r, vec<nfa_state> &st,
                             const cpset *any) {
    resolver z{c, node, any, {}, {}, {}, false};
    z.make_atoms(r);
    const adfa *d = z.build(r);
    auto add = [&](uint8_t k, const cpset *s, uint32_t o1, uint32_t o2) {
        if (st.n >= kMaxAssertNfaStates)
            z.refuse("more than 100000 states of the automaton of its assertions");
        st.push(c.a, nfa_state{k, s, o1, o2});
        return st.n - 1;
    };
    const uint32_t match = add(2, nullptr, 0, 0);
    cpset *none = static_cast<cpset *>(c.a.alloc(sizeof(cpset)));
    new (none) cpset();
    if (d->start == kNone || !d->live[d->start]) return add(0, none, match, 0);
    // each live state: a split over a set state per state it goes to, and the match state
    // where it accepts; the sets' targets are states of d until every entry is known
    const uint32_t A = z.atom.n;
    vec<uint32_t> entry, slot, sets;
    for (uint32_t q = 0; q < d->n; q++) entry.push(c.a, kNone), slot.push(c.a, kNone);
    for (uint32_t q = 0; q < d->n; q++) {
        if (!d->live[q]) continue;
        vec<uint32_t> items;
        for (uint32_t x = 0; x < A; x++) {
            const uint32_t t = d->next[q * A + x];
            if (t == kNone || !d->live[t]) continue;
            if (slot[t] == kNone) {
                cpset *s = static_cast<cpset *>(c.a.alloc(sizeof(cpset)));
                new (s) cpset();
                slot[t] = add(0, s, t, 0);
                items.push(c.a, slot[t]);
                sets.push(c.a, slot[t]);
            }
            cpset &s = *const_cast<cpset *>(st[slot[t]].set);
            if (s.n && s[s.n - 1].hi + 1 == z.atom[x].lo)
                s[s.n - 1].hi = z.atom[x].hi;
            else
                s.push(c.a, z.atom[x]);
        }
        for (uint32_t i : items) slot[st[i].out] = kNone;
        if (d->accept[q]) items.push(c.a, match);
        uint32_t e = items[items.n - 1];
        for (uint32_t i = items.n - 1; i > 0; i--) e = add(1, nullptr, items[i - 1], e);
        entry[q] = e;
    }
    for (uint32_t i : sets) st[i].out = entry[st[i].out];
    return entry[d->start];
}

} // namespace sx
