// Strings that several regular languages share (patterns, the forms of
// formats), counted to a length range: the languages' automata run side by
// side, determinized over the classes of characters they tell apart and
// minimized, then written as right-linear rules: one per state where the
// count no longer matters, one per state and count where it does (but for
// the states a string passes on one way only, written into the rule before
// them). The
// rules are deterministic, so a document walks one path through them.
#include "jsonschema/jsonschema_internal.h"

#include <algorithm>
#include <cstdio>

namespace sx {
namespace {

// States of the determinized automaton. Subset construction can grow
// exponentially; the patterns and formats of real schemas need a few hundred.
constexpr uint32_t kMaxDfaStates = 4096;
// Cells of its transition table (states times classes of characters), four
// bytes each: 16 MB at most.
constexpr uint64_t kMaxDfaCells = 4u << 20;
// Rules of a counted language, one per (state, characters so far) pair that
// a string can reach: a pattern beside maxLength costs up to its states
// times the bound, and each is a line of the grammar.
constexpr uint32_t kMaxCountedRules = 20000;
// A class of characters longer than this is written once as a rule of its
// own and named where it is used.
constexpr size_t kInlineClass = 24;

constexpr uint32_t kDead = UINT32_MAX;

// The refusal at a limit, naming it and its value: keyword is what the
// approximate option would drop from node.
[[noreturn]] void refuse_limit(ctx &c, const jv *node, const char *kw, uint64_t limit,
                               const char *what) {
    char m[80];
    std::snprintf(m, sizeof m, "more than %llu %s", static_cast<unsigned long long>(limit), what);
    unsupported(c, node, kw, c.a.dup(m, std::strlen(m)));
}

uint64_t hash_list(const uint32_t *v, uint32_t n) {
    uint64_t h = 1469598103934665603ull ^ n;
    for (uint32_t i = 0; i < n; i++) h = (h ^ v[i]) * 1099511628211ull;
    return h;
}

// An open hash table from keys (given by the caller's hash and equality) to
// dense ids.
struct id_table {
    uint32_t *slot = nullptr;
    uint64_t *hash = nullptr;
    uint32_t cap = 0, n = 0;
    template <class Eq> uint32_t find(uint64_t h, Eq eq) const {
        if (cap == 0) return kDead;
        for (uint32_t i = static_cast<uint32_t>(h) & (cap - 1); slot[i] != kDead;
             i = (i + 1) & (cap - 1))
            if (hash[i] == h && eq(slot[i])) return slot[i];
        return kDead;
    }
    void insert(ctx &c, uint64_t h, uint32_t id) {
        if ((n + 1) * 2 > cap) {
            uint32_t nc = cap ? cap * 2 : 64;
            uint32_t *s = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * nc));
            uint64_t *hs = static_cast<uint64_t *>(c.a.alloc(sizeof(uint64_t) * nc));
            std::memset(s, 0xFF, sizeof(uint32_t) * nc);
            for (uint32_t j = 0; j < cap; j++) {
                if (slot[j] == kDead) continue;
                uint32_t i = static_cast<uint32_t>(hash[j]) & (nc - 1);
                while (s[i] != kDead) i = (i + 1) & (nc - 1);
                s[i] = slot[j];
                hs[i] = hash[j];
            }
            slot = s;
            hash = hs;
            cap = nc;
        }
        uint32_t i = static_cast<uint32_t>(h) & (cap - 1);
        while (slot[i] != kDead) i = (i + 1) & (cap - 1);
        slot[i] = id;
        hash[i] = h;
        n++;
    }
};

// A deterministic automaton over classes of characters ("atoms", ranges
// that no language tells apart inside).
struct dfa {
    uint32_t n = 0, atoms = 0, start = 0;
    vec<cp_range> atom;
    vec<uint32_t> next; // n * atoms, kDead for no way on
    vec<uint8_t> accept;
    uint32_t at(uint32_t q, uint32_t a) const { return next[q * atoms + a]; }
};

struct determinizer {
    determinizer(ctx &c0, const jv *n, const char *k) : c(c0), node(n), kw(k) {}
    ctx &c;
    const jv *node;
    const char *kw;
    bool soft = false; // at a limit: give up (gave_up) instead of refusing
    bool gave_up = false;
    vec<nfa_state> st;
    vec<uint32_t> begin, match; // each language's states from begin[k] (its match state)
    // each set state's atoms, as spans [lo, hi] of atom indices
    vec<uint32_t> span_at, span_n;
    vec<uint32_t> spans;
    // the subsets: their sorted state lists
    vec<const uint32_t *> elems;
    vec<uint32_t> nelems;
    id_table ids;
    dfa d;

    vec<uint32_t> stamp; // the closure that last reached each state
    uint32_t round = 0;
    vec<uint32_t> work;

