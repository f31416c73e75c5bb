// Fuzz target: token masks against per-token replay over random grammars and vocabularies, with
// the engine's least cache (flushed every few bytes, or grown from it) against a twin with a huge
// one.
//
// The input is a grammar text, a NUL byte, a vocabulary, a NUL byte, and a walk. The vocabulary
// is a run of tokens, each a length byte (mod 24, so that some tokens outlast the successors a unit
// table compares; 0 makes a token of no bytes) and that many bytes;
// the id after the last token is the end of text. Each walk byte chooses among the tokens the mask
// allows (or, with its top bit, rolls one token back; with its two top bits, forks, the forks
// going on and the origins kept standing to the end). At every step the twin's mask must equal
// replay, the matcher under test's mask and forced bytes the twin's (or it reports the cache
// limit), a chosen token must be accepted, a refused one must leave the mask as it was, and a
// rollback must give back the mask of the step before.
#include "tokens/tokens.h"
#include "testing/token_replay.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "fuzz_tokens: %s\n", what.c_str());
    std::abort();
}

std::vector<uint32_t> fill(gm_token_matcher *m, size_t nw) {
    std::vector<uint32_t> mask(nw, 0x5a5a5a5a);
    long n = gm_token_fill_mask(m, mask.data(), nw);
    long bits = 0;
    for (uint32_t w : mask) bits += __builtin_popcount(w);
    if (n < 0 && gm_token_status(m) != GM_DEAD_CACHE) fault("-1 without the cache limit");
    if (n != bits && !(n < 0 && bits == 0)) fault("the count is not the number of bits");
    return mask;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *d = reinterpret_cast<const char *>(data);
    const char *z1 = static_cast<const char *>(std::memchr(d, 0, size));
    if (!z1) return 0;
    size_t glen = static_cast<size_t>(z1 - d);
    const char *vb = z1 + 1, *end = d + size;
    const char *z2 = static_cast<const char *>(std::memchr(vb, 0, static_cast<size_t>(end - vb)));
    if (!z2) return 0;

    std::vector<gm_vocab_token> list;
    for (const char *p = vb; p < z2 && list.size() < 64;) {
        size_t n = static_cast<uint8_t>(*p++) % 24;
        if (n > static_cast<size_t>(z2 - p)) n = static_cast<size_t>(z2 - p);
        list.push_back({p, n});
        p += n;
    }
    uint32_t eos = static_cast<uint32_t>(list.size());
    list.push_back({nullptr, 0});
    gm_vocab_options vo;
    gm_vocab_options_init(&vo);
    vo.eos_ids = &eos;
    vo.n_eos = 1;
    gm_vocab *v = gm_vocab_from_list(list.data(), list.size(), &vo, nullptr);
    if (!v) fault("a plain list was refused");

    gm_program_options po;
    gm_program_options_init(&po);
    po.max_bytes = 1 << 20;
    gm_program *p = gm_compile(d, glen, &po, nullptr);
    if (!p) {
        gm_vocab_free(v);
        return 0;
    }
    gm_error e{};
    // The matcher under test walks in small caches; its twin, over an index of its own (whose
    // store the other's masks never reach), in large ones. Under a grammar of odd length the
    // walkers are 32 KiB, so the matcher's own 4 KiB cache moves to larger ones as it fills.
    gm_token_index_options io;
    gm_token_index_options_init(&io);
    io.walk_cache_bytes = glen % 2 ? 32 << 10 : 4 << 10;
    gm_token_index *ix = gm_token_index_new(p, v, &io, &e);
    if (!ix) fault(e.message);
    io.walk_cache_bytes = 16 << 20;
    gm_token_index *tix = gm_token_index_new(p, v, &io, &e);
    if (!tix) fault(e.message);
    gm_token_matcher_options mo;
    gm_token_matcher_options_init(&mo);
    mo.matcher.max_depth = 64;
    mo.matcher.max_stacks = 64;
    mo.matcher.work_bound = 4096;
    mo.rollback_tokens = 8;
    mo.cache_bytes = 64 << 10;
    gm_token_matcher_options twin_o = mo;
    mo.matcher.cache_bytes = 4 << 10;
    twin_o.matcher.cache_bytes = 16 << 20;
    gm_token_matcher *m = gm_token_matcher_new(ix, &mo, &e);
    if (!m) fault(e.message);
    gm_token_matcher *t = gm_token_matcher_new(tix, &twin_o, &e);
    if (!t) fault(e.message);
    gm_token_matcher *kept_m = nullptr, *kept_t = nullptr; // origins left standing by a fork
    std::vector<uint32_t> kept_mask;
    size_t nw = gm_token_mask_words(ix);

    std::vector<std::vector<uint32_t>> history; // the mask before each accepted token
    for (const char *w = z2 + 1; w < end && gm_token_status(m) == GM_LIVE; w++) {
        std::vector<uint32_t> want = fill(t, nw);
        if (want != token_replay::mask(t, v))
            fault("twin's mask differs from replay:" +
                  token_replay::diff(want, token_replay::mask(t, v)));
        std::vector<uint32_t> got = fill(m, nw);
        if (gm_token_status(m) != GM_LIVE) break; // the cache limit, reported
        if (got != want) fault("mask differs from the twin's:" + token_replay::diff(got, want));
        char fa[64], fb[64];
        size_t na = gm_token_forced_bytes(m, fa, sizeof fa);
        size_t nb = gm_token_forced_bytes(t, fb, sizeof fb);
        if (gm_token_status(m) != GM_LIVE) break;
        if (std::string(fa, na) != std::string(fb, nb)) fault("forced bytes differ");
        uint8_t b = static_cast<uint8_t>(*w);
        if ((b & 0xc0) == 0xc0 && !kept_m) {
            kept_m = m;
            kept_t = t;
            kept_mask = got;
            m = gm_token_matcher_fork(kept_m);
            t = gm_token_matcher_fork(kept_t);
            if (!m || !t) fault("fork failed");
            continue;
        }
        if (b & 0x80) {
            if (history.empty()) continue;
            if (gm_token_rollback(m, 1) != 0 || gm_token_rollback(t, 1) != 0)
                fault("rollback of an accepted token failed");
            if (fill(t, nw) != history.back()) fault("rollback gave another mask");
            history.pop_back();
            continue;
        }
        std::vector<uint32_t> allowed;
        for (uint32_t id = 0; id < list.size(); id++)
            if (got[id >> 5] >> (id & 31) & 1) allowed.push_back(id);
        // An id the mask refuses must be refused and change nothing.
        uint32_t other = b % list.size();
        if (!(got[other >> 5] >> (other & 31) & 1)) {
            if (gm_token_accept(t, other) == 1) fault("a token outside the mask was accepted");
            int r = gm_token_accept(m, other);
            if (r == 1) fault("a token outside the mask was accepted");
            if (r < 0 && gm_token_status(m) != GM_LIVE) break;
            if (fill(t, nw) != got) fault("a refused token changed the mask");
        }
        if (allowed.empty()) break;
        uint32_t id = allowed[b % allowed.size()];
        if (gm_token_accept(t, id) != 1) fault("a token in the mask was refused");
        int r = gm_token_accept(m, id);
        if (r < 0 && gm_token_status(m) != GM_LIVE) break;
        if (r != 1) fault("a token in the mask was refused");
        history.push_back(got);
        if (history.size() > 8) history.erase(history.begin());
    }
    // The origins stood still while the forks walked and flushed the cache they share.
    if (kept_m) {
        std::vector<uint32_t> again = fill(kept_m, nw);
        if (gm_token_status(kept_m) == GM_LIVE && again != kept_mask)
            fault("a fork's walk moved its origin");
        gm_token_matcher_free(kept_m);
        gm_token_matcher_free(kept_t);
    }
    gm_token_matcher_free(t);
    gm_token_matcher_free(m);
    gm_token_index_free(ix);
    gm_token_index_free(tix);
    gm_program_free(p);
    gm_vocab_free(v);
    return 0;
}
