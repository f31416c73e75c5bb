// The byte matcher's shadow walk: a small cache against a huge one, step by step, with rollbacks
// and forks across the flushes, and the twin against the chart recogniser where asked.
#include "testing/engine_shadow.h"
#include "testing/earley.h"
#include "testing/engine_check.h"
#include "engine/program_internal.h"

#include <bitset>
#include <memory>
#include <string>
#include <utility>

namespace {

struct Free {
    void operator()(gm_matcher *m) const { gm_matcher_free(m); }
};
using Matcher = std::unique_ptr<gm_matcher, Free>;

std::bitset<256> bits(const uint8_t mask[32]) {
    std::bitset<256> s;
    for (int b = 0; b < 256; ++b) s[b] = (mask[b >> 3] >> (b & 7)) & 1;
    return s;
}

struct Pair {
    Matcher small, twin;
    std::string text;
};

class Walk {
  public:
    Walk(const gm_program *p, const engine_shadow_options &o, engine_shadow_stats &st)
        : p_(p), o_(o), st_(st) {}

    std::string run(const uint8_t *c, size_t n) {
        Pair a{Matcher(gm_matcher_new(p_, o_.small, nullptr)),
               Matcher(gm_matcher_new(p_, o_.twin, nullptr)),
               {}};
        if (!a.small || !a.twin) return "matcher creation failed";
        if (gm_status(a.twin.get()) != GM_LIVE) return ""; // a start at a limit: nothing to walk
        if (gm_status(a.small.get()) != GM_LIVE) {
            if (gm_status(a.small.get()) != GM_DEAD_CACHE) return "start dead at another limit";
            st_.limits++;
            return "";
        }
        if (o_.chart) chart_ = std::make_unique<earley>(*o_.chart);
        Pair bystander; // a fork left standing while the walk goes on, checked at the end
        size_t i = 0;
        while (i < n && fault_.empty()) {
            const uint8_t op = c[i++];
            if (op >= 0xf8 && i < n) { // roll back 1 to 8 bytes
                rollback(a, 1 + (op & 7));
            } else if (op >= 0xf4 && i < n) { // fork; walk the fork; keep one of the two
                Pair f{Matcher(gm_matcher_fork(a.small.get())),
                       Matcher(gm_matcher_fork(a.twin.get())), a.text};
                if (!f.small || !f.twin) return "fork failed";
                st_.forks++;
                for (size_t k = 0; k < 16 && i < n && fault_.empty(); k++) step(f, c[i++], false);
                if (op & 1) std::swap(a, f);
                if ((op & 2) && !bystander.small) bystander = std::move(f);
                rechart(a);
            } else {
                step(a, op, true);
            }
            st_.flushes = std::max(st_.flushes, gm__cache_epoch(a.small.get()));
        }
        if (fault_.empty() && bystander.small) same(bystander);
        return fault_;
    }

  private:
    bool fail(const Pair &s, const std::string &what) {
        if (fault_.empty()) {
            const size_t tail = s.text.size() > 120 ? s.text.size() - 120 : 0;
            fault_ = what + " after " + std::to_string(s.text.size()) + " bytes ending '" +
                     s.text.substr(tail) + "'";
        }
        return false;
    }

    // The two at one position: the same stacks, bytes, can-end and forced run.
    bool same(Pair &s) {
        if (engine_dump(s.small.get()) != engine_dump(s.twin.get()))
            return fail(s, "stacks differ");
        uint8_t ma[32], mb[32];
        int ea = -1, eb = -1;
        const int na = gm_admissible(s.small.get(), ma, &ea);
        const int nb = gm_admissible(s.twin.get(), mb, &eb);
        if (na != nb || bits(ma) != bits(mb) || ea != eb) return fail(s, "admissible differs");
        char fa[256], fb[256];
        const size_t ka = gm_forced(s.small.get(), fa, sizeof fa);
        const size_t kb = gm_forced(s.twin.get(), fb, sizeof fb);
        if (gm_status(s.twin.get()) != GM_LIVE) return fail(s, "the twin died in a forced run");
        if (gm_status(s.small.get()) != GM_LIVE) {
            // Cut short by the cache: what it found is the twin's run so far, and it says so.
            if (ka > kb || std::string(fa, ka) != std::string(fb, ka))
                return fail(s, "forced bytes before the cache limit differ");
            return revive(s, "a forced run");
        }
        if (std::string(fa, ka) != std::string(fb, kb)) return fail(s, "forced bytes differ");
        return true;
    }

    // The matcher under test reported the cache limit: it must be that one, and it revives
    // where it stood.
    bool revive(Pair &s, const char *where) {
        if (gm_status(s.small.get()) != GM_DEAD_CACHE)
            return fail(s, std::string(where) + " killed the matcher at another limit");
        st_.limits++;
        if (gm_rollback(s.small.get(), 0) != 0) return fail(s, "revival failed");
        if (engine_dump(s.small.get()) != engine_dump(s.twin.get()))
            return fail(s, "revived at another position");
        return true;
    }

