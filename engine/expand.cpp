// The engine's expansion and its cache: turns a set of stacks and a byte into the next set by
// visiting (position, node below) pairs once each, interns the result as a state, and keeps the
// transition in the state's row so that the next time it costs one lookup. When a half of the
// cache is full, the states still in use (every family member's position and history, the
// start, a walk's pin, the marks) are copied into the other half and the full one is dropped.
#include "engine/cache_internal.h"
#include "base/alloc_internal.h"

#include <algorithm>
#include <cstring>

namespace gm {
namespace {

uint32_t mix(uint32_t h, uint32_t v) {
    h ^= v * 0x9e3779b1u;
    h ^= h >> 15;
    return h * 0x85ebca77u;
}

uint32_t node_hash(uint32_t pos, uint32_t below) {
    return mix(mix(0x27d4eb2fu, pos), below);
}

// First sizes of the hash tables, doubled in place as they fill.
constexpr uint32_t FIRST_SLOTS = 256;

uint32_t pow2_below(uint64_t n) {
    uint32_t p = 1;
    while (uint64_t{p} * 2 <= n && p < (1u << 30)) p *= 2;
    return p;
}

void rehash_nodes(space &s, uint32_t cap) {
    s.node_cap = cap;
    std::memset(s.node_slots, 0, sizeof(uint32_t) * cap);
    for (uint32_t id = 1; id < s.nnodes; ++id) {
        uint32_t h = node_hash(s.nodes[id].pos, s.nodes[id].below) & (cap - 1);
        while (s.node_slots[h] != 0) h = (h + 1) & (cap - 1);
        s.node_slots[h] = id + 1;
    }
}

void rehash_states(space &s, uint32_t cap) {
    s.state_cap = cap;
    std::memset(s.state_slots, 0, sizeof(uint32_t) * cap);
    for (uint32_t id = 0; id < s.nstates; ++id) {
        uint32_t h = s.states[id].hash & (cap - 1);
        while (s.state_slots[h] != 0) h = (h + 1) & (cap - 1);
        s.state_slots[h] = id + 1;
    }
}

// Empty a half: only the bottom sentinel stays.
void clear(space &s) {
    s.nnodes = 1;
    s.nodes[0] = node{NONE, NONE, 0, 0};
    s.nstates = 0;
    s.nmembers = 0;
    rehash_nodes(s, std::min(FIRST_SLOTS, s.node_cap_max));
    rehash_states(s, std::min(FIRST_SLOTS, s.state_cap_max));
}

// The node (pos, below), made when new. NONE when the half is full; DEPTH through *r when a new
// node would pass the depth limit.
uint32_t intern(cache &c, space &s, uint32_t pos, uint32_t below, result *r) {
    const uint32_t mask = s.node_cap - 1;
    uint32_t h = node_hash(pos, below) & mask;
    for (uint32_t slot; (slot = s.node_slots[h]) != 0; h = (h + 1) & mask) {
        const node &n = s.nodes[slot - 1];
        if (n.pos == pos && n.below == below) return slot - 1;
    }
    const uint32_t depth = s.nodes[below].depth + 1;
    if (depth > c.opt.max_depth) {
        *r = DEPTH;
        return NONE;
    }
    if (s.nnodes == s.max_nodes) {
        *r = FULL;
        return NONE;
    }
    const uint32_t id = s.nnodes++;
    s.nodes[id] = node{pos, below, depth, 0};
    s.node_slots[h] = id + 1;
    if (uint64_t{s.nnodes} * 2 > s.node_cap && s.node_cap < s.node_cap_max)
        rehash_nodes(s, s.node_cap * 2);
    return id;
}

uint32_t state_hash(const uint32_t *tops, uint32_t n, bool end) {
    uint32_t h = mix(0x165667b1u, n * 2 + end);
    for (uint32_t i = 0; i < n; ++i) h = mix(h, tops[i]);
    return h;
}

// The state of the n sorted tops and `end`, made when new; NONE when the half is full.
uint32_t intern_state(cache &c, space &s, const uint32_t *tops, uint32_t n, bool end) {
    const uint32_t hash = state_hash(tops, n, end);
    const uint32_t mask = s.state_cap - 1;
    uint32_t h = hash & mask;
    for (uint32_t slot; (slot = s.state_slots[h]) != 0; h = (h + 1) & mask) {
        const state &st = s.states[slot - 1];
        if (st.hash == hash && st.count == n && st.end == end &&
            std::memcmp(s.members + st.first, tops, sizeof(uint32_t) * n) == 0)
            return slot - 1;
    }
    if (s.nstates == s.max_states || s.max_members - s.nmembers < n) return NONE;
    const uint32_t id = s.nstates++;
    state &st = s.states[id];
    st.first = s.nmembers;
    st.count = n;
    st.hash = hash;
    st.fwd = NONE;
    st.end = end;
    std::memcpy(s.members + s.nmembers, tops, sizeof(uint32_t) * n);
    s.nmembers += n;
    const gm_program *p = c.prog;
    uint64_t m[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t w[4];
        std::memcpy(w, p->sets[p->elems[s.nodes[tops[i]].pos].arg], 32);
        for (int k = 0; k < 4; ++k) m[k] |= w[k];
    }
    std::memcpy(st.mask, m, 32);
    st.nbytes =
        static_cast<uint16_t>(gm__bits(m[0]) + gm__bits(m[1]) + gm__bits(m[2]) + gm__bits(m[3]));
    // Every transition unknown; a byte outside the mask is marked refused when first offered.
    std::memset(s.trans + size_t{id} * c.ncls, 0, sizeof(uint32_t) * c.ncls);
    static_assert(TRANS_UNKNOWN == 0, "rows are cleared to unknown");
    s.state_slots[h] = id + 1;
    if (uint64_t{s.nstates} * 2 > s.state_cap && s.state_cap < s.state_cap_max)
        rehash_states(s, s.state_cap * 2);
    return id;
}

// One expansion: the nodes waiting to be looked at, the stack tops found, and its work.
struct expansion {
    cache &c;
    space &s;
    uint32_t top = 0;
    uint32_t nout = 0;
    uint32_t work = 0;
    bool end = false;
    result r = OK;

