// The sampler: random documents from a grammar, by a walk of the engine (see sample.h).
#include "tools/sample.h"

#include <vector>

// Owns one matcher and restarts it for each text, feeding every randomly chosen byte back so that
// the next mask follows from it.
sampler::sampler(const gm_program *p) : m_(gm_matcher_new(p, nullptr, nullptr)) {}

sampler::~sampler() {
    gm_matcher_free(m_);
}

bool sampler::draw(std::mt19937_64 &rng, std::string &out, size_t soft_limit) {
    out.clear();
    gm_matcher_reset(m_);
    std::vector<char> tail(1 << 16);
    for (;;) {
        if (gm_status(m_) != GM_LIVE) return false;
        uint8_t mask[32];
        int can_end = 0;
        const int n = gm_admissible(m_, mask, &can_end);
        if (out.size() >= soft_limit) {
            const long k = gm_shortest_end(m_, tail.data(), tail.size());
            if (k < 0) return false;
            out.append(tail.data(), size_t(k));
            return true;
        }
        // Where ending is allowed, the walk stops with a chance of one in eight.
        if (n == 0 || (can_end && std::uniform_int_distribution<int>(0, 7)(rng) == 0))
            return can_end;
        // Finds the set bit numbered pick: with a, c and f admissible, pick 1 passes a and stops
        // at c.
        int pick = std::uniform_int_distribution<int>(0, n - 1)(rng), b = 0;
        for (;; b++)
            if ((mask[b >> 3] >> (b & 7)) & 1 && pick-- == 0) break;
        if (gm_accept(m_, uint8_t(b)) != 1) return false;
        out += char(b);
    }
}