    // Adds to list the set and match states reached from s without a
    // character, in this round.
    void closure(uint32_t s, vec<uint32_t> &list) {
        work.n = 0;
        work.push(c.a, s);
        while (work.n) {
            uint32_t x = work[--work.n];
            if (stamp[x] == round) continue;
            stamp[x] = round;
            if (st[x].kind == 1) {
                work.push(c.a, st[x].out2);
                work.push(c.a, st[x].out);
            } else {
                list.push(c.a, x);
            }
        }
    }

    void atoms_of_sets() {
        vec<uint32_t> cut;
        for (uint32_t b : {0u, 0xD800u, 0xE000u, 0x110000u}) cut.push(c.a, b);
        for (const nfa_state &s : st)
            if (s.kind == 0)
                for (const cp_range &r : *s.set) {
                    cut.push(c.a, r.lo > 0x110000 ? 0x110000 : r.lo);
                    cut.push(c.a, r.hi >= 0x10FFFF ? 0x110000 : r.hi + 1);
                }
        std::sort(cut.begin(), cut.end());
        for (uint32_t i = 0; i + 1 < cut.n; i++) {
            if (cut[i] == cut[i + 1] || (cut[i] >= 0xD800 && cut[i] < 0xE000)) continue;
            d.atom.push(c.a, cp_range{cut[i], cut[i + 1] - 1});
        }
        d.atoms = d.atom.n;
        // the atom holding a code point, by its first one
        auto atom_of = [&](uint32_t cp) {
            uint32_t lo = 0, hi = d.atom.n;
            while (hi - lo > 1) {
                uint32_t mid = (lo + hi) / 2;
                (d.atom[mid].lo <= cp ? lo : hi) = mid;
            }
            return lo;
        };
        for (const nfa_state &s : st) {
            span_at.push(c.a, spans.n);
            uint32_t k = 0;
            if (s.kind == 0)
                for (const cp_range &r0 : *s.set) {
                    // surrogates are no characters, and no atom holds them
                    cp_range parts2[2] = {r0, {1, 0}};
                    if (r0.lo <= 0xDFFF && r0.hi >= 0xD800) {
                        parts2[0] = {r0.lo, 0xD7FF};
                        parts2[1] = {0xE000, r0.hi};
                    }
                    for (const cp_range &r : parts2) {
                        uint32_t hi = r.hi > 0x10FFFF ? 0x10FFFF : r.hi;
                        if (r.lo > hi || (r.lo >= 0xD800 && hi <= 0xDFFF)) continue;
                        spans.push(c.a, atom_of(r.lo));
                        spans.push(c.a, atom_of(hi));
                        k++;
                    }
                }
            span_n.push(c.a, k);
        }
    }

    // The id of the subset list[0..n) (sorted), made a new state if unseen;
    // kDead when some language has no state in it.
    uint32_t intern(uint32_t *list, uint32_t n) {
        std::sort(list, list + n);
        for (uint32_t k = 0; k < begin.n; k++) {
            uint32_t end = k + 1 < begin.n ? begin[k + 1] : st.n;
            const uint32_t *p = std::lower_bound(list, list + n, begin[k]);
            if (p == list + n || *p >= end) return kDead;
        }
        uint64_t h = hash_list(list, n);
        uint32_t id = ids.find(h, [&](uint32_t q) {
            return nelems[q] == n && std::memcmp(elems[q], list, sizeof(uint32_t) * n) == 0;
        });
        if (id != kDead) return id;
        if (elems.n >= kMaxDfaStates) {
            if (!soft) refuse_limit(c, node, kw, kMaxDfaStates, "states of the automaton");
            gave_up = true;
            return kDead;
        }
        id = elems.n;
        uint32_t *keep = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * (n ? n : 1)));
        if (n) std::memcpy(keep, list, sizeof(uint32_t) * n);
        elems.push(c.a, keep);
        nelems.push(c.a, n);
        ids.insert(c, h, id);
        uint8_t acc = 1;
        for (uint32_t m : match) acc &= std::binary_search(list, list + n, m) ? 1 : 0;
        d.accept.push(c.a, acc);
        return id;
    }

    // Subset construction: every language steps on each character at once.
    bool run(const vec<uint32_t> &entries) {
        atoms_of_sets();
        for (uint32_t i = 0; i < st.n; i++) stamp.push(c.a, 0);
        round = 1;
        vec<uint32_t> list;
        for (uint32_t e : entries) closure(e, list);
        d.start = intern(list.p, list.n);
        if (d.start == kDead) return false;
        // per atom, the states it leads to: a linked list in a pool
        uint32_t *head = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * d.atoms));
        vec<uint32_t> val, link;
        for (uint32_t q = 0; q < elems.n; q++) {
            if (static_cast<uint64_t>(elems.n) * d.atoms > kMaxDfaCells) {
                if (!soft) refuse_limit(c, node, kw, kMaxDfaCells, "transitions of the automaton");
                gave_up = true;
                return true;
            }
            std::memset(head, 0xFF, sizeof(uint32_t) * d.atoms);
            val.n = link.n = 0;
            // pushed in reverse, so each list reads in the subset's order
            for (uint32_t i = nelems[q]; i > 0; i--) {
                uint32_t x = elems[q][i - 1];
                for (uint32_t s = 0; s < span_n[x]; s++)
                    for (uint32_t a = spans[span_at[x] + 2 * s]; a <= spans[span_at[x] + 2 * s + 1];
                         a++) {
                        val.push(c.a, st[x].out);
                        link.push(c.a, head[a]);
                        head[a] = val.n - 1;
                    }
            }
            uint32_t prev = kDead, prev_target = kDead;
            for (uint32_t a = 0; a < d.atoms; a++) {
                uint32_t target = kDead;
                if (head[a] != kDead) {
                    // an atom whose list equals the one before it goes where it went
                    bool same = prev != kDead;
                    uint32_t x = head[a], y = prev;
                    for (; same && x != kDead && y != kDead; x = link[x], y = link[y])
                        same = val[x] == val[y];
                    same = same && x == kDead && y == kDead;
                    if (same) {
                        target = prev_target;
                    } else {
                        list.n = 0;
                        round++;
                        for (uint32_t x2 = head[a]; x2 != kDead; x2 = link[x2])
                            closure(val[x2], list);
                        target = intern(list.p, list.n);
                    }
                }
                d.next.push(c.a, target);
                prev = head[a];
                prev_target = target;
            }
        }
        d.n = elems.n;
        return true;
    }
};

