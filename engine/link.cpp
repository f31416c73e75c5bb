// The engine's linker: lays the parsed grammar out as one immutable program block and works out
// what the matcher needs to know ahead of time: byte classes, shortest strings, and left
// recursion, which is refused here rather than found by a matcher at its depth limit.
#include "engine/build_internal.h"

namespace gm {
namespace {

size_t align8(size_t n) {
    return (n + 7) & ~size_t{7};
}

// Digits of "$N" for a generated rule.
uint32_t gen_name_len(uint32_t r) {
    uint32_t n = 2;
    while (r >= 10) {
        r /= 10;
        n++;
    }
    return n;
}

struct layout {
    size_t elems, alt_start, rules, sets, suffix_len, pos_rule, names, total;
};

layout plan(const builder &b) {
    layout l;
    size_t at = align8(sizeof(gm_program));
    l.elems = at;
    at = align8(at + sizeof(gm_elem) * b.elems.n);
    l.alt_start = at;
    at = align8(at + sizeof(uint32_t) * b.alts.n);
    l.rules = at;
    at = align8(at + sizeof(gm_rule) * b.rules.n);
    l.sets = at;
    at = align8(at + 32 * size_t{b.sets.n});
    l.suffix_len = at;
    at = align8(at + sizeof(uint32_t) * b.elems.n);
    l.pos_rule = at;
    at = align8(at + sizeof(uint32_t) * b.elems.n);
    l.names = at;
    size_t names = b.names_bytes;
    for (uint32_t r = 0; r < b.rules.n; ++r)
        if (b.rules[r].name_len == 0) names += gen_name_len(r);
    l.total = align8(at + names);
    return l;
}

// Bytes that every set treats alike fall into one class. Each class is kept as a 256-bit map;
// a set splits every class it holds some bytes of but not all, which takes a few word
// operations per class instead of a pass over the 256 bytes.
void byte_classes(gm_program *p) {
    uint64_t cls[256][4];
    for (uint64_t &w : cls[0]) w = ~uint64_t{0};
    uint32_t n = 1;
    for (uint32_t s = 0; s < p->nsets && n < 256; ++s) {
        uint64_t set[4];
        std::memcpy(set, p->sets[s], 32);
        const int words = (set[0] != 0) + (set[1] != 0) + (set[2] != 0) + (set[3] != 0);
        const uint64_t any = set[0] | set[1] | set[2] | set[3];
        if (words == 1 && (any & (any - 1)) == 0) {
            // A literal's byte: only the class that holds it can split.
            const int k = set[0] ? 0 : set[1] ? 1 : set[2] ? 2 : 3;
            uint32_t c = 0;
            while (!(cls[c][k] & set[k])) c++;
            const bool alone =
                cls[c][k] == set[k] && (cls[c][0] | cls[c][1] | cls[c][2] | cls[c][3]) == cls[c][k];
            if (alone) continue;
            cls[c][k] &= ~set[k];
            std::memcpy(cls[n++], set, 32);
            continue;
        }
        for (uint32_t c = 0, classes = n; c < classes && n < 256; ++c) {
            uint64_t in[4], out[4];
            bool some_in = false, some_out = false;
            for (int k = 0; k < 4; ++k) {
                in[k] = cls[c][k] & set[k];
                out[k] = cls[c][k] & ~set[k];
                some_in = some_in || in[k] != 0;
                some_out = some_out || out[k] != 0;
            }
            if (!some_in || !some_out) continue;
            std::memcpy(cls[c], out, 32);
            std::memcpy(cls[n++], in, 32);
        }
    }
    p->nclasses = n;
    for (uint32_t c = 0; c < n; ++c) {
        bool first = true;
        for (int k = 0; k < 4; ++k)
            for (uint64_t w = cls[c][k]; w != 0; w &= w - 1) {
                const int v = k * 64 + __builtin_ctzll(w);
                p->byte_class[v] = static_cast<uint8_t>(c);
                if (first) p->class_byte[c] = static_cast<uint8_t>(v);
                first = false;
            }
    }
}

uint32_t add_len(uint32_t a, uint32_t b) {
    if (a == GM_LEN_INF || b == GM_LEN_INF) return GM_LEN_INF;
    const uint64_t s = uint64_t{a} + b;
    return s >= GM_LEN_INF ? GM_LEN_INF - 1 : static_cast<uint32_t>(s);
}

// A binary min-heap of (length << 32 | alternative).
struct heap {
    uint64_t *a;
    uint32_t n;
    void push(uint64_t v) {
        uint32_t i = n++;
        while (i > 0 && a[(i - 1) / 2] > v) {
            a[i] = a[(i - 1) / 2];
            i = (i - 1) / 2;
        }
        a[i] = v;
    }
    uint64_t pop() {
        const uint64_t top = a[0];
        const uint64_t v = a[--n];
        uint32_t i = 0;
        for (;;) {
            uint32_t c = 2 * i + 1;
            if (c >= n) break;
            if (c + 1 < n && a[c + 1] < a[c]) c++;
            if (a[c] >= v) break;
            a[i] = a[c];
            i = c;
        }
        if (n > 0) a[i] = v;
        return top;
    }
};

// Scratch of the length and recursion passes, in one block.
struct scratch {
    uint32_t *alt_rule;  // per alternative
    uint32_t *pending;   // per alternative: references whose rule is not settled yet
    uint32_t *acc;       // per alternative: their lengths so far
    uint32_t *occ_start; // per rule + 1: where its occurrences start in occ
    uint32_t *occ;       // alternatives referring to each rule, once per reference
    uint64_t *heap;      // per alternative
    uint32_t *index;     // per rule, Tarjan's numbering (0: not visited)
    uint32_t *low;       // per rule
    uint32_t *stack;     // per rule, the open component
    uint32_t *walk;      // per rule, rule being visited
    uint32_t *edge;      // per rule, next left-corner edge of the rule being visited
    uint32_t *lc_start;  // per rule + 1
    uint32_t *lc;        // left-corner edges: target | TAIL_BIT
    uint8_t *flags;      // per rule: ON_STACK, REACHED
};

constexpr uint32_t TAIL_BIT = 1u << 31;
constexpr uint8_t ON_STACK = 1, REACHED = 2, IN_COMPONENT = 4;

// Shortest strings, by the lengths of the rules settled so far in increasing order (Knuth's
// generalisation of Dijkstra's algorithm): an alternative is a candidate once every rule it
// refers to is settled, so the chosen alternatives never refer back to an unsettled rule and a
// shortest string can be written out by following them without looping.
void shortest(gm_program *p, gm_rule *rules, const scratch &s) {
    const gm_elem *e = p->elems;
    const uint32_t none = p->empty_set;
    heap h{s.heap, 0};
    for (uint32_t a = 0; a < p->nalts; ++a) {
        uint32_t base = 0, refs = 0;
        for (uint32_t q = p->alt_start[a]; e[q].op != GM_OP_END; ++q) {
            if (e[q].op == GM_OP_SET)
                base = add_len(base, e[q].arg == none ? GM_LEN_INF : 1);
            else
                refs++;
        }
        s.pending[a] = refs;
        s.acc[a] = base;
        if (refs == 0 && base != GM_LEN_INF) h.push(uint64_t{base} << 32 | a);
    }
    for (uint32_t r = 0; r < p->nrules; ++r) {
        rules[r].min_len = GM_LEN_INF;
        rules[r].min_alt = 0;
    }
    while (h.n > 0) {
        const uint64_t top = h.pop();
        const uint32_t a = static_cast<uint32_t>(top), len = static_cast<uint32_t>(top >> 32);
        const uint32_t r = s.alt_rule[a];
        if (rules[r].min_len != GM_LEN_INF) continue;
        rules[r].min_len = len;
        rules[r].min_alt = a - rules[r].first_alt;
        for (uint32_t k = s.occ_start[r]; k < s.occ_start[r + 1]; ++k) {
            const uint32_t b = s.occ[k];
            s.acc[b] = add_len(s.acc[b], len);
            if (--s.pending[b] == 0 && s.acc[b] != GM_LEN_INF) h.push(uint64_t{s.acc[b]} << 32 | b);
        }
    }
    for (uint32_t r = 0; r < p->nrules; ++r) rules[r].nullable = rules[r].min_len == 0;
    // One pass backwards over all positions: every alternative ends with its END, so the
    // position after a non-END element is in the same alternative.
    uint32_t *suffix = const_cast<uint32_t *>(p->suffix_len);
    for (uint32_t q = p->nelems; q-- > 0;) {
        if (e[q].op == GM_OP_END) {
            suffix[q] = 0;
            continue;
        }
        const uint32_t one =
            e[q].op == GM_OP_SET ? (e[q].arg == none ? GM_LEN_INF : 1) : rules[e[q].arg].min_len;
        suffix[q] = add_len(one, suffix[q + 1]);
    }
}

// The rules reachable from the root, marked REACHED, by an explicit walk.
void reach(const gm_program *p, const scratch &s) {
    uint32_t top = 0;
    s.flags[p->root] |= REACHED;
    s.stack[top++] = p->root;
    while (top > 0) {
        const gm_rule &r = p->rules[s.stack[--top]];
        for (uint32_t a = r.first_alt; a < r.first_alt + r.nalts; ++a)
            for (uint32_t q = p->alt_start[a]; p->elems[q].op != GM_OP_END; ++q) {
                if (p->elems[q].op == GM_OP_SET) continue;
                const uint32_t t = p->elems[q].arg;
                if (s.flags[t] & REACHED) continue;
                s.flags[t] |= REACHED;
                s.stack[top++] = t;
            }
    }
}

// Left recursion that a matcher cannot live with: a cycle of references, each at the left edge
// of its alternative after nothing but nullable references, that passes at least one reference
// with more to match after it (whose frame would pile up without a byte being read). A cycle of
// tail calls only, as in ("x"?)*, goes round without growing a stack and is harmless. Found as a
// strongly connected component of the left-corner graph (Tarjan's algorithm, run with an
// explicit stack) holding such an edge. Returns the rule to report, or UINT32_MAX.
uint32_t left_recursion(const gm_program *p, const scratch &s) {
    const uint32_t n = p->nrules;
    uint32_t counter = 0, depth = 0, open = 0;
    for (uint32_t start = 0; start < n; ++start) {
        if (!(s.flags[start] & REACHED) || s.index[start] != 0) continue;
        s.walk[depth] = start;
        s.edge[depth++] = s.lc_start[start];
        s.index[start] = s.low[start] = ++counter;
        s.stack[open++] = start;
        s.flags[start] |= ON_STACK;
        while (depth > 0) {
            const uint32_t v = s.walk[depth - 1];
            if (s.edge[depth - 1] < s.lc_start[v + 1]) {
                const uint32_t w = s.lc[s.edge[depth - 1]++] & ~TAIL_BIT;
                if (s.index[w] == 0) {
                    s.walk[depth] = w;
                    s.edge[depth++] = s.lc_start[w];
                    s.index[w] = s.low[w] = ++counter;
                    s.stack[open++] = w;
                    s.flags[w] |= ON_STACK;
                } else if ((s.flags[w] & ON_STACK) && s.index[w] < s.low[v]) {
                    s.low[v] = s.index[w];
                }
                continue;
            }
            depth--;
            if (depth > 0) {
                const uint32_t u = s.walk[depth - 1];
                if (s.low[v] < s.low[u]) s.low[u] = s.low[v];
            }
            if (s.low[v] != s.index[v]) continue;
            // v roots a component: its members are on the open stack down to v.
            uint32_t from = open;
            do {
                from--;
                s.flags[s.stack[from]] =
                    static_cast<uint8_t>((s.flags[s.stack[from]] & ~ON_STACK) | IN_COMPONENT);
            } while (s.stack[from] != v);
            bool bad = false;
            for (uint32_t k = from; k < open && !bad; ++k) {
                const uint32_t x = s.stack[k];
                for (uint32_t j = s.lc_start[x]; j < s.lc_start[x + 1] && !bad; ++j)
                    bad = !(s.lc[j] & TAIL_BIT) && (s.flags[s.lc[j]] & IN_COMPONENT);
            }
            if (bad) {
                // The component's user rule mentioned first: a name the grammar's author wrote.
                uint32_t report = UINT32_MAX;
                for (uint32_t k = from; k < open; ++k) {
                    const uint32_t y = s.stack[k];
                    const bool user = p->names[p->rules[y].name] != '$';
                    const bool report_user =
                        report != UINT32_MAX && p->names[p->rules[report].name] != '$';
                    if (report == UINT32_MAX || (user && !report_user) ||
                        (user == report_user && y < report))
                        report = y;
                }
                return report;
            }
            for (uint32_t k = from; k < open; ++k)
                s.flags[s.stack[k]] &= static_cast<uint8_t>(~IN_COMPONENT);
            open = from;
        }
    }
    return UINT32_MAX;
}

// The left-corner edges of every rule into s.lc: the references an alternative can start with,
// each after nothing but nullable references, marked TAIL_BIT when nothing follows them.
void left_corners(const gm_program *p, const scratch &s) {
    uint32_t k = 0;
    for (uint32_t r = 0; r < p->nrules; ++r) {
        s.lc_start[r] = k;
        const gm_rule &rule = p->rules[r];
        for (uint32_t a = rule.first_alt; a < rule.first_alt + rule.nalts; ++a)
            for (uint32_t q = p->alt_start[a]; p->elems[q].op != GM_OP_END; ++q) {
                const gm_elem &e = p->elems[q];
                if (e.op == GM_OP_SET) break;
                s.lc[k++] = e.arg | (e.op == GM_OP_TAIL ? TAIL_BIT : 0);
                if (!p->rules[e.arg].nullable) break;
            }
    }
    s.lc_start[p->nrules] = k;
}

int analyse(builder &b, gm_program *p, gm_rule *rules) {
    const uint32_t nr = p->nrules, na = p->nalts;
    // Every element at most, rather than a pass to count the references.
    const uint32_t refs = p->nelems;
    const size_t words = size_t{na} * 3 + (size_t{nr} + 1) * 2 + refs + size_t{nr} * 5 + refs;
    const size_t bytes = words * 4 + size_t{na} * 8 + nr + 16;
    char *block = static_cast<char *>(gr__mem_alloc(bytes));
    if (block == nullptr) return fail(b, GM_E_NOMEM, b.len, "out of memory");
    scratch s;
    s.heap = reinterpret_cast<uint64_t *>(block);
    uint32_t *w = reinterpret_cast<uint32_t *>(block + size_t{na} * 8);
    s.alt_rule = w, w += na;
    s.pending = w, w += na;
    s.acc = w, w += na;
    s.occ_start = w, w += nr + 1;
    s.occ = w, w += refs;
    s.index = w, w += nr;
    s.low = w, w += nr;
    s.stack = w, w += nr;
    s.walk = w, w += nr;
    s.edge = w, w += nr;
    s.lc_start = w, w += nr + 1;
    s.lc = w, w += refs;
    s.flags = reinterpret_cast<uint8_t *>(w);
    std::memset(s.flags, 0, nr);
    std::memset(s.index, 0, sizeof(uint32_t) * nr);

    for (uint32_t r = 0; r < nr; ++r)
        for (uint32_t a = rules[r].first_alt; a < rules[r].first_alt + rules[r].nalts; ++a)
            s.alt_rule[a] = r;
    // Occurrences of each rule: counted into occ_start[r + 1], summed, then filled.
    std::memset(s.occ_start, 0, sizeof(uint32_t) * (nr + 1));
    for (uint32_t a = 0; a < na; ++a)
        for (uint32_t q = p->alt_start[a]; p->elems[q].op != GM_OP_END; ++q)
            if (p->elems[q].op != GM_OP_SET) s.occ_start[p->elems[q].arg + 1]++;
    for (uint32_t r = 0; r < nr; ++r) s.occ_start[r + 1] += s.occ_start[r];
    for (uint32_t a = 0; a < na; ++a)
        for (uint32_t q = p->alt_start[a]; p->elems[q].op != GM_OP_END; ++q)
            if (p->elems[q].op != GM_OP_SET) s.occ[s.occ_start[p->elems[q].arg]++] = a;
    for (uint32_t r = nr; r > 0; --r) s.occ_start[r] = s.occ_start[r - 1];
    s.occ_start[0] = 0;

    shortest(p, rules, s);
    left_corners(p, s);
    reach(p, s);
    const uint32_t bad = left_recursion(p, s);
    gr__mem_release(block);
    if (bad == UINT32_MAX) return 0;
    const gm_rule &r = p->rules[bad];
    return fail(b, GM_E_LEFT_RECURSION, r.offset, "left recursion in rule '%.*s'",
                static_cast<int>(r.name_len), p->names + r.name);
}

} // namespace

gm_program *link(builder &b, uint32_t root) {
    const layout l = plan(b);
    if (l.total > b.opt.max_bytes) {
        fail(b, GM_E_TOO_LARGE, b.len, "grammar is too large");
        return nullptr;
    }
    char *block = static_cast<char *>(gr__mem_alloc(l.total));
    if (block == nullptr) {
        fail(b, GM_E_NOMEM, b.len, "out of memory");
        return nullptr;
    }
    gm_program *p = reinterpret_cast<gm_program *>(block);
    std::memset(p, 0, sizeof *p);
    p->nelems = b.elems.n;
    p->nalts = b.alts.n;
    p->nrules = b.rules.n;
    p->nsets = b.sets.n;
    p->root = root;
    p->empty_set = b.empty_set;
    p->bytes = l.total;
    gm_elem *elems = reinterpret_cast<gm_elem *>(block + l.elems);
    uint32_t *alt_start = reinterpret_cast<uint32_t *>(block + l.alt_start);
    gm_rule *rules = reinterpret_cast<gm_rule *>(block + l.rules);
    uint8_t(*sets)[32] = reinterpret_cast<uint8_t(*)[32]>(block + l.sets);
    uint32_t *pos_rule = reinterpret_cast<uint32_t *>(block + l.pos_rule);
    char *names = block + l.names;
    p->elems = elems;
    p->alt_start = alt_start;
    p->rules = rules;
    p->sets = sets;
    p->suffix_len = reinterpret_cast<uint32_t *>(block + l.suffix_len);
    p->pos_rule = pos_rule;
    p->names = names;

    std::memcpy(elems, b.elems.data, sizeof(gm_elem) * b.elems.n);
    for (uint32_t s = 0; s < b.sets.n; ++s) std::memcpy(sets[s], b.sets[s].b, 32);
    // The alternatives, finished in text order, are gathered per rule keeping their order.
    uint32_t first = 0, name_at = 0;
    for (uint32_t r = 0; r < b.rules.n; ++r) {
        const brule &br = b.rules[r];
        gm_rule &out = rules[r];
        out.first_alt = first;
        out.nalts = 0;
        out.offset = br.offset;
        out.name = name_at;
        if (br.name_len > 0) {
            std::memcpy(names + name_at, b.text + br.name, br.name_len);
            out.name_len = br.name_len;
        } else {
            out.name_len = gen_name_len(r);
            char *end = names + name_at + out.name_len;
            for (uint32_t v = r; end > names + name_at + 1; v /= 10) *--end = char('0' + v % 10);
            names[name_at] = '$';
        }
        name_at += out.name_len;
        first += br.nalts;
    }
    for (uint32_t a = 0; a < b.alts.n; ++a) {
        const balt &ba = b.alts[a];
        gm_rule &r = rules[ba.rule];
        alt_start[r.first_alt + r.nalts++] = ba.start;
        for (uint32_t q = ba.start;; ++q) {
            pos_rule[q] = ba.rule;
            if (elems[q].op == GM_OP_END) break;
        }
    }
    byte_classes(p);
    if (analyse(b, p, rules) != 0) {
        gr__mem_release(block);
        return nullptr;
    }
    return p;
}

} // namespace gm