    // Look at (pos, below) unless this expansion has already: what it leads to is the same
    // each time, which keeps a grammar with many ways to match nothing linear.
    bool visit(uint32_t pos, uint32_t below) {
        const uint32_t id = intern(c, s, pos, below, &r);
        return id != NONE && visit_node(id);
    }
    bool visit_node(uint32_t id) {
        node &n = s.nodes[id];
        if (n.mark == c.stamp) return true;
        n.mark = c.stamp;
        if (++work > c.opt.work_bound) {
            r = WORK;
            return false;
        }
        c.work[top++] = id;
        return true;
    }
    bool run() {
        const gm_program *p = c.prog;
        while (top > 0) {
            const uint32_t id = c.work[--top];
            const node n = s.nodes[id];
            const gm_elem e = p->elems[n.pos];
            switch (e.op) {
            case GM_OP_SET:
                if (nout == c.opt.max_stacks) {
                    r = STACKS;
                    return false;
                }
                c.out[nout++] = id;
                break;
            case GM_OP_END:
                if (n.below == GM_NODE_BOTTOM) {
                    end = true;
                } else if (!visit_node(n.below)) {
                    return false;
                }
                break;
            default: {
                // A call pushes its return frame; a tail call passes its own below on.
                uint32_t below = n.below;
                if (e.op == GM_OP_CALL) {
                    below = intern(c, s, n.pos + 1, n.below, &r);
                    if (below == NONE) return false;
                }
                const gm_rule &q = p->rules[e.arg];
                for (uint32_t a = 0; a < q.nalts; ++a)
                    if (!visit(p->alt_start[q.first_alt + a], below)) return false;
            }
            }
        }
        return true;
    }
    // The state of the tops found.
    result finish(uint32_t *out) {
        std::sort(c.out, c.out + nout);
        const uint32_t id = intern_state(c, s, c.out, nout, end);
        if (id == NONE) return FULL;
        *out = id;
        return OK;
    }
};

void next_stamp(cache &c) {
    if (++c.stamp != 0) return;
    // After four billion expansions the marks start again from a cleared table.
    for (uint32_t id = 0; id < c.cur->nnodes; ++id) c.cur->nodes[id].mark = 0;
    c.stamp = 1;
}

// Copying into the fresh half. Old nodes' marks hold their new id + 1 once moved.
uint32_t move_node(cache &c, space &from, space &to, uint32_t id) {
    uint32_t n = 0;
    while (id != GM_NODE_BOTTOM && from.nodes[id].mark == 0) {
        c.work[n++] = id;
        id = from.nodes[id].below;
    }
    uint32_t below = id == GM_NODE_BOTTOM ? GM_NODE_BOTTOM : from.nodes[id].mark - 1;
    result ignored;
    while (n > 0) {
        const uint32_t old = c.work[--n];
        below = intern(c, to, from.nodes[old].pos, below, &ignored);
        from.nodes[old].mark = below + 1;
    }
    return below;
}

uint32_t move_state(cache &c, space &from, space &to, uint32_t id) {
    state &st = from.states[id];
    if (st.fwd != NONE) return st.fwd;
    for (uint32_t i = 0; i < st.count; ++i)
        c.out[i] = move_node(c, from, to, from.members[st.first + i]);
    std::sort(c.out, c.out + st.count);
    st.fwd = intern_state(c, to, c.out, st.count, st.end != 0);
    return st.fwd;
}

// Carry a ring's last n entries (newest first from head) into the fresh half.
void move_ring(cache &c, space &from, space &to, uint32_t *ring, uint32_t cap, uint32_t head,
               uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t &slot = ring[(head + cap - 1 - k) % cap];
        slot = move_state(c, from, to, slot);
    }
}

// Drop the full half, keeping the states still in use: every member's position and marks, the
// start and a walk's pin always, and the history rings when keep_history is set; a walker's ring
// (a walk part-way into a token) is kept either way. They all came from the full half, so they
// fit into the empty one. Without keep_history the other rings are emptied, and gm_history_len
// says so; a walk that could not go on even then reaches the cache limit.
void flush(cache &c, bool keep_history) {
    space &from = *c.cur;
    space &to = c.cur == &c.half[0] ? c.half[1] : c.half[0];
    clear(to);
    for (uint32_t id = 0; id < from.nnodes; ++id) from.nodes[id].mark = 0;
    for (uint32_t id = 0; id < from.nstates; ++id) from.states[id].fwd = NONE;
    if (c.start != NONE) c.start = move_state(c, from, to, c.start);
    if (c.pin != NONE) c.pin = move_state(c, from, to, c.pin);
    for (gm_matcher *m = c.family; m != nullptr; m = m->next) {
        if (m->state != NONE) m->state = move_state(c, from, to, m->state);
        if (!keep_history && !m->walker) m->hlen = 0;
        move_ring(c, from, to, m->ring, m->hcap, m->hhead, m->hlen);
        move_ring(c, from, to, m->marks, m->mcap, m->mhead, m->mlen);
    }
    c.cur = &to;
    c.epoch++;
    next_stamp(c);
}

// Run the expansion seeded by `seed` into a state, flushing and trying again when the half is
// full (a second time without the histories); seed is called again after each flush.
// Give a cache made without scratch, and with none lent, scratch of its own: false when memory
// runs out.
bool make_scratch(cache &c) {
    const size_t words = size_t{c.work_cap} + c.opt.max_stacks;
    uint32_t *w = static_cast<uint32_t *>(gr__mem_alloc(words * 4));
    if (w == nullptr) return false;
    c.made_scratch = w;
    c.own_scratch = true;
    c.work = w;
    c.out = w + c.work_cap;
    c.bytes += words * 4;
    return true;
}

template <class Seed> result expand(cache &c, uint32_t *out, Seed seed) {
    if (c.work == nullptr && !make_scratch(c)) return FULL;
    for (int attempt = 0;; ++attempt) {
        next_stamp(c);
        expansion x{c, *c.cur};
        result r = seed(x) && x.run() ? x.finish(out) : x.r;
        if (r != FULL) return r;
        if (attempt == 2) return FULL;
        flush(c, attempt == 0);
    }
}

} // namespace