// The classes of states no string tells apart, into cls (kDead for the states from which
// nothing is accepted), numbered in the order of their first states; returns their number.
// The states that accept nothing and the missing transitions go to one sink, state d.n, so
// that every state has a way on by every class of characters.
uint32_t coarsest_classes(ctx &c, const dfa &d, const vec<uint8_t> &useful, vec<uint32_t> &cls) {
    const uint32_t n = d.n + 1, sink = d.n, atoms = d.atoms;
    auto to = [&](uint32_t q, uint32_t a) {
        uint32_t t = q == sink ? kDead : d.at(q, a);
        return t == kDead || !useful[t] ? sink : t;
    };
    // the predecessors of each (state, class) pair, bucketed
    vec<uint32_t> pred_at, pred;
    for (uint32_t i = 0; i <= n * atoms; i++) pred_at.push(c.a, 0);
    for (uint32_t q = 0; q < n; q++)
        for (uint32_t a = 0; a < atoms; a++) pred_at[to(q, a) * atoms + a + 1]++;
    for (uint32_t i = 0; i < n * atoms; i++) pred_at[i + 1] += pred_at[i];
    vec<uint32_t> fill;
    for (uint32_t i = 0; i < n * atoms; i++) fill.push(c.a, pred_at[i]);
    for (uint32_t i = 0; i < pred_at[n * atoms]; i++) pred.push(c.a, 0);
    for (uint32_t q = 0; q < n; q++)
        for (uint32_t a = 0; a < atoms; a++) pred[fill[to(q, a) * atoms + a]++] = q;
    // blocks are runs of elems: [first, end), the states marked by a splitter in [first, mid)
    vec<uint32_t> elems, pos, blk, first, mid, end;
    vec<uint8_t> queued;
    for (int accepting = 1; accepting >= 0; accepting--) {
        uint32_t from = elems.n;
        for (uint32_t q = 0; q < n; q++)
            if ((q != sink && useful[q] && d.accept[q]) == (accepting == 1)) elems.push(c.a, q);
        if (elems.n == from) continue;
        first.push(c.a, from);
        mid.push(c.a, from);
        end.push(c.a, elems.n);
        queued.push(c.a, 1);
    }
    for (uint32_t q = 0; q < n; q++) pos.push(c.a, 0), blk.push(c.a, 0);
    for (uint32_t b = 0; b < first.n; b++)
        for (uint32_t i = first[b]; i < end[b]; i++) pos[elems[i]] = i, blk[elems[i]] = b;
    vec<uint32_t> work, splitter, touched;
    for (uint32_t b = 0; b < first.n; b++) work.push(c.a, b);
    while (work.n) {
        uint32_t p = work[--work.n];
        queued[p] = 0;
        splitter.n = 0;
        for (uint32_t i = first[p]; i < end[p]; i++) splitter.push(c.a, elems[i]);
        for (uint32_t a = 0; a < atoms; a++) {
            touched.n = 0;
            for (uint32_t t : splitter)
                for (uint32_t i = pred_at[t * atoms + a]; i < pred_at[t * atoms + a + 1]; i++) {
                    uint32_t q = pred[i], b = blk[q];
                    if (pos[q] < mid[b]) continue; // marked already
                    uint32_t o = elems[mid[b]];
                    elems[pos[q]] = o;
                    pos[o] = pos[q];
                    elems[mid[b]] = q;
                    pos[q] = mid[b];
                    if (mid[b]++ == first[b]) touched.push(c.a, b);
                }
            for (uint32_t b : touched) {
                if (mid[b] == end[b]) {
                    mid[b] = first[b];
                    continue;
                }
                // the marked states become a block of their own
                uint32_t nb = first.n;
                first.push(c.a, first[b]);
                mid.push(c.a, first[b]);
                end.push(c.a, mid[b]);
                queued.push(c.a, 0);
                first[b] = mid[b];
                for (uint32_t i = first[nb]; i < end[nb]; i++) blk[elems[i]] = nb;
                uint32_t add = queued[b] || end[nb] - first[nb] <= end[b] - first[b] ? nb : b;
                if (!queued[add]) {
                    queued[add] = 1;
                    work.push(c.a, add);
                }
            }
        }
    }
    vec<uint32_t> id;
    for (uint32_t b = 0; b < first.n; b++) id.push(c.a, kDead);
    uint32_t count = 0;
    for (uint32_t q = 0; q < d.n; q++) {
        uint32_t k = kDead;
        if (useful[q] && blk[q] != blk[sink]) {
            if (id[blk[q]] == kDead) id[blk[q]] = count++;
            k = id[blk[q]];
        }
        cls.push(c.a, k);
    }
    return count;
}

