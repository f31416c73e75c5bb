// The recogniser against independent answers: a naive backtracking recogniser over random small
// grammars, and a plain expansion without shortcuts over grammars full of ambiguous empty items.
#include "grammar/grammar_internal.h"
#include "testing/invariants.h"
#include "testing/plain_matcher.h"
#include "testing/random_grammar.h"

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using ByteSet = std::bitset<256>;

bool has_byte(const uint8_t set[32], uint8_t b) {
    return (set[b / 8] >> (b % 8)) & 1;
}

ByteSet to_bits(const uint8_t set[32]) {
    ByteSet out;
    for (int b = 0; b < 256; ++b) out[b] = has_byte(set, uint8_t(b));
    return out;
}

struct Compiled {
    std::unique_ptr<gr_grammar> g = std::make_unique<gr_grammar>();
    bool ok;
    explicit Compiled(const std::string &text) : ok(gr_parse(g.get(), text.c_str()) == 0) {}
    ~Compiled() { gr_free(g.get()); }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
};

// Whether some rule can reach itself without a byte in between, which the naive recogniser
// below cannot follow (and the matcher fails on).
bool left_recursive(const gr_grammar &g) {
    std::vector<bool> nullable(g.nrules, false);
    for (bool changed = true; changed;) {
        changed = false;
        for (int r = 0; r < g.nrules; ++r) {
            if (nullable[r]) continue;
            for (int a = 0; a < g.rules[r].nalts && !nullable[r]; ++a) {
                const gr_alt &alt = g.rules[r].alts[a];
                bool all = true;
                for (int k = 0; k < alt.nelems && all; ++k)
                    all = alt.elems[k].kind == GR_ELEM_RULE && nullable[alt.elems[k].rule];
                if (all) nullable[r] = changed = true;
            }
        }
    }
    // reach[r][q]: q can be entered from r before any byte.
    std::vector<std::bitset<GR_MAX_RULES>> reach(g.nrules);
    for (int r = 0; r < g.nrules; ++r)
        for (int a = 0; a < g.rules[r].nalts; ++a) {
            const gr_alt &alt = g.rules[r].alts[a];
            for (int k = 0; k < alt.nelems && alt.elems[k].kind == GR_ELEM_RULE; ++k) {
                reach[r][alt.elems[k].rule] = true;
                if (!nullable[alt.elems[k].rule]) break;
            }
        }
    for (int m = 0; m < g.nrules; ++m)
        for (int r = 0; r < g.nrules; ++r)
            if (reach[r][m]) reach[r] |= reach[m];
    for (int r = 0; r < g.nrules; ++r)
        if (reach[r][r]) return true;
    return false;
}

// Backtracking recogniser over the compiled rules for one input w: which ends a rule can reach
// from a position, and which bytes can come right after all of w.
class Naive {
  public:
    Naive(const gr_grammar &g, std::string w)
        : g_(g), w_(std::move(w)), n_(int(w_.size())), ends_memo_(slots(), -1), next_memo_(slots()),
          next_done_(slots(), false) {}

    bool matches() { return ends(g_.root_rule, 0) >> n_ & 1; }
    ByteSet next() { return next_rule(g_.root_rule, 0); }

  private:
    // Bit j: the rule matches w[i, j).
    uint32_t ends(int rule, int i) {
        const size_t key = slot(rule, i);
        if (ends_memo_[key] >= 0) return uint32_t(ends_memo_[key]);
        uint32_t out = 0;
        for (int a = 0; a < g_.rules[rule].nalts; ++a) {
            uint32_t at = 1u << i;
            const gr_alt &alt = g_.rules[rule].alts[a];
            for (int k = 0; k < alt.nelems; ++k) at = step(alt.elems[k], at);
            out |= at;
        }
        ends_memo_[key] = out;
        return out;
    }

    uint32_t step(const gr_elem &e, uint32_t at) {
        uint32_t out = 0;
        for (int j = 0; j <= n_; ++j) {
            if (!(at >> j & 1)) continue;
            if (e.kind == GR_ELEM_RULE)
                out |= ends(e.rule, j);
            else if (j < n_ && has_byte(e.set, static_cast<uint8_t>(w_[j])))
                out |= 1u << (j + 1);
        }
        return out;
    }

    // Bytes the rule can take right after matching w[i, n).
    ByteSet next_rule(int rule, int i) {
        const size_t key = slot(rule, i);
        if (next_done_[key]) return next_memo_[key];
        ByteSet out;
        for (int a = 0; a < g_.rules[rule].nalts; ++a) {
            uint32_t at = 1u << i;
            const gr_alt &alt = g_.rules[rule].alts[a];
            for (int k = 0; k < alt.nelems; ++k) {
                const gr_elem &e = alt.elems[k];
                for (int j = 0; j <= n_; ++j) {
                    if (!(at >> j & 1)) continue;
                    if (e.kind == GR_ELEM_RULE)
                        out |= next_rule(e.rule, j);
                    else if (j == n_)
                        out |= to_bits(e.set);
                }
                at = step(e, at);
            }
        }
        next_done_[key] = true;
        return next_memo_[key] = out;
    }

    size_t slots() const { return size_t(g_.nrules) * (n_ + 1); }
    size_t slot(int rule, int i) const { return size_t(rule) * (n_ + 1) + i; }

    const gr_grammar &g_;
    std::string w_;
    int n_;
    std::vector<int64_t> ends_memo_; // -1 until known
    std::vector<ByteSet> next_memo_;
    std::vector<bool> next_done_;
};