namespace {

// The layout of a cache for p under o: the capacities of each half and the block's bytes.
struct layout {
    uint32_t node_slots, max_nodes, state_slots, max_states, max_members, work_cap;
    size_t total;
};

layout layout_of(const gm_program *p, const gm_matcher_options &o, bool own_scratch) {
    const uint32_t ncls = p->nclasses;
    const size_t half = o.cache_bytes / 2;
    layout l;
    // Half of a half for nodes with their slots, a third for states with their slots and rows,
    // the rest for the states' tops.
    l.node_slots = pow2_below((half / 2) / (4 + sizeof(node) / 2));
    const size_t state_room = half / 3;
    l.state_slots = pow2_below(state_room / (4 + (sizeof(state) + 4 * ncls) / 2));
    l.max_nodes = l.node_slots / 2;
    l.max_states = l.state_slots / 2;
    const size_t used = size_t{l.node_slots} * 4 + size_t{l.max_nodes} * sizeof(node) +
                        size_t{l.state_slots} * 4 +
                        size_t{l.max_states} * (sizeof(state) + 4 * ncls);
    l.max_members = static_cast<uint32_t>(
        std::min<size_t>((half > used ? half - used : 0) / 4, UINT32_MAX / 2));
    const size_t half_bytes = used + size_t{l.max_members} * 4;
    l.work_cap = std::max(o.work_bound, o.max_depth) + 2;
    const size_t scratch = (own_scratch ? size_t{l.work_cap} * 4 + size_t{o.max_stacks} * 4 : 0) +
                           (size_t{p->nrules} + 1) * 4;
    l.total = sizeof(cache) + 2 * half_bytes + scratch + 64;
    return l;
}

} // namespace