// Keeps the states from which a string is accepted, merges the states no
// string tells apart (Moore's refinement), and renumbers. False when no
// string is accepted at all.
bool minimize(ctx &c, dfa &d) {
    // useful: an accepting state is reached; by reverse edges from them
    vec<uint32_t> rev_at, rev;
    for (uint32_t q = 0; q <= d.n; q++) rev_at.push(c.a, 0);
    for (uint32_t q = 0; q < d.n; q++)
        for (uint32_t a = 0; a < d.atoms; a++)
            if (d.at(q, a) != kDead) rev_at[d.at(q, a) + 1]++;
    for (uint32_t q = 0; q < d.n; q++) rev_at[q + 1] += rev_at[q];
    for (uint32_t i = 0; i < rev_at[d.n]; i++) rev.push(c.a, 0);
    vec<uint32_t> fill;
    for (uint32_t q = 0; q < d.n; q++) fill.push(c.a, rev_at[q]);
    for (uint32_t q = 0; q < d.n; q++)
        for (uint32_t a = 0; a < d.atoms; a++)
            if (d.at(q, a) != kDead) rev[fill[d.at(q, a)]++] = q;
    vec<uint8_t> useful;
    vec<uint32_t> work;
    for (uint32_t q = 0; q < d.n; q++) {
        useful.push(c.a, d.accept[q]);
        if (d.accept[q]) work.push(c.a, q);
    }
    while (work.n) {
        uint32_t q = work[--work.n];
        for (uint32_t i = rev_at[q]; i < rev_at[q + 1]; i++)
            if (!useful[rev[i]]) {
                useful[rev[i]] = 1;
                work.push(c.a, rev[i]);
            }
    }
    if (!useful[d.start]) return false;
    for (uint32_t i = 0; i < d.next.n; i++)
        if (d.next[i] != kDead && !useful[d.next[i]]) d.next[i] = kDead;
    // refinement: the coarsest partition in which states of one block go by each class of
    // characters into one block (Hopcroft's splitting, n log n; rounds of signatures took one
    // round per state on a chain, quadratic for a pattern counted to a bound)
    vec<uint32_t> cls;
    uint32_t count = coarsest_classes(c, d, useful, cls);
    // the quotient
    dfa m;
    m.atoms = d.atoms;
    m.atom = d.atom;
    m.n = count;
    m.start = cls[d.start];
    for (uint32_t i = 0; i < count * d.atoms; i++) m.next.push(c.a, kDead);
    for (uint32_t i = 0; i < count; i++) m.accept.push(c.a, 0);
    for (uint32_t q = 0; q < d.n; q++) {
        if (cls[q] == kDead) continue;
        m.accept[cls[q]] = d.accept[q];
        for (uint32_t a = 0; a < d.atoms; a++) {
            uint32_t t = d.at(q, a);
            m.next[cls[q] * d.atoms + a] = t == kDead ? kDead : cls[t];
        }
    }
    d = m;
    return true;
}

struct edge {
    uint32_t to;
    cpset chars;
    const char *written = nullptr; // its class as written, once
    bool named = false;            // written as a rule of its own
};

// The rules of the minimal automaton, counted where the bounds say.
struct writer {
    writer(ctx &c0, const jv *n, const char *k, const dfa &d0, uint64_t lo, uint64_t hi)
        : c(c0), node(n), kw(k), d(d0), min(lo), max(hi) {
        std::snprintf(base, sizeof base, "str%u", c.nrules);
    }
    ctx &c;
    const jv *node;
    const char *kw;
    const dfa &d;
    uint64_t min, max; // max UINT64_MAX: no bound
    vec<vec<edge>> edges;
    vec<uint8_t> loop; // accepts, and each character it takes leads back here
    char base[24];     // names are base-N, one probe each in the names table
    uint32_t serial = 0;
    vec<uint64_t> longest;         // most characters from here, UINT64_MAX for no most
    vec<const char *> plain;       // each state's uncounted rule, once asked for
    vec<uint8_t> all_self_;        // every character leads back here
    vec<uint32_t> run_len, run_lo; // a run's most and fewest characters (run_of); kDead: none