// Only the stacks and frames in use: a whole state is large, and the walk copies one per step.
void copy_state(gr_state &dst, const gr_state &src) {
    dst.grammar = src.grammar;
    dst.live = src.live;
    dst.nstacks = src.nstacks;
    for (int i = 0; i < src.nstacks; ++i) gr__stack_copy(&dst.stacks[i], &src.stacks[i]);
}

struct OracleTally {
    long compared = 0; // prefixes whose stacks were checked against the naive recogniser
    long died = 0;     // steps on which the matcher reached a limit
};

// Walk every string over a, b and c up to length 5 from state s (whose text so far is w), and
// check the admissible bytes, the end flag and each step against the naive recogniser.
void walk(const gr_grammar &g, const gr_state &s, const std::string &w, OracleTally &tally) {
    ASSERT_EQ(state_faults(s), "") << w;
    Naive naive(g, w);
    const ByteSet next = naive.next();
    uint8_t mask[32];
    int can_end = -1;
    const int count = gr_admissible(&s, mask, &can_end);
    ASSERT_EQ(to_bits(mask), next) << "after '" << w << "'";
    ASSERT_EQ(count, int(next.count()));
    ASSERT_EQ(can_end, naive.matches()) << "after '" << w << "'";
    ++tally.compared;
    if (w.size() == 5) return;
    auto after = std::make_unique<gr_state>();
    for (char c : {'a', 'b', 'c'}) {
        copy_state(*after, s);
        const int r = gr_accept(after.get(), static_cast<uint8_t>(c));
        if (r == -1) {
            ++tally.died;
            continue;
        }
        ASSERT_EQ(r, next[static_cast<uint8_t>(c)] ? 1 : 0) << "'" << w << "' + " << c;
        if (r == 1) walk(g, *after, w + c, tally);
    }
}

TEST(MatcherOracle, AgreesWithNaiveRecogniserOnRandomGrammars) {
    random_grammar gen(20261220, 4);
    OracleTally tally;
    int grammars = 0, dead_at_start = 0;
    auto s = std::make_unique<gr_state>();
    while (grammars < 1000) {
        const std::string text = gen.grammar();
        Compiled c(text);
        ASSERT_TRUE(c.ok) << text << c.g->err;
        if (left_recursive(*c.g)) continue;
        ++grammars;
        gr_state_init(s.get(), c.g.get());
        if (!s->live) {
            ++dead_at_start;
            continue;
        }
        walk(*c.g, *s, "", tally);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "grammar:\n" << text;
            return;
        }
    }
    // Most of the work must really have been compared, not skipped at a limit.
    EXPECT_GT(tally.compared, 25000);
    EXPECT_LT(tally.died + dead_at_start, tally.compared / 10);
    RecordProperty("compared", int(tally.compared));
    RecordProperty("died", int(tally.died));
    RecordProperty("dead_at_start", dead_at_start);
}

// Items that can match the empty string in more than one way, at different nesting costs.
const char *const kAmbiguous[] = {
    "( \"\" | \"\" )",
    "e",
    "( [a]* | [b]* )",
    "( [a]* | \"\" )",
    "( ( \"\" | \"a\" ) | \"\" )",
    "\"a\"?",
    "( e | f )",
    "[b]*",
    "( \"b\" | \"\" | ( \"\" ) )",
    "( f f | e )",
    "g",
    "( g | e )",
    "( ( ( e ) ) | ( f ) )",
};

// Skipping repeated configurations must change no result: not the stacks, their order, nor
// where a limit is reached, also when a configuration is met again at a deeper level.
TEST(MatcherOracle, SkippingRepeatsMatchesThePlainExpansion) {
    std::mt19937 rng(7);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Pushes one plain expansion may make before its case is skipped: past the library's work
    // limit, which it stays within only by skipping.
    constexpr long kPlainCap = 150000;
    int beyond_work_limit = 0, limited = 0, compared = 0;
    auto s = std::make_unique<gr_state>();
    auto plain = std::make_unique<gr_state>();
    for (int round = 0; round < 200; ++round) {
        std::string text = "root ::=";
        for (int n = 10 + pick(12); n > 0; --n) text += std::string(" ") + kAmbiguous[pick(13)];
        text += " \"z\" | \"a\" root\ne ::= \"\" | \"\"\nf ::= ( \"\" )\ng ::= ( ( ( ( ( ( ( \"\" "
                ") ) ) ) ) ) )\n";
        Compiled c(text);
        ASSERT_TRUE(c.ok) << text << c.g->err;
        long pushes = 0;
        if (plain_init(plain.get(), c.g.get(), kPlainCap, &pushes) == plain_result::gave_up)
            continue;
        const int live = plain->live;
        ++compared;
        // Without skipping, these would have stopped at the work limit.
        if (pushes > GR_MAX_WORK) ++beyond_work_limit;
        if (!live) ++limited;
        gr_state_init(s.get(), c.g.get());
        ASSERT_EQ(s->live, live) << text;
        if (!live) continue;
        ASSERT_EQ(dump_stacks(*s), dump_stacks(*plain)) << text;
        for (char b : std::string("aabz")) {
            int want = 0;
            if (plain_accept(plain.get(), static_cast<uint8_t>(b), &want, kPlainCap) ==
                plain_result::gave_up)
                break;
            ASSERT_EQ(gr_accept(s.get(), static_cast<uint8_t>(b)), want) << text << b;
            if (want == -1) ++limited;
            if (want != 1) break;
            ASSERT_EQ(dump_stacks(*s), dump_stacks(*plain)) << text << b;
        }
    }
    EXPECT_GT(beyond_work_limit, 10);
    EXPECT_GT(limited, 20);
    EXPECT_GT(compared - limited, 50);
}

} // namespace
