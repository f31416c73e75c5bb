// The engine's matcher: the public walk over a program (accept, queries, fork, rollback) on top
// of the family's cache. The hot path, a byte whose transition is known, is one row lookup and
// one history entry.
#include "engine/cache_internal.h"
#include "base/alloc_internal.h"
#include "base/error_internal.h"

#include <cstdio>
#include <cstring>

using gm::cache;
using gm::state;

namespace {

// Upper bounds on the matcher options, so that every size computed from them fits.
constexpr uint32_t MAX_OPTION = 1u << 26;
// The least cache: a few states per half for a small grammar, so a walk flushes every few bytes
// (the fuzz targets run there); below it most grammars would not fit at all.
constexpr size_t MIN_CACHE = size_t{4} << 10;
// The largest cache: a terabyte, far past any machine's memory, so that sizes derived from it
// never overflow.
constexpr uint64_t MAX_CACHE = uint64_t{1} << 40;

const state &current(const gm_matcher *m) {
    return m->c->cur->states[m->state];
}

int status_of(gm::result r) {
    switch (r) {
    case gm::DEPTH: return GM_DEAD_DEPTH;
    case gm::STACKS: return GM_DEAD_STACKS;
    case gm::WORK: return GM_DEAD_WORK;
    default: return GM_DEAD_CACHE;
    }
}

void attach(cache *c, gm_matcher *m) {
    m->c = c;
    m->prev = nullptr;
    m->next = c->family;
    if (c->family != nullptr) c->family->prev = m;
    c->family = m;
    c->refs++;
}

// A matcher record with its ring and its marks, in one block; not yet in a family.
gm_matcher *alloc_matcher(uint32_t hcap, uint32_t mcap) {
    const size_t head = (sizeof(gm_matcher) + 7) & ~size_t{7};
    char *block = static_cast<char *>(gr__mem_alloc(head + (size_t{hcap} + mcap) * 4));
    if (block == nullptr) return nullptr;
    gm_matcher *m = reinterpret_cast<gm_matcher *>(block);
    m->ring = reinterpret_cast<uint32_t *>(block + head);
    m->hcap = hcap;
    m->hhead = 0;
    m->hlen = 0;
    m->marks = m->ring + hcap;
    m->mcap = mcap;
    m->mhead = 0;
    m->mlen = 0;
    m->walker = false;
    return m;
}

inline void remember(gm_matcher *m) {
    if (m->hcap == 0) return;
    m->ring[m->hhead] = m->state;
    m->hhead = m->hhead + 1 == m->hcap ? 0 : m->hhead + 1;
    if (m->hlen < m->hcap) m->hlen++;
}

int accept_slow(gm_matcher *m, uint8_t byte) {
    uint32_t next;
    const gm::result r = gm::cache_step(*m->c, &m->state, byte, &next);
    if (r == gm::REFUSED) return 0;
    if (r != gm::OK) {
        m->status = status_of(r);
        return -1;
    }
    remember(m);
    m->state = next;
    return 1;
}

// The byte a shortest continuation takes from a set: printable ASCII when the set has one.
uint8_t pick(const uint8_t *set) {
    for (int b = 0x20; b < 0x7f; ++b)
        if ((set[b >> 3] >> (b & 7)) & 1) return static_cast<uint8_t>(b);
    for (int b = 0; b < 256; ++b)
        if ((set[b >> 3] >> (b & 7)) & 1) return static_cast<uint8_t>(b);
    return 0;
}

uint32_t add_len(uint64_t a, uint64_t b) {
    const uint64_t s = a + b;
    return s >= GM_LEN_INF ? GM_LEN_INF : static_cast<uint32_t>(s);
}

// Write the shortest string from position q to the end of its alternative, through each
// rule's shortest alternative. The chosen alternatives never lead back into a rule being
// written, so the return positions are at most one per rule.
char *write_from(const gm_program *p, uint32_t *path, uint32_t q, char *out) {
    uint32_t depth = 0;
    for (;;) {
        const gm_elem &e = p->elems[q];
        if (e.op == GM_OP_SET) {
            *out++ = static_cast<char>(pick(p->sets[e.arg]));
            q++;
        } else if (e.op == GM_OP_END) {
            if (depth == 0) return out;
            q = path[--depth];
        } else {
            const gm_rule &r = p->rules[e.arg];
            if (e.op == GM_OP_CALL) path[depth++] = q + 1;
            q = p->alt_start[r.first_alt + r.min_alt];
        }
    }
}

// The last n entries of a ring of cap entries ending before head, copied in at most two runs.
void copy_ring(uint32_t *dst, const uint32_t *src, uint32_t cap, uint32_t head, uint32_t n) {
    if (n <= head) {
        std::memcpy(dst + (head - n), src + (head - n), sizeof(uint32_t) * n);
    } else {
        std::memcpy(dst, src, sizeof(uint32_t) * head);
        const uint32_t wrap = cap - (n - head);
        std::memcpy(dst + wrap, src + wrap, sizeof(uint32_t) * (n - head));
    }
}

// dst (with rings of src's sizes) takes src's position, history and marks.
void take_position(gm_matcher *dst, const gm_matcher *src) {
    dst->state = src->state;
    dst->status = src->status;
    dst->hhead = src->hhead;
    dst->hlen = src->hlen;
    copy_ring(dst->ring, src->ring, src->hcap, src->hhead, src->hlen);
    dst->mhead = src->mhead;
    dst->mlen = src->mlen;
    copy_ring(dst->marks, src->marks, src->mcap, src->mhead, src->mlen);
}

// A new matcher with a cache of its own; a lender's scratch, when given, serves for the start, and
// the cache is then made without scratch (see gm__matcher_new_lean).
gm_matcher *new_matcher(const gm_program *p, const gm_matcher_options *o, uint32_t marks,
                        gm_matcher *lender, gm_error *err) {
    gm_matcher_options opt;
    if (o != nullptr) {
        opt = *o;
    } else {
        gm_matcher_options_init(&opt);
    }
    if (p == nullptr) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "no program");
        return nullptr;
    }
    // Compared as 64-bit numbers: a 32-bit size_t cannot hold the upper bound.
    if (opt.max_depth == 0 || opt.max_stacks == 0 || opt.work_bound == 0 ||
        opt.max_depth > MAX_OPTION || opt.max_stacks > MAX_OPTION || opt.work_bound > MAX_OPTION ||
        opt.history > MAX_OPTION || marks > MAX_OPTION || opt.cache_bytes < MIN_CACHE ||
        uint64_t{opt.cache_bytes} > MAX_CACHE) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "matcher option out of range");
        return nullptr;
    }
    cache *c = gm::cache_new(p, opt, lender == nullptr);
    if (c == nullptr) {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    if (lender != nullptr && !gm::can_lend(*c, *lender->c)) {
        gm::cache_free(c);
        gm__error_set(err, GM_E_ARG, nullptr, 0, "the lender's program or limits differ");
        return nullptr;
    }
    gm_matcher *m = alloc_matcher(opt.history, marks);
    if (m == nullptr) {
        gm::cache_free(c);
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    if (lender != nullptr) gm::lend_scratch(*c, *lender->c);
    uint32_t start = 0;
    const gm::result r = gm::cache_begin(*c, gm::NONE, &start);
    if (lender != nullptr) gm::return_scratch(*c);
    // A start at a limit leaves a dead matcher with no state at all.
    c->start = r == gm::OK ? start : gm::NONE;
    m->state = c->start;
    m->status = r == gm::OK ? GM_LIVE : status_of(r);
    attach(c, m);
    if (err != nullptr) gm__error_clear(err);
    return m;
}

} // namespace