    bool soft = false; // at the limit of counted rules: give up (gave_up) instead of refusing
    bool gave_up = false;
    bool searched_ = false;        // written after any characters (write)
    vec<vec<const char *>> chains; // each loop state's upto_chain, by count
    id_table paths;                // the runs written as rules (path_rule)
    vec<text> path_text;
    vec<const char *> path_name;

    bool bounded() const { return max != UINT64_MAX; }

    void prepare() {
        for (uint32_t q = 0; q < d.n; q++) {
            vec<edge> es;
            bool all_self = true;
            for (uint32_t a = 0; a < d.atoms; a++) {
                uint32_t t = d.at(q, a);
                if (t != q) all_self = false;
                if (t == kDead) continue;
                edge *e = nullptr;
                for (edge &x : es)
                    if (x.to == t) e = &x;
                if (e == nullptr) {
                    es.push(c.a, edge{t, {}, nullptr});
                    e = &es[es.n - 1];
                }
                cps_add(c, e->chars, d.atom[a].lo, d.atom[a].hi);
            }
            edges.push(c.a, es);
            loop.push(c.a, d.accept[q] && es.n == 1 && es[0].to == q);
            all_self_.push(c.a, all_self);
            plain.push(c.a, nullptr);
            run_len.push(c.a, kDead);
            run_lo.push(c.a, 0);
        }
        // longest: finite where no cycle is reachable; sinks first (Kahn)
        vec<uint32_t> left, rev_at, rev, fill;
        for (uint32_t q = 0; q <= d.n; q++) rev_at.push(c.a, 0);
        for (uint32_t q = 0; q < d.n; q++) {
            left.push(c.a, edges[q].n);
            longest.push(c.a, UINT64_MAX);
            for (const edge &e : edges[q]) rev_at[e.to + 1]++;
        }
        for (uint32_t q = 0; q < d.n; q++) rev_at[q + 1] += rev_at[q];
        for (uint32_t i = 0; i < rev_at[d.n]; i++) rev.push(c.a, 0);
        for (uint32_t q = 0; q < d.n; q++) fill.push(c.a, rev_at[q]);
        for (uint32_t q = 0; q < d.n; q++)
            for (const edge &e : edges[q]) rev[fill[e.to]++] = q;
        vec<uint32_t> work;
        for (uint32_t q = 0; q < d.n; q++)
            if (left[q] == 0) work.push(c.a, q);
        while (work.n) {
            uint32_t q = work[--work.n];
            uint64_t l = 0;
            for (const edge &e : edges[q])
                if (longest[e.to] + 1 > l) l = longest[e.to] + 1;
            longest[q] = l;
            run_of(q);
            for (uint32_t i = rev_at[q]; i < rev_at[q + 1]; i++)
                if (--left[rev[i]] == 0) work.push(c.a, rev[i]);
        }
    }

    // Whether q starts a run: one class taken again and again to a state that takes
    // nothing, every state accepting from some point on, so that its strings are the class
    // counted from run_lo to run_len times (a pattern's ".{16,2044}"). Its successor's run
    // is known (sinks first).
    void run_of(uint32_t q) {
        if (edges[q].n == 0) {
            run_len[q] = 0;
            run_lo[q] = 0; // a state without edges accepts (the automaton is trimmed)
            return;
        }
        if (edges[q].n != 1 || edges[q][0].to == q) return;
        const uint32_t t = edges[q][0].to;
        if (run_len[t] == kDead || (d.accept[q] && run_lo[t] != 0)) return;
        if (run_len[t] > 0) {
            const cpset &a = edges[q][0].chars, &b = edges[t][0].chars;
            if (a.n != b.n || std::memcmp(a.p, b.p, sizeof(cp_range) * a.n) != 0) return;
        }
        run_len[q] = run_len[t] + 1;
        run_lo[q] = d.accept[q] ? 0 : run_lo[t] + 1;
    }

    const char *fresh() {
        char h[40];
        std::snprintf(h, sizeof h, "%s-%u", base, serial++);
        return new_name(c, h);
    }

    // A loop state's unit: any character, or its class as a rule.
    const char *unit_of(uint32_t q) {
        return all_self_[q] ? rule_kchar(c) : chars_of(edges[q][0], true);
    }

    const char *chars_of(edge &e, bool named = false) {
        if (e.written && (!named || e.named)) return e.written;
        text t;
        put_cpset(c, t, e.chars);
        if (named || t.n > kInlineClass) {
            const char *name = fresh();
            e.named = true;
            add_rule(c, name, t);
            e.written = name;
        } else {
            e.written = t.c_str(c.a);
        }
        return e.written;
    }

