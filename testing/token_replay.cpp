// Per-token replay through a copy of the byte matcher: the independent answer masks must equal.
// The byte matcher's state is carried into a matcher of the replay's own with a large cache (the
// token matcher's own cache is kept small, and a replay in it would meet its limit); each token's
// bytes are fed to a fork of that, which is then put back by a copy from a second fork (not by
// rollback: it keeps no byte history), so two are made per mask.
#include "testing/token_replay.h"
#include "engine/cache_internal.h"

#include <string>

namespace token_replay {

// The replay's engine cache: room for every state of a long token's walk over a large schema.
constexpr size_t REPLAY_CACHE = size_t{8} << 20;

std::vector<uint32_t> mask(const gm_token_matcher *m, const gm_vocab *v) {
    uint32_t size = gm_vocab_size(v);
    std::vector<uint32_t> out((size + 31) / 32, 0);
    const gm_matcher *b = gm_token_byte_matcher(m);
    if (gm_token_finished(m) || gm_status(b) != GM_LIVE) return out;
    gm_matcher_options o = b->c->opt;
    o.cache_bytes = REPLAY_CACHE;
    o.history = 0;
    gm_matcher *big = gm_matcher_new(b->c->prog, &o, nullptr);
    gm_matcher *s = big && gm__matcher_import(big, b) == 0 ? gm_matcher_fork(big) : nullptr;
    gm_matcher *home = s ? gm_matcher_fork(big) : nullptr;
    gm_matcher_free(big);
    if (!s || !home) {
        gm_matcher_free(s);
        gm_matcher_free(home);
        out.clear(); // no answer: differs from every mask
        return out;
    }
    for (uint32_t id = 0; id < size; id++) {
        size_t n;
        const char *bytes = gm_vocab_token_bytes(v, id, &n);
        if (!bytes) continue;
        size_t took = 0;
        while (took < n && gm_accept(s, static_cast<uint8_t>(bytes[took])) == 1) took++;
        if (took == n && gm_status(s) == GM_LIVE) out[id >> 5] |= 1u << (id & 31);
        // Back to b's position, and live: a first byte at a limit took nothing but killed s.
        if ((took > 0 || gm_status(s) != GM_LIVE) && gm_matcher_copy(s, home) != 0) {
            out.clear();
            break;
        }
    }
    gm_matcher_free(s);
    gm_matcher_free(home);
    size_t ne;
    const uint32_t *eos = gm_vocab_eos(v, &ne);
    if (gm_can_end(b))
        for (size_t k = 0; k < ne; k++) out[eos[k] >> 5] |= 1u << (eos[k] & 31);
    return out;
}

std::string diff(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                 size_t max_ids) {
    std::string s;
    size_t shown = 0, total = 0;
    for (size_t w = 0; w < got.size() && w < want.size(); w++) {
        uint32_t x = got[w] ^ want[w];
        for (int b = 0; x && b < 32; b++)
            if (x >> b & 1) {
                total++;
                if (shown++ < max_ids)
                    s += (got[w] >> b & 1 ? " +" : " -") + std::to_string(w * 32 + b);
            }
    }
    if (total > max_ids) s += " ... (" + std::to_string(total) + " in all)";
    return s;
}

} // namespace token_replay