size_t cache_size(const gm_program *p, const gm_matcher_options &o, bool own_scratch) {
    return layout_of(p, o, own_scratch).total;
}

cache *cache_new(const gm_program *p, const gm_matcher_options &o, bool own_scratch) {
    const uint32_t ncls = p->nclasses;
    const layout l = layout_of(p, o, own_scratch);
    const uint32_t node_slots = l.node_slots, state_slots = l.state_slots;
    const uint32_t max_nodes = l.max_nodes, max_states = l.max_states;
    const uint32_t max_members = l.max_members, work_cap = l.work_cap;
    const size_t total = l.total;
    char *block = static_cast<char *>(gr__mem_alloc(total));
    if (block == nullptr) return nullptr;
    cache *c = reinterpret_cast<cache *>(block);
    c->prog = p;
    c->opt = o;
    c->ncls = ncls;
    char *at = block + ((sizeof(cache) + 15) & ~size_t{15});
    for (space &s : c->half) {
        s.nodes = reinterpret_cast<node *>(at);
        at += size_t{max_nodes} * sizeof(node);
        s.states = reinterpret_cast<state *>(at);
        at += size_t{max_states} * sizeof(state);
        s.node_slots = reinterpret_cast<uint32_t *>(at);
        at += size_t{node_slots} * 4;
        s.state_slots = reinterpret_cast<uint32_t *>(at);
        at += size_t{state_slots} * 4;
        s.trans = reinterpret_cast<uint32_t *>(at);
        at += size_t{max_states} * ncls * 4;
        s.members = reinterpret_cast<uint32_t *>(at);
        at += size_t{max_members} * 4;
        s.max_nodes = max_nodes;
        s.node_cap_max = node_slots;
        s.max_states = max_states;
        s.state_cap_max = state_slots;
        s.max_members = max_members;
    }
    c->work_cap = work_cap;
    c->own_scratch = own_scratch;
    c->made_scratch = nullptr;
    c->work = c->out = nullptr;
    if (own_scratch) {
        c->work = reinterpret_cast<uint32_t *>(at);
        at += size_t{work_cap} * 4;
        c->out = reinterpret_cast<uint32_t *>(at);
        at += size_t{o.max_stacks} * 4;
    }
    c->path = reinterpret_cast<uint32_t *>(at);
    c->cur = &c->half[0];
    clear(*c->cur);
    c->stamp = 0;
    c->epoch = 0;
    c->start = NONE;
    c->pin = NONE;
    c->family = nullptr;
    c->refs = 0;
    c->bytes = total;
    return c;
}

