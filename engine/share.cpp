// What lets matchers of different families share their work: a state's canonical key (its stacks
// by content, not by the ids of one cache), a state carried from one cache into another, and the
// scratch of a large cache lent to a small one.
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
}