    // The uncounted rule of q and of every state it reaches.
    const char *plain_rule(uint32_t q0) {
        if (plain[q0]) return plain[q0];
        vec<uint32_t> work;
        plain[q0] = fresh();
        work.push(c.a, q0);
        while (work.n) {
            uint32_t q = work[--work.n];
            text body;
            if (loop[q]) {
                body.cat(c.a, unit_of(q), "*");
            } else if (run_len[q] != kDead && run_len[q] > 1) {
                put_repeat(c, body, chars_of(edges[q][0], true), run_lo[q], run_len[q]);
            } else {
                bool first = true;
                for (edge &e : edges[q]) {
                    if (!plain[e.to]) {
                        plain[e.to] = fresh();
                        work.push(c.a, e.to);
                    }
                    body.cat(c.a, first ? "" : " | ", chars_of(e), " ", plain[e.to]);
                    first = false;
                }
                if (d.accept[q]) body.put(c.a, first ? "\"\"" : " | \"\"");
            }
            add_rule(c, plain[q], body);
        }
        return plain[q0];
    }

    // (q, k): how its strings are written when the count no longer matters.
    bool plain_at(uint32_t q, uint64_t k) const {
        return k >= min && (!bounded() || longest[q] <= max - k);
    }

    // The expression for (q, k) where it needs no counted rule: an
    // uncounted rule, or any characters to the bounds left.
    bool put_uncounted(text &t, uint32_t q, uint64_t k) {
        if (loop[q]) {
            uint64_t lo = min > k ? min - k : 0;
            uint64_t hi = bounded() ? max - k : UINT32_MAX;
            if (lo > 0xFFFFFFF0ull) unsupported(c, node, "minLength");
            if (bounded() && hi > 0xFFFFFFF0ull) unsupported(c, node, "maxLength");
            t.put(c.a, "( ");
            if (searched_ && bounded()) {
                // one rule per count, shared by every count the search reaches it at
                if (lo > 0) t.put(c.a, "( ");
                if (lo > 0)
                    put_repeat(c, t, unit_of(q), static_cast<uint32_t>(lo),
                               static_cast<uint32_t>(lo));
                if (lo > 0) t.put(c.a, " ) ");
                t.put(c.a, upto_chain(q, hi - lo));
            } else {
                put_repeat(c, t, unit_of(q), static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
            }
            t.put(c.a, " )");
            return true;
        }
        if (plain_at(q, k)) {
            t.put(c.a, plain_rule(q));
            return true;
        }
        return false;
    }

    // The loop state q's class from none to m times, as a chain of rules that take one
    // character each, made once per state to the longest asked for: the search writes this
    // at every count up to the bound, and a chain costs a rule a count where doubling rules
    // cost several.
    const char *upto_chain(uint32_t q, uint64_t m) {
        vec<const char *> &chain = chains[q];
        const char *unit = unit_of(q);
        while (chain.n <= m) {
            text body;
            if (chain.n == 0)
                body.put(c.a, "\"\"");
            else
                body.cat(c.a, unit, " ", chain[chain.n - 1], " | \"\"");
            const char *name = fresh();
            add_rule(c, name, body);
            chain.push(c.a, name);
        }
        return chain[static_cast<uint32_t>(m)];
    }

    // A run of classes as a rule of its own, once per text: a searched pattern's literal
    // prefix is written at every count.
    const char *path_rule(const text &path) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < path.n; i++)
            h = (h ^ static_cast<unsigned char>(path.p[i])) * 1099511628211ull;
        uint32_t id = paths.find(h, [&](uint32_t i) {
            return path_text[i].n == path.n && std::memcmp(path_text[i].p, path.p, path.n) == 0;
        });
        if (id == kDead) {
            id = path_text.n;
            path_text.push(c.a, path);
            const char *name = fresh();
            add_rule(c, name, path);
            path_name.push(c.a, name);
            paths.insert(c, h, id);
        }
        return path_name[id];
    }

    // A state a string passes through on one way only: it does not accept, and its one
    // class of characters leads elsewhere.
    bool forced(uint32_t q) const {
        return !d.accept[q] && !loop[q] && edges[q].n == 1 && edges[q][0].to != q;
    }

    // Where the edge e from a state at k characters leads once the forced states after it
    // are passed, with the classes they take appended to path; kDead where the bound ends
    // the way first. Forced states take no counted rules of their own: a pattern's literal
    // runs cost one rule per count at the state before them, not one per character.
    uint32_t follow(edge &e, uint64_t k, text *path, uint64_t *at) {
        uint32_t q = e.to;
        k++;
        text run;
        if (path) run.put(c.a, chars_of(e));
        uint32_t classes = 1;
        while (forced(q) && !plain_at(q, k)) {
            if (bounded() && k >= max) return kDead;
            if (path) run.cat(c.a, " ", chars_of(edges[q][0]));
            q = edges[q][0].to;
            k++;
            classes++;
        }
        if (path) path->put(c.a, searched_ && classes > 2 ? path_rule(run) : run.c_str(c.a));
        *at = k;
        return q;
    }

    // The rules of the automaton's strings from its start, counted from 0; where searched,
    // of any characters first and then the automaton's strings, counted from the number of
    // those characters (a pattern's search, with the automaton of the pattern anchored).
    // False where no string has a length in range, or (soft) at the limit of counted rules.
    bool write(text &body, bool searched = false) {
        searched_ = searched;
        prepare();
        for (uint32_t q = 0; q < d.n; q++) chains.push(c.a, vec<const char *>{});
        text start;
        if (!searched && put_uncounted(start, d.start, 0)) {
            body.put(c.a, start);
            return true;
        }
        // the counted pairs a string reaches, from the start
        struct pair {
            uint32_t q;
            uint64_t k;
        };
        vec<pair> seen;
        id_table index;
        auto key = [](uint32_t q, uint64_t k) {
            return (k * 0x9E3779B97F4A7C15ull) ^ (q * 0xBF58476D1CE4E5B9ull);
        };
        auto find = [&](uint32_t q, uint64_t k) {
            return index.find(key(q, k),
                              [&](uint32_t i) { return seen[i].q == q && seen[i].k == k; });
        };
        auto counted = [&](uint32_t q, uint64_t k) { return !loop[q] && !plain_at(q, k); };
        // searched, a rule for each count of the characters before the pattern, and a pair
        // for each that the pattern's start is counted at: within the limit
        if (searched && max >= kMaxCountedRules / 2) {
            gave_up = true;
            if (soft) return false;
            refuse_limit(c, node, "maxLength", kMaxCountedRules, "states counted to the length");
        }
        for (uint64_t k = 0; k <= (searched ? max : 0); k++)
            if (counted(d.start, k)) {
                index.insert(c, key(d.start, k), seen.n);
                seen.push(c.a, pair{d.start, k});
            }
        for (uint32_t i = 0; i < seen.n; i++) {
            pair p = seen[i];
            if (bounded() && p.k >= max) continue;
            for (edge &e : edges[p.q]) {
                uint64_t k;
                const uint32_t t = follow(e, p.k, nullptr, &k);
                if (t == kDead || !counted(t, k) || find(t, k) != kDead) continue;
                if (seen.n >= kMaxCountedRules) {
                    gave_up = true;
                    if (soft) return false;
                    refuse_limit(c, node, max != UINT64_MAX ? "maxLength" : "minLength",
                                 kMaxCountedRules, "states counted to the length");
                }
                index.insert(c, key(t, k), seen.n);
                seen.push(c.a, pair{t, k});
            }
        }
        // which of them admit a string, the longest counts first (an edge adds to the count)
        vec<uint32_t> order;
        for (uint32_t i = 0; i < seen.n; i++) order.push(c.a, i);
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t x, uint32_t y) { return seen[x].k > seen[y].k; });
        vec<uint8_t> some;
        for (uint32_t i = 0; i < seen.n; i++) some.push(c.a, 0);
        for (uint32_t i : order) {
            pair p = seen[i];
            bool any = d.accept[p.q] && p.k >= min;
            if (!bounded() || p.k < max)
                for (edge &e : edges[p.q]) {
                    uint64_t k;
                    const uint32_t t = follow(e, p.k, nullptr, &k);
                    if (t == kDead) continue;
                    if (!counted(t, k))
                        any = true;
                    else
                        any = any || some[find(t, k)];
                }
            some[i] = any;
        }
        if (!searched && !some[0]) return false;
        vec<const char *> name;
        for (uint32_t i = 0; i < seen.n; i++) name.push(c.a, some[i] ? fresh() : nullptr);
        for (uint32_t i = 0; i < seen.n; i++) {
            if (!some[i]) continue;
            pair p = seen[i];
            text t;
            bool first = true;
            if (!bounded() || p.k < max)
                for (edge &e : edges[p.q]) {
                    text path, to;
                    uint64_t k;
                    const uint32_t q = follow(e, p.k, &path, &k);
                    if (q == kDead) continue;
                    if (!put_uncounted(to, q, k)) {
                        uint32_t j = find(q, k);
                        if (!some[j]) continue;
                        to.put(c.a, name[j]);
                    }
                    t.cat(c.a, first ? "" : " | ", path, " ", to);
                    first = false;
                }
            if (d.accept[p.q] && p.k >= min) t.put(c.a, first ? "\"\"" : " | \"\"");
            add_rule(c, name[i], t);
        }
        if (!searched) {
            body.put(c.a, name[0]);
            return true;
        }
        // after k characters of anything, one more or the automaton's strings
        const char *after = nullptr; // the rule for k + 1
        for (uint64_t k = max + 1; k-- > 0;) {
            text t, from;
            bool some_here = put_uncounted(from, d.start, k);
            if (!some_here) {
                const uint32_t j = find(d.start, k);
                some_here = j != kDead && some[j];
                if (some_here) from.put(c.a, name[j]);
            }
            if (after) t.cat(c.a, rule_kchar(c), " ", after);
            if (some_here) t.cat(c.a, after ? " | " : "", from);
            if (t.n == 0) continue;
            const char *here = fresh();
            add_rule(c, here, t);
            after = here;
        }
        if (after == nullptr) return false;
        body.put(c.a, after);
        return true;
    }
};

} // namespace

