// What lets matchers of different families share their work: a state's canonical key (its stacks
// by content, not by the ids of one cache), a state carried from one cache into another, a whole
// family moved into a larger cache, and the scratch of a large cache lent to a small one.
#include "engine/cache_internal.h"

#include <algorithm>
#include <cstring>

extern "C" {

size_t gm__state_key(const gm_matcher *m, uint32_t *out) {
    if (m->state == gm::NONE) return 0;
    const gm::space &s = *m->c->cur;
    const gm::state &st = s.states[m->state];
    // Each stack written where it falls, its start kept; then the stacks sorted by content.
    uint32_t at[GM_STATE_KEY_MAX / 2];
    uint32_t tmp[GM_STATE_KEY_MAX];
    if (st.count > GM_STATE_KEY_MAX / 2) return 0;
    size_t n = 0;
    for (uint32_t i = 0; i < st.count; ++i) {
        const uint32_t top = s.members[st.first + i];
        const uint32_t len = s.nodes[top].depth;
        if (n + 1 + len > GM_STATE_KEY_MAX - 2) return 0;
        at[i] = static_cast<uint32_t>(n);
        tmp[n++] = len;
        for (uint32_t id = top; id != GM_NODE_BOTTOM; id = s.nodes[id].below)
            tmp[n++] = s.nodes[id].pos;
    }
    std::sort(at, at + st.count, [&tmp](uint32_t a, uint32_t b) {
        return std::lexicographical_compare(tmp + a + 1, tmp + a + 1 + tmp[a], tmp + b + 1,
                                            tmp + b + 1 + tmp[b]);
    });
    out[0] = st.end;
    out[1] = st.count;
    size_t k = 2;
    for (uint32_t i = 0; i < st.count; ++i) {
        const uint32_t len = tmp[at[i]] + 1;
        std::memcpy(out + k, tmp + at[i], sizeof(uint32_t) * len);
        k += len;
    }
    return k;
}

int gm__matcher_import(gm_matcher *dst, const gm_matcher *src) {
    const gm::cache &from = *src->c;
    gm::cache &to = *dst->c;
    if (from.prog != to.prog || src->state == gm::NONE || to.opt.max_depth < from.opt.max_depth ||
        to.opt.max_stacks < from.opt.max_stacks)
        return -1;
    uint32_t id;
    if (gm::cache_import(to, from, src->state, &id) != gm::OK) return -1;
    dst->state = id;
    dst->status = GM_LIVE;
    dst->hlen = 0;
    dst->hhead = 0;
    return 0;
}

size_t gm__matcher_record_bytes(const gm_matcher *m) {
    return gm_matcher_bytes(m) - m->c->bytes;
}

int gm__lend_scratch(gm_matcher *m, const gm_matcher *lender) {
    if (!gm::can_lend(*m->c, *lender->c)) return -1;
    gm::lend_scratch(*m->c, *lender->c);
    return 0;
}

void gm__return_scratch(gm_matcher *m) {
    gm::return_scratch(*m->c);
}

size_t gm__cache_option_bytes(const gm_matcher *m) {
    return m->c->opt.cache_bytes;
}

size_t gm__cache_grown_bytes(const gm_matcher *m, size_t cache_bytes) {
    gm_matcher_options o = m->c->opt;
    o.cache_bytes = cache_bytes;
    return gm::cache_size(m->c->prog, o, false) - gm::cache_size(m->c->prog, m->c->opt, false);
}

int gm__family_regrow(gm_matcher *m, size_t cache_bytes, const gm_matcher *lender) {
    gm::cache &old = *m->c;
    if (cache_bytes <= old.opt.cache_bytes || old.own_scratch != (old.made_scratch != nullptr))
        return -1;
    gm_matcher_options o = old.opt;
    o.cache_bytes = cache_bytes;
    gm::cache *c = gm::cache_new(old.prog, o, false);
    if (c == nullptr) return -1;
    if (!gm::can_lend(*c, *lender->c)) {
        gm::cache_free(c);
        return -1;
    }
    gm::lend_scratch(*c, *lender->c);
    // Every state the family holds, interned in the new cache. Its halves are larger than the old
    // ones, which held them all, so they fit without a flush; a second pass finds each interned
    // and writes its new id, so nothing changes unless all of them moved.
    bool ok = true;
    auto carry = [&](uint32_t &id, bool write) {
        if (!ok || id == gm::NONE) return;
        uint32_t got;
        ok = gm::cache_import(*c, old, id, &got) == gm::OK && c->epoch == 0;
        if (ok && write) id = got;
    };
    auto carry_ring = [&](uint32_t *ring, uint32_t cap, uint32_t head, uint32_t n, bool write) {
        for (uint32_t k = 0; k < n; ++k) carry(ring[(head + cap - 1 - k) % cap], write);
    };
    for (int pass = 0; pass < 2 && ok; ++pass) {
        const bool write = pass == 1;
        uint32_t start = old.start;
        carry(start, write);
        if (write) c->start = start;
        for (gm_matcher *f = old.family; f != nullptr; f = f->next) {
            carry(f->state, write);
            carry_ring(f->ring, f->hcap, f->hhead, f->hlen, write);
            carry_ring(f->marks, f->mcap, f->mhead, f->mlen, write);
        }
    }
    gm::return_scratch(*c);
    if (!ok) {
        gm::cache_free(c);
        return -1;
    }
    // A scratch the old cache made for itself comes along.
    if (old.made_scratch != nullptr) {
        c->made_scratch = old.made_scratch;
        c->own_scratch = true;
        c->work = old.work;
        c->out = old.out;
        c->bytes += (size_t{old.work_cap} + old.opt.max_stacks) * 4;
        old.made_scratch = nullptr;
    }
    // The ids are new: a layer keyed on (state id, epoch) must not take them for the old ones.
    c->epoch = old.epoch + 1;
    c->family = old.family;
    c->refs = old.refs;
    for (gm_matcher *f = old.family; f != nullptr; f = f->next) f->c = c;
    gm::cache_free(&old);
    return 0;
}
}
