// The shadow walk: a token matcher with small caches against its twin with huge ones, every answer
// compared as the walk goes, with rollbacks and forks that cross the engine's cache flushes.
#include "testing/token_shadow.h"
#include "testing/token_replay.h"
#include "engine/program_internal.h"
#include "tokens/mask_internal.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace token_shadow {
namespace {

struct Free {
    void operator()(gm_token_matcher *m) const { gm_token_matcher_free(m); }
};
using Matcher = std::unique_ptr<gm_token_matcher, Free>;

constexpr size_t FORCED_CAP = 256;

// What a walk is doing: the two matchers and the text they share.
struct Side {
    Matcher small, twin;
    std::string text;
    std::vector<uint32_t> lens; // bytes of each token of the current document
    size_t back = 0;            // tokens a rollback may undo now
};

class Walker {
  public:
    Walker(const gm_token_index *ix, const gm_token_index *twin, const gm_vocab *v,
           const options &o, stats &st)
        : ix_(ix), twin_(twin), v_(v), o_(o), st_(st), rng_(o.seed), nw_(gm_token_mask_words(ix)),
          want_(nw_), got_(nw_) {
        size_t n;
        const uint32_t *e = gm_vocab_eos(v, &n);
        eos_.assign(e, e + n);
    }

    std::string run() {
        Side s;
        if (!open(s)) return fault_;
        uint32_t left = o_.tokens;
        while (left > 0 && fault_.empty() && !stopped_) {
            if (!step(s, &left, 0)) break;
        }
        return fault_;
    }

  private:
    Matcher make(size_t cache) {
        gm_token_matcher_options mo;
        gm_token_matcher_options_init(&mo);
        mo.matcher.cache_bytes = cache;
        mo.rollback_tokens = o_.rollback_tokens;
        mo.cache_bytes = cache == o_.twin_cache_bytes ? size_t{64} << 20 : o_.mask_cache_bytes;
        gm_error e{};
        Matcher m(gm_token_matcher_new(cache == o_.twin_cache_bytes ? twin_ : ix_, &mo, &e));
        if (!m) fault_ = std::string("matcher: ") + e.message;
        return m;
    }

    bool open(Side &s) {
        s.small = make(o_.cache_bytes);
        s.twin = make(o_.twin_cache_bytes);
        return s.small && s.twin;
    }

    bool fail(const Side &s, const std::string &what) {
        if (fault_.empty()) {
            const size_t tail = s.text.size() > 160 ? s.text.size() - 160 : 0;
            fault_ = what + " after " + std::to_string(s.lens.size()) + " tokens (" +
                     std::to_string(s.text.size()) + " bytes) of seed " + std::to_string(o_.seed) +
                     ", text ends: " + s.text.substr(tail);
        }
        return false;
    }

    // The matcher under test reported the cache limit: the walk ends, with nothing wrong.
    bool limit(const Side &s) {
        if (gm_token_status(s.small.get()) != GM_DEAD_CACHE)
            return fail(s, "a -1 without the cache limit (status " +
                               std::to_string(gm_token_status(s.small.get())) + ")");
        st_.limits++;
        stopped_ = true;
        return false;
    }

    bool same_mask(Side &s) {
        const long want = gm_token_fill_mask(s.twin.get(), want_.data(), nw_);
        if (want < 0) return fail(s, "the twin reached a limit");
        const long got = gm_token_fill_mask(s.small.get(), got_.data(), nw_);
        st_.masks++;
        if (got < 0) return limit(s);
        if (got != want || got_ != want_)
            return fail(s, "mask differs (" + std::to_string(got) + " tokens against " +
                               std::to_string(want) + "): " + token_replay::diff(got_, want_));
        char a[FORCED_CAP], b[FORCED_CAP];
        const size_t fa = gm_token_forced_bytes(s.small.get(), a, sizeof a);
        const size_t fb = gm_token_forced_bytes(s.twin.get(), b, sizeof b);
        if (gm_token_status(s.small.get()) != GM_LIVE) return limit(s);
        if (std::string(a, fa) != std::string(b, fb))
            return fail(s, "forced bytes differ: '" + std::string(a, fa) + "' against '" +
                               std::string(b, fb) + "'");
        return true;
    }