// Levels of lengths walked to show a string of some length in range: past
// this the languages are not shown apart.
constexpr uint64_t kMaxEmptinessLevels = 4096;

bool regular_empty(ctx &c, const jv *node, const vec<const rnode *> &langs, uint64_t min,
                   uint64_t max) {
    if (min > max) return true;
    determinizer z(c, node, "pattern");
    z.soft = true;
    cpset any;
    cps_add(c, any, 0, 0x10FFFF);
    vec<uint32_t> entries;
    for (const rnode *r : langs) {
        z.begin.push(c.a, z.st.n);
        z.match.push(c.a, z.st.n);
        entries.push(c.a, build_nfa(c, node, r, z.st, &any));
    }
    bool some = z.run(entries);
    if (z.gave_up) return false;
    if (!some || !minimize(c, z.d)) return true;
    // the states after k characters, k from 0: once past min, any accepting
    // one will do, and the sets repeat within n levels
    const dfa &d = z.d;
    vec<uint8_t> cur, nxt;
    for (uint32_t q = 0; q < d.n; q++) cur.push(c.a, q == d.start), nxt.push(c.a, 0);
    uint64_t last = max;
    if (last > min + d.n) last = min + d.n;
    if (last > kMaxEmptinessLevels) return false;
    for (uint64_t k = 0;; k++) {
        if (k >= min)
            for (uint32_t q = 0; q < d.n; q++)
                if (cur[q] && d.accept[q]) return false;
        if (k == last) return true;
        for (uint32_t q = 0; q < d.n; q++) nxt[q] = 0;
        for (uint32_t q = 0; q < d.n; q++)
            if (cur[q])
                for (uint32_t a = 0; a < d.atoms; a++)
                    if (d.at(q, a) != kDead) nxt[d.at(q, a)] = 1;
        for (uint32_t q = 0; q < d.n; q++) cur[q] = nxt[q];
    }
}