void cache_free(cache *c) {
    if (c != nullptr) gr__mem_release(c->made_scratch);
    gr__mem_release(c);
}

result cache_begin(cache &c, uint32_t pos, uint32_t *out) {
    const gm_program *p = c.prog;
    return expand(c, out, [&](expansion &x) {
        if (pos != NONE) return x.visit(pos, GM_NODE_BOTTOM);
        const gm_rule &root = p->rules[p->root];
        for (uint32_t a = 0; a < root.nalts; ++a)
            if (!x.visit(p->alt_start[root.first_alt + a], GM_NODE_BOTTOM)) return false;
        return true;
    });
}

result cache_step(cache &c, uint32_t *root, uint8_t b, uint32_t *next) {
    const gm_program *p = c.prog;
    const uint32_t k = p->byte_class[b];
    const uint32_t t = c.cur->trans[size_t{*root} * c.ncls + k];
    if (t >= TRANS_NEXT) {
        *next = t - TRANS_NEXT;
        return OK;
    }
    if (t == TRANS_REFUSED) return REFUSED;
    const state &now = c.cur->states[*root];
    if (!((now.mask[b >> 3] >> (b & 7)) & 1)) {
        c.cur->trans[size_t{*root} * c.ncls + k] = TRANS_REFUSED;
        return REFUSED;
    }
    const result r = expand(c, next, [&](expansion &x) {
        const state &st = x.s.states[*root];
        for (uint32_t i = 0; i < st.count; ++i) {
            const node &n = x.s.nodes[x.s.members[st.first + i]];
            if (gm__pos_takes(p, n.pos, b) && !x.visit(n.pos + 1, n.below)) return false;
        }
        return true;
    });
    // A flush may have moved *root; the row is the one of its new id.
    if (r == OK) c.cur->trans[size_t{*root} * c.ncls + k] = *next + TRANS_NEXT;
    return r;
}

result cache_import(cache &dst, const cache &src, uint32_t id, uint32_t *out) {
    if (dst.work == nullptr && !make_scratch(dst)) return FULL;
    const space &from = *src.cur;
    const state &st = from.states[id];
    for (int attempt = 0;; ++attempt) {
        space &to = *dst.cur;
        bool fits = true;
        for (uint32_t i = 0; i < st.count && fits; ++i) {
            // The stack's positions from the top down, then interned from the bottom up.
            uint32_t n = 0;
            for (uint32_t at = from.members[st.first + i]; at != GM_NODE_BOTTOM;
                 at = from.nodes[at].below)
                dst.work[n++] = from.nodes[at].pos;
            uint32_t below = GM_NODE_BOTTOM;
            result r = OK;
            while (n > 0 && below != NONE) below = intern(dst, to, dst.work[--n], below, &r);
            fits = below != NONE;
            if (fits) dst.out[i] = below;
        }
        if (fits) {
            std::sort(dst.out, dst.out + st.count);
            const uint32_t got = intern_state(dst, to, dst.out, st.count, st.end != 0);
            if (got != NONE) {
                *out = got;
                return OK;
            }
        }
        if (attempt == 2) return FULL;
        flush(dst, attempt == 0);
    }
}

} // namespace gm