    bool allowed(uint32_t id) const { return want_[id >> 5] >> (id & 31) & 1; }
    bool is_eos(uint32_t id) const {
        for (uint32_t e : eos_)
            if (e == id) return true;
        return false;
    }

    // How much the walk likes a token. In a stretch of long strings: long tokens, few that close
    // a string or a container, so strings grow long; in a stretch of structure: short strings,
    // containers opened more often than closed, so nesting grows deep and states vary. The end
    // of text only now and then.
    double score(uint32_t id) {
        if (is_eos(id)) return uniform_(rng_) * 0.05;
        size_t n;
        const char *b = gm_vocab_token_bytes(v_, id, &n);
        double w = long_strings_ ? 1.0 + static_cast<double>(n) : 1.0;
        for (size_t i = 0; i < n; i++) {
            if (b[i] == '{' || b[i] == '[') w *= 6;
            if (b[i] == '}' || b[i] == ']') w *= long_strings_ ? 0.3 : 0.6;
            if (b[i] == '"') w *= long_strings_ ? 0.2 : 12;
        }
        return uniform_(rng_) * w;
    }

    // A token of the twin's mask (count of them), the best scored of a few drawn at random.
    uint32_t choose(long count) {
        const uint32_t size = gm_vocab_size(v_);
        std::vector<uint32_t> pool;
        if (count <= 4096) {
            for (uint32_t id = 0; id < size; id++)
                if (allowed(id)) pool.push_back(id);
        } else {
            while (pool.size() < 48) {
                const uint32_t id = static_cast<uint32_t>(rng_() % size);
                if (allowed(id)) pool.push_back(id);
            }
        }
        if (rng_() % 16 == 0) return pool[rng_() % pool.size()];
        uint32_t best = pool[0];
        double top = -1;
        for (size_t k = 0; k < pool.size() && k < 256; k++) {
            const uint32_t id = pool[count <= 4096 ? rng_() % pool.size() : k];
            const double sc = score(id);
            if (sc > top) top = sc, best = id;
        }
        return best;
    }

    // One step: compare the masks, sometimes offer a refused token, sometimes roll back or fork,
    // then take a chosen token on both. depth > 0 inside a fork's walk.
    bool step(Side &s, uint32_t *left, int depth) {
        if (!same_mask(s)) return false;
        st_.flushes = std::max<long>(st_.flushes,
                                     long(gm__cache_epoch(gm_token_byte_matcher(s.small.get()))));
        long count = 0;
        for (uint32_t w : want_) count += __builtin_popcount(w);
        if (count == 0) return fail(s, "the twin allows nothing");
        const uint32_t size = gm_vocab_size(v_);
        if (rng_() % 8 == 0) {
            const uint32_t id = static_cast<uint32_t>(rng_() % size);
            if (!allowed(id)) {
                const int a = gm_token_accept(s.small.get(), id);
                const int b = gm_token_accept(s.twin.get(), id);
                st_.refusals++;
                if (b != 0 && b != -1) return fail(s, "the twin took a token outside its mask");
                if (a == -1 && gm_token_status(s.small.get()) == GM_DEAD_CACHE) return limit(s);
                if (a != b)
                    return fail(s, "refused token " + std::to_string(id) + " answered " +
                                       std::to_string(a) + " against " + std::to_string(b));
            }
        }
        if (s.back > 0 && rng_() % 64 == 0) return rollback(s);
        if (depth == 0 && rng_() % 128 == 0) return fork(s, left);
        const uint32_t id = choose(count);
        const int a = gm_token_accept(s.small.get(), id);
        const int b = gm_token_accept(s.twin.get(), id);
        if (b != 1) return fail(s, "the twin refused a token of its mask");
        if (a != 1) {
            if (a == -1 && gm_token_status(s.small.get()) == GM_DEAD_CACHE) return limit(s);
            return fail(s, "token " + std::to_string(id) + " of the mask answered " +
                               std::to_string(a));
        }
        st_.accepts++;
        --*left;
        if (--stretch_ == 0) {
            long_strings_ = !long_strings_;
            stretch_ = 20 + static_cast<uint32_t>(rng_() % (long_strings_ ? 200 : 600));
        }
        s.back = std::min<size_t>(s.back + 1, o_.rollback_tokens);
        if (is_eos(id)) {
            if (!gm_token_finished(s.small.get())) return fail(s, "end of text did not finish");
            st_.documents++;
            st_.max_text = std::max(st_.max_text, s.text.size());
            gm_token_matcher_reset(s.small.get());
            gm_token_matcher_reset(s.twin.get());
            s.text.clear();
            s.lens.clear();
            s.back = 0;
            return true;
        }
        size_t n;
        const char *bytes = gm_vocab_token_bytes(v_, id, &n);
        s.text.append(bytes, n);
        s.lens.push_back(static_cast<uint32_t>(n));
        st_.max_text = std::max(st_.max_text, s.text.size());
        return true;
    }