bool emit_regular(ctx &c, const jv *node, const char *keyword, const vec<const rnode *> &langs,
                  uint64_t min, uint64_t max, text &body, bool *gave_up) {
    if (min > max) return false;
    const bool quiet = gave_up != nullptr; // at a limit: say so instead of refusing
    cpset any;
    cps_add(c, any, 0, 0x10FFFF);
    // A pattern searched from anywhere beside a bound: its automaton's first states are a
    // search for the pattern's beginning, each branching, each counted to the bound, and a
    // search for counted runs determinizes into a state for every set of runs under way.
    // Past the limit of counted rules or of states, the string is written as any characters
    // and then the pattern's strings from its beginning, the pattern's automaton alone.
    const rnode *tail = langs.n == 1 && max != UINT64_MAX ? search_tail(c, langs[0]) : nullptr;
    // Past the limit of states, first with the alternatives searched on both sides as one
    // search (the automaton of the languages as given is kept where it fits: the same
    // language, its states numbered as they always were)
    const rnode *merged = langs.n == 1 ? merge_searches(c, langs[0]) : nullptr;
    for (int round = 0; round < 2; round++) {
        vec<const rnode *> ls;
        if (round == 0) {
            ls = langs;
        } else {
            if (merged == nullptr) break;
            ls.push(c.a, merged);
        }
        const bool last = round == 1 || merged == nullptr;
        determinizer z(c, node, keyword);
        vec<uint32_t> entries;
        for (const rnode *r : ls) {
            z.begin.push(c.a, z.st.n);
            z.match.push(c.a, z.st.n);
            entries.push(c.a, build_nfa(c, node, r, z.st, &any));
        }
        z.soft = tail != nullptr || !last || quiet;
        const bool some = z.run(entries);
        if (z.gave_up) continue;
        if (!some || !minimize(c, z.d)) return false;
        writer w(c, node, keyword, z.d, min, max);
        w.soft = tail != nullptr || quiet;
        if (w.write(body)) return true;
        if (!w.gave_up) return false;
        break;
    }
    // here past a limit: refused above unless quiet or searched
    if (tail == nullptr) {
        *gave_up = true;
        return false;
    }
    determinizer y(c, node, keyword);
    y.soft = quiet;
    y.begin.push(c.a, 0);
    y.match.push(c.a, 0);
    vec<uint32_t> start;
    start.push(c.a, build_nfa(c, node, tail, y.st, &any));
    const bool some = y.run(start);
    if (y.gave_up) {
        *gave_up = true;
        return false;
    }
    if (!some || !minimize(c, y.d)) return false;
    writer v(c, node, keyword, y.d, min, max);
    v.soft = quiet;
    if (v.write(body, true)) return true;
    if (v.gave_up) *gave_up = true;
    return false;
}

} // namespace sx