    // The chart again from the start of s's text, after the walk went back or changed sides.
    void rechart(const Pair &s) {
        if (!o_.chart) return;
        if (s.text.size() > o_.chart_max) {
            chart_.reset();
            return;
        }
        chart_ = std::make_unique<earley>(*o_.chart);
        for (char ch : s.text)
            if (!chart_->feed(static_cast<uint8_t>(ch))) {
                fail(s, "the chart refuses the text");
                return;
            }
    }

    void step(Pair &s, uint8_t choice, bool main) {
        if (!same(s)) return;
        uint8_t mask[32];
        const int count = gm_admissible(s.twin.get(), mask, nullptr);
        const std::bitset<256> set = bits(mask);
        charted(s, set, main);
        if (count == 0) { // the document is over: a new one
            gm_matcher_reset(s.small.get());
            gm_matcher_reset(s.twin.get());
            s.text.clear();
            if (main) rechart(s);
            return;
        }
        // Mostly an admissible byte, and of those mostly one that closes nothing, so that
        // documents grow long and deep; now and then any byte.
        std::bitset<256> open = set;
        for (char ch : std::string("}]\"")) open[static_cast<uint8_t>(ch)] = false;
        const std::bitset<256> &from = open.any() && choice % 4 != 0 ? open : set;
        uint8_t b = choice;
        if (choice < 224) {
            int k = choice % static_cast<int>(from.count());
            for (int v = 0; v < 256; ++v)
                if (from[v] && k-- == 0) {
                    b = static_cast<uint8_t>(v);
                    break;
                }
        }
        st_.steps++;
        const int rb = gm_accept(s.twin.get(), b);
        const int ra = gm_accept(s.small.get(), b);
        if (rb == -1) {
            // A limit the cache does not decide: both must reach it (the matcher under test may
            // find its cache full first, which is reported too), and both revive.
            if (ra == -1 && gm_status(s.small.get()) == GM_DEAD_CACHE) st_.limits++;
            if (ra != -1 || (gm_status(s.small.get()) != gm_status(s.twin.get()) &&
                             gm_status(s.small.get()) != GM_DEAD_CACHE))
                fail(s, "the twin reached the " +
                            std::string(gm_status_text(gm_status(s.twin.get()))) +
                            ", the matcher under test answered " + std::to_string(ra) + " (" +
                            gm_status_text(gm_status(s.small.get())) + ")");
            else if (gm_rollback(s.small.get(), 0) != 0 || gm_rollback(s.twin.get(), 0) != 0)
                fail(s, "revival failed");
            return;
        }
        if (ra == -1) {
            if (rb == 1 && gm_rollback(s.twin.get(), 1) != 0) {
                fail(s, "the twin's rollback failed");
                return;
            }
            revive(s, "a byte");
            return;
        }
        if (ra != rb) {
            fail(s, "byte " + std::to_string(b) + " answered " + std::to_string(ra) + " against " +
                        std::to_string(rb));
            return;
        }
        if (rb != 1) return;
        s.text += static_cast<char>(b);
        if (main && chart_ && s.text.size() <= o_.chart_max && !chart_->feed(b))
            fail(s, "the chart refused a byte the twin took");
    }

    void charted(const Pair &s, const std::bitset<256> &set, bool main) {
        if (!main || !chart_ || s.text.size() > o_.chart_max || !fault_.empty()) return;
        st_.charted++;
        if (chart_->admissible() != set) fail(s, "admissible set differs from the chart");
        if (chart_->can_end() != (gm_can_end(s.twin.get()) == 1))
            fail(s, "can-end differs from the chart");
    }

    // Both back k bytes, as far as the matcher under test says it can reach.
    void rollback(Pair &s, size_t k) {
        const size_t reach = gm_history_len(s.small.get());
        if (reach > gm_history_len(s.twin.get())) {
            fail(s, "the matcher under test claims more history than the twin");
            return;
        }
        if (k > reach) {
            if (gm_rollback(s.small.get(), k) != -1) fail(s, "a rollback past the history");
            return;
        }
        st_.rollbacks++;
        if (gm_rollback(s.small.get(), k) != 0 || gm_rollback(s.twin.get(), k) != 0) {
            fail(s, "a rollback within the history failed");
            return;
        }
        s.text.resize(s.text.size() - k);
        rechart(s);
        same(s);
    }

    const gm_program *p_;
    const engine_shadow_options &o_;
    engine_shadow_stats &st_;
    std::unique_ptr<earley> chart_;
    std::string fault_;
};

} // namespace

std::string engine_shadow(const gm_program *p, const uint8_t *choices, size_t n,
                          const engine_shadow_options &o, engine_shadow_stats *st) {
    engine_shadow_stats local;
    Walk w(p, o, st ? *st : local);
    return w.run(choices, n);
}