    bool rollback(Side &s) {
        const size_t k = 1 + rng_() % s.back;
        const int a = gm_token_rollback(s.small.get(), k);
        const int b = gm_token_rollback(s.twin.get(), k);
        st_.rollbacks++;
        if (a != 0 || b != 0)
            return fail(s, "rollback of " + std::to_string(k) + " tokens answered " +
                               std::to_string(a) + " and " + std::to_string(b));
        for (size_t i = 0; i < k; i++) {
            s.text.resize(s.text.size() - s.lens.back());
            s.lens.pop_back();
        }
        s.back -= k;
        // One more than it may undo is refused by both, and changes neither.
        if (gm_token_rollback(s.small.get(), s.back + 1) != -1 ||
            gm_token_rollback(s.twin.get(), s.back + 1) != -1)
            return fail(s, "a rollback past the token history was taken");
        return true;
    }

    // Fork both and walk the forks a while in the same families (their walks flush the caches
    // the origins live in); then go on with the origins or, as often, with the forks.
    bool fork(Side &s, uint32_t *left) {
        Side f;
        f.small.reset(gm_token_matcher_fork(s.small.get()));
        f.twin.reset(gm_token_matcher_fork(s.twin.get()));
        if (!f.small || !f.twin) return fail(s, "fork failed");
        f.text = s.text;
        f.lens = s.lens;
        f.back = s.back;
        st_.forks++;
        const uint32_t n = 4 + static_cast<uint32_t>(rng_() % 28);
        for (uint32_t i = 0; i<n && * left> 0; i++)
            if (!step(f, left, 1)) return false;
        if (rng_() % 2) std::swap(s, f);
        return true;
    }

    const gm_token_index *ix_;
    const gm_token_index *twin_;
    const gm_vocab *v_;
    const options &o_;
    stats &st_;
    std::mt19937_64 rng_;
    std::uniform_real_distribution<double> uniform_{0.0, 1.0};
    size_t nw_;
    std::vector<uint32_t> want_, got_, eos_;
    std::string fault_;
    bool stopped_ = false;
    bool long_strings_ = false; // the stretch the walk is in (see score)
    uint32_t stretch_ = 300;    // tokens left in it
};

} // namespace

std::string walk(const gm_token_index *ix, const gm_vocab *v, const options &o, stats *st) {
    // The twin walks over an index of its own, with huge walk caches, so that no mask the
    // matcher under test found reaches it through the index's store.
    gm_token_index_options io;
    gm_token_index_options_init(&io);
    io.walk_cache_bytes = o.twin_cache_bytes;
    gm_error e{};
    gm_token_index *twin = gm_token_index_new(ix->program, v, &io, &e);
    if (!twin) return std::string("twin index: ") + e.message;
    stats local;
    std::string fault;
    {
        Walker w(ix, twin, v, o, st ? *st : local);
        fault = w.run();
    }
    gm_token_index_free(twin);
    return fault;
}

} // namespace token_shadow