extern "C" {

void gm_matcher_options_init(gm_matcher_options *o) {
    o->max_depth = 4096;
    o->max_stacks = 4096;
    o->work_bound = 65536;
    o->history = 256;
    o->cache_bytes = size_t{4} << 20;
}

gm_matcher *gm_matcher_new(const gm_program *p, const gm_matcher_options *o, gm_error *err) {
    return new_matcher(p, o, 0, nullptr, err);
}

gm_matcher *gm_matcher_fork(const gm_matcher *m) {
    gm_matcher *f = alloc_matcher(m->hcap, m->mcap);
    if (f == nullptr) return nullptr;
    take_position(f, m);
    attach(m->c, f);
    return f;
}

int gm_matcher_copy(gm_matcher *dst, const gm_matcher *src) {
    if (dst->c != src->c || dst->hcap != src->hcap || dst->mcap != src->mcap) return -1;
    if (dst != src) take_position(dst, src);
    return 0;
}

void gm_matcher_free(gm_matcher *m) {
    if (m == nullptr) return;
    cache *c = m->c;
    if (m->prev != nullptr) m->prev->next = m->next;
    if (m->next != nullptr) m->next->prev = m->prev;
    if (c->family == m) c->family = m->next;
    gr__mem_release(m);
    if (--c->refs == 0) gm::cache_free(c);
}

void gm_matcher_reset(gm_matcher *m) {
    m->hlen = 0;
    m->hhead = 0;
    m->mlen = 0;
    m->mhead = 0;
    if (m->c->start == gm::NONE) return; // the start itself is at a limit
    m->state = m->c->start;
    m->status = GM_LIVE;
}

int gm_accept(gm_matcher *m, uint8_t byte) {
    if (m->status != GM_LIVE) return -1;
    const cache *c = m->c;
    const uint32_t t = c->cur->trans[size_t{m->state} * c->ncls + c->prog->byte_class[byte]];
    if (t >= gm::TRANS_NEXT) {
        remember(m);
        m->state = t - gm::TRANS_NEXT;
        return 1;
    }
    if (t == gm::TRANS_REFUSED) return 0;
    return accept_slow(m, byte);
}

size_t gm_accept_bytes(gm_matcher *m, const void *bytes, size_t n) {
    const uint8_t *s = static_cast<const uint8_t *>(bytes);
    size_t i = 0;
    while (i < n && m->status == GM_LIVE) {
        // Known transitions in a tight loop, the state and ring position kept in registers; the
        // first unknown one leaves it for gm_accept, which may refill or flush the cache.
        const cache *c = m->c;
        const uint32_t *trans = c->cur->trans;
        const uint8_t *cls = c->prog->byte_class;
        const size_t ncls = c->ncls;
        uint32_t st = m->state, head = m->hhead;
        const uint32_t hcap = m->hcap;
        const size_t from = i;
        for (; i < n; ++i) {
            const uint32_t t = trans[st * ncls + cls[s[i]]];
            if (t < gm::TRANS_NEXT) break;
            if (hcap != 0) {
                m->ring[head] = st;
                head = head + 1 == hcap ? 0 : head + 1;
            }
            st = t - gm::TRANS_NEXT;
        }
        m->state = st;
        m->hhead = head;
        const size_t took = i - from;
        m->hlen = took >= hcap - m->hlen ? hcap : m->hlen + static_cast<uint32_t>(took);
        if (i == n || gm_accept(m, s[i]) != 1) break;
        ++i;
    }
    return i;
}

int gm_admissible(const gm_matcher *m, uint8_t mask[32], int *can_end) {
    if (m->state == gm::NONE) {
        std::memset(mask, 0, 32);
        if (can_end != nullptr) *can_end = 0;
        return 0;
    }
    const state &st = current(m);
    std::memcpy(mask, st.mask, 32);
    if (can_end != nullptr) *can_end = st.end;
    return st.nbytes;
}

int gm_can_end(const gm_matcher *m) {
    return m->state != gm::NONE && current(m).end;
}

size_t gm_forced(gm_matcher *m, char *out, size_t cap) {
    if (m->status != GM_LIVE) return 0;
    cache *c = m->c;
    c->pin = m->state;
    size_t n = 0;
    while (n < cap) {
        const state &st = c->cur->states[c->pin];
        if (st.nbytes != 1 || st.end) break;
        int b = 0;
        while (st.mask[b >> 3] == 0) b += 8;
        b += __builtin_ctz(st.mask[b >> 3]);
        uint32_t next;
        const gm::result r = gm::cache_step(*c, &c->pin, static_cast<uint8_t>(b), &next);
        if (r != gm::OK) {
            // The other limits end the run where an unbounded cache would end it too; a full
            // cache would not, so it kills m (at its position) rather than cut the run short.
            if (r == gm::FULL) m->status = GM_DEAD_CACHE;
            break;
        }
        c->pin = next;
        out[n++] = static_cast<char>(b);
    }
    c->pin = gm::NONE;
    return n;
}

long gm_shortest_end(gm_matcher *m, char *out, size_t cap) {
    if (m->state == gm::NONE) return -1;
    const state &st = current(m);
    if (st.end) return 0;
    const gm_program *p = m->c->prog;
    const gm::space &s = *m->c->cur;
    uint32_t best = GM_LEN_INF, best_top = gm::NONE;
    for (uint32_t i = 0; i < st.count; ++i) {
        const uint32_t top = s.members[st.first + i];
        const gm::node &n = s.nodes[top];
        uint32_t len = add_len(1, p->suffix_len[n.pos + 1]);
        for (uint32_t below = n.below; below != GM_NODE_BOTTOM && len < best;
             below = s.nodes[below].below)
            len = add_len(len, p->suffix_len[s.nodes[below].pos]);
        bool empty = true;
        for (int k = 0; k < 32; ++k) empty = empty && p->sets[p->elems[n.pos].arg][k] == 0;
        if (!empty && len < best) {
            best = len;
            best_top = top;
        }
    }
    if (best == GM_LEN_INF || best > cap) return -1;
    const gm::node &t = s.nodes[best_top];
    char *w = out;
    *w++ = static_cast<char>(pick(p->sets[p->elems[t.pos].arg]));
    w = write_from(p, m->c->path, t.pos + 1, w);
    for (uint32_t below = t.below; below != GM_NODE_BOTTOM; below = s.nodes[below].below)
        w = write_from(p, m->c->path, s.nodes[below].pos, w);
    return static_cast<long>(w - out);
}

int gm_rollback(gm_matcher *m, size_t nbytes) {
    if (nbytes > m->hlen) return -1;
    if (nbytes == 0) {
        // A byte that reached a limit left the position before it: live again there. A start
        // at a limit has no position to go back to.
        if (m->state != gm::NONE) m->status = GM_LIVE;
        return 0;
    }
    const uint32_t k = static_cast<uint32_t>(nbytes);
    m->hhead = (m->hhead + m->hcap - k) % m->hcap;
    m->state = m->ring[m->hhead];
    m->hlen -= k;
    m->status = GM_LIVE;
    return 0;
}

size_t gm_history_len(const gm_matcher *m) {
    return m->hlen;
}

int gm_status(const gm_matcher *m) {
    return m->status;
}

const char *gm_status_text(int status) {
    switch (status) {
    case GM_LIVE: return "live";
    case GM_DEAD_DEPTH: return "nesting depth limit";
    case GM_DEAD_STACKS: return "parse stack limit";
    case GM_DEAD_WORK: return "work bound per byte";
    case GM_DEAD_CACHE: return "cache size limit";
    default: return "unknown status";
    }
}

size_t gm_matcher_bytes(const gm_matcher *m) {
    return sizeof(gm_matcher) + (size_t{m->hcap} + m->mcap) * 4 + m->c->bytes;
}

uint32_t gm__stack_count(const gm_matcher *m) {
    return m->state == gm::NONE ? 0 : current(m).count;
}

uint32_t gm__stack_top(const gm_matcher *m, uint32_t i) {
    return m->c->cur->members[current(m).first + i];
}

uint32_t gm__node_pos(const gm_matcher *m, uint32_t node) {
    return m->c->cur->nodes[node].pos;
}

uint32_t gm__node_below(const gm_matcher *m, uint32_t node) {
    return m->c->cur->nodes[node].below;
}

uint32_t gm__node_depth(const gm_matcher *m, uint32_t node) {
    return m->c->cur->nodes[node].depth;
}

void gm__matcher_limits(const gm_matcher *m, uint32_t *max_depth, uint32_t *max_stacks,
                        uint32_t *work_bound) {
    *max_depth = m->c->opt.max_depth;
    *max_stacks = m->c->opt.max_stacks;
    *work_bound = m->c->opt.work_bound;
}

int gm__matcher_start_at(gm_matcher *m, uint32_t pos) {
    const gm_program *p = m->c->prog;
    if (pos >= p->nelems || p->elems[pos].op != GM_OP_SET) return -1;
    uint32_t id;
    if (gm::cache_begin(*m->c, pos, &id) != gm::OK) return -1;
    m->state = id;
    m->status = GM_LIVE;
    m->hlen = 0;
    m->hhead = 0;
    m->mlen = 0;
    m->mhead = 0;
    return 0;
}

uint32_t gm__state_id(const gm_matcher *m) {
    return m->state;
}

uint64_t gm__cache_epoch(const gm_matcher *m) {
    return m->c->epoch;
}

gm_matcher *gm__matcher_new_marked(const gm_program *p, const gm_matcher_options *o, uint32_t marks,
                                   gm_error *err) {
    return new_matcher(p, o, marks, nullptr, err);
}

gm_matcher *gm__matcher_new_lean(const gm_program *p, const gm_matcher_options *o, uint32_t marks,
                                 gm_matcher *lender, gm_error *err) {
    if (lender == nullptr) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "no lender");
        return nullptr;
    }
    return new_matcher(p, o, marks, lender, err);
}

