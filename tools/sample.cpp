// grammask sample: random documents from a grammar, by derivation; see sample.h.
#include "tools/sample.h"

#include <cstdio>

namespace {

constexpr uint32_t kUnreached = UINT32_MAX;

bool in_set(const uint8_t set[32], int b) {
    return (set[b >> 3] >> (b & 7)) & 1;
}

} // namespace

// Least heights by fixpoint: a byte set has height 0, an alternative one more
// than its highest element, a rule its least alternative.
sampler::sampler(const gr_grammar &g) : g_(g), height_(size_t(g.nrules), kUnreached) {
    alt_h_.resize(size_t(g.nrules));
    for (int r = 0; r < g.nrules; r++)
        alt_h_[size_t(r)].assign(size_t(g.rules[r].nalts), kUnreached);
    for (bool changed = true; changed;) {
        changed = false;
        for (int r = 0; r < g.nrules; r++) {
            const gr_rule &rule = g.rules[r];
            for (int a = 0; a < rule.nalts; a++) {
                uint32_t h = 0;
                for (int e = 0; e < rule.alts[a].nelems && h != kUnreached; e++) {
                    const gr_elem &el = rule.alts[a].elems[e];
                    if (el.kind == GR_ELEM_RULE) {
                        uint32_t eh = height_[size_t(el.rule)];
                        h = eh == kUnreached ? kUnreached : std::max(h, eh);
                    } else {
                        bool empty = true;
                        for (int i = 0; i < 32; i++) empty = empty && el.set[i] == 0;
                        if (empty) h = kUnreached;
                    }
                }
                if (h != kUnreached) h++;
                if (h < alt_h_[size_t(r)][size_t(a)]) alt_h_[size_t(r)][size_t(a)] = h;
                if (h < height_[size_t(r)]) {
                    height_[size_t(r)] = h;
                    changed = true;
                }
            }
        }
    }
}

bool sampler::productive() const {
    return height_[size_t(g_.root_rule)] != kUnreached;
}

std::string sampler::draw(std::mt19937_64 &rng, size_t soft_limit) const {
    std::string out;
    // pending elements, last first; a frame is (rule, alternative, next element)
    struct frame {
        int rule, alt, pos;
    };
    std::vector<frame> stack;
    auto pick = [&](int r) {
        const std::vector<uint32_t> &hs = alt_h_[size_t(r)];
        int best = -1;
        if (out.size() < soft_limit && stack.size() < 200 &&
            std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
            // any productive alternative (half the time: the other half heads
            // for the end, which keeps repetitions and whitespace short)
            int n = 0;
            for (size_t a = 0; a < hs.size(); a++)
                if (hs[a] != kUnreached && std::uniform_int_distribution<int>(0, n++)(rng) == 0)
                    best = int(a);
            return best;
        }
        // the alternative that ends soonest (least height: each step down ends)
        int n = 0;
        for (size_t a = 0; a < hs.size(); a++) {
            if (hs[a] == kUnreached) continue;
            if (best < 0 || hs[a] < hs[size_t(best)]) {
                best = int(a);
                n = 1;
            } else if (hs[a] == hs[size_t(best)] &&
                       std::uniform_int_distribution<int>(0, n++)(rng) == 0) {
                best = int(a);
            }
        }
        return best;
    };
    stack.push_back({g_.root_rule, pick(g_.root_rule), 0});
    while (!stack.empty()) {
        frame &f = stack.back();
        const gr_alt &alt = g_.rules[f.rule].alts[f.alt];
        if (f.pos == alt.nelems) {
            stack.pop_back();
            continue;
        }
        const gr_elem &el = alt.elems[f.pos++];
        if (el.kind == GR_ELEM_RULE) {
            stack.push_back({el.rule, pick(el.rule), 0});
            continue;
        }
        int n = 0, chosen = -1;
        for (int b = 0; b < 256; b++)
            if (in_set(el.set, b) && std::uniform_int_distribution<int>(0, n++)(rng) == 0)
                chosen = b;
        out += char(chosen);
    }
    return out;
}

int run_sample(const gr_grammar &g, long n, uint64_t seed, bool json) {
    sampler s(g);
    if (!s.productive()) {
        std::fputs("grammask: the grammar admits no text\n", stderr);
        return 1;
    }
    std::mt19937_64 rng(seed);
    for (long i = 0; i < n; i++) {
        std::string text = s.draw(rng);
        if (json) // JSON text has raw line breaks only as whitespace
            for (char &c : text)
                if (c == '\n' || c == '\r') c = ' ';
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