gm_matcher *gm__matcher_fork_walker(const gm_matcher *m, uint32_t history) {
    if (history > MAX_OPTION) return nullptr;
    gm_matcher *f = alloc_matcher(history, 0);
    if (f == nullptr) return nullptr;
    f->state = m->state;
    f->status = m->status;
    f->walker = true;
    attach(m->c, f);
    return f;
}

int gm__matcher_place(gm_matcher *dst, const gm_matcher *src) {
    if (dst->c != src->c) return -1;
    dst->state = src->state;
    dst->status = src->status;
    dst->hlen = 0;
    dst->hhead = 0;
    return 0;
}

size_t gm__accept_known(gm_matcher *m, const void *bytes, size_t n, int *refused) {
    *refused = 0;
    if (m->status != GM_LIVE) return 0;
    const uint8_t *s = static_cast<const uint8_t *>(bytes);
    const cache *c = m->c;
    const uint32_t *trans = c->cur->trans;
    const uint8_t *cls = c->prog->byte_class;
    size_t i = 0;
    for (; i < n; ++i) {
        const uint32_t t = trans[size_t{m->state} * c->ncls + cls[s[i]]];
        if (t < gm::TRANS_NEXT) {
            *refused = t == gm::TRANS_REFUSED;
            break;
        }
        remember(m);
        m->state = t - gm::TRANS_NEXT;
    }
    return i;
}

int gm__mark(gm_matcher *m) {
    if (m->mcap == 0 || m->state == gm::NONE) return -1;
    m->marks[m->mhead] = m->state;
    m->mhead = m->mhead + 1 == m->mcap ? 0 : m->mhead + 1;
    if (m->mlen < m->mcap) m->mlen++;
    return 0;
}

int gm__back_to_mark(gm_matcher *m, uint32_t k) {
    if (k == 0 || k > m->mlen) return -1;
    m->mhead = (m->mhead + m->mcap - k) % m->mcap;
    m->state = m->marks[m->mhead];
    m->mlen -= k;
    m->hlen = 0;
    m->hhead = 0;
    m->status = GM_LIVE;
    return 0;
}

uint32_t gm__marks_len(const gm_matcher *m) {
    return m->mlen;
}
}
