// The recogniser step by step against a plain reference that expands exactly as the algorithm is
// written, with whole-stack copies and no shortcut: over random grammars, after every call, the
// result, the live flag, every stack in order, the admissible bytes and the forced run must be
// the same. This pins down what the fast paths of the real matcher may not change: stack order,
// duplicates, where each limit is reached, and a state left untouched on 0 and -1.
#include "base/limits_internal.h"
#include "grammar/grammar.h"
#include "testing/invariants.h"
#include "testing/plain_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace {

bool has_byte(const uint8_t set[32], uint8_t b) {
    return (set[b / 8] >> (b % 8)) & 1;
}

// The plain walk of plain_matcher.h with no bound on its work, and the queries answered from its
// stacks the same plain way.
class Reference {
  public:
    explicit Reference(const gr_grammar &g) : g_(g), s_(std::make_unique<gr_state>()) {}
    Reference(const Reference &other)
        : g_(other.g_), s_(std::make_unique<gr_state>(*other.s_)),
          beyond_plain_(other.beyond_plain_) {}
    Reference &operator=(const Reference &) = delete;

    void init() {
        long pushes = 0;
        const plain_result r = plain_init(s_.get(), &g_, PLAIN_MAX_WORK, &pushes);
        note(r, pushes);
    }

    int accept(uint8_t byte) {
        int rc = 0;
        long pushes = 0;
        const plain_result r = plain_accept(s_.get(), byte, &rc, PLAIN_MAX_WORK, &pushes);
        note(r, pushes);
        return rc;
    }

    int admissible(uint8_t mask[32], int *can_end) const {
        std::memset(mask, 0, 32);
        *can_end = 0;
        int n = 0;
        for (int k = 0; k < s_->nstacks; ++k) {
            const gr_stack &st = s_->stacks[k];
            if (st.depth == 0) {
                *can_end = 1;
                continue;
            }
            for (int i = 0; i < 32; ++i) mask[i] |= top_set(st)[i];
        }
        for (int b = 0; b < 256; ++b) n += has_byte(mask, uint8_t(b));
        return n;
    }

    std::string forced(int cap) const {
        std::string out;
        if (!live() || s_->nstacks == 0) return out;
        Reference ahead = *this;
        while (int(out.size()) < cap) {
            uint8_t mask[32];
            int can_end;
            if (ahead.admissible(mask, &can_end) != 1 || can_end) break;
            int b = 0;
            while (!has_byte(mask, uint8_t(b))) ++b;
            const int rc = ahead.accept(uint8_t(b));
            if (ahead.beyond_plain()) {
                beyond_plain_ = true;
                break;
            }
            if (rc != 1) break;
            out += char(b);
        }
        return out;
    }

    bool live() const { return s_->live != 0; }
    // Whether the plain walk gave up: its state then means nothing, and the comparison stops.
    bool beyond_plain() const { return beyond_plain_; }
    // Whether the last call had an expansion long enough for the real matcher's memory of
    // repeats, which must change nothing a caller sees.
    bool in_memo_region() const { return in_memo_region_; }
    const gr_state &state() const { return *s_; }

  private:
    const uint8_t *top_set(const gr_stack &st) const {
        const gr_frame &top = st.frames[st.depth - 1];
        return g_.rules[top.rule].alts[top.alt].elems[top.pos].set;
    }

    // Within PLAIN_MAX_WORK pushes the real matcher, which never pushes more, is within its own
    // bound too, so the two must agree exactly.
    void note(plain_result r, long pushes) {
        if (r == plain_result::gave_up) beyond_plain_ = true;
        in_memo_region_ = pushes >= GR_MEMO_AFTER;
    }

    const gr_grammar &g_;
    std::unique_ptr<gr_state> s_;
    mutable bool beyond_plain_ = false; // also when a look-ahead of forced gave up
    bool in_memo_region_ = false;
};

// Random grammars over the bytes a to d: literals, classes, references to any rule (left and
// right recursion included), groups, the three operators and empty alternatives. Ambiguous ones
// also have empty literals and many more operators, so that an expansion meets the same
// configuration along many paths and runs into the real matcher's memory of repeats.
class GrammarGen {
  public:
    GrammarGen(unsigned seed, bool ambiguous) : rng_(seed), ambiguous_(ambiguous) {}

    std::string grammar() {
        nrules_ = 1 + pick(5);
        std::string text;
        for (int r = 0; r < nrules_; ++r) text += name(r) + " ::= " + body(0) + "\n";
        return text;
    }

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    static std::string name(int r) { return r == 0 ? "root" : "r" + std::to_string(r); }

    std::string body(int nesting) {
        std::string out;
        for (int a = 1 + pick(3); a > 0; --a) {
            if (!out.empty()) out += " | ";
            // Each run of two- and three-way empty groups multiplies the paths to the same stacks;
            // one that may also refer to a rule lets those paths recurse towards the limits.
            if (ambiguous_ && nesting == 0) {
                for (int i = pick(10); i > 0; --i) {
                    switch (pick(6)) {
                    case 0: out += "( \"\" | " + name(pick(nrules_)) + " ) "; break;
                    case 1:
                    case 2: out += "( \"\" | \"\" | \"\" ) "; break;
                    default: out += "( \"\" | \"\" ) "; break;
                    }
                }
            }
            for (int i = pick(nesting == 0 ? 5 : 3); i > 0; --i) out += item(nesting) + " ";
        }
        return out;
    }

    std::string item(int nesting) {
        static const char *const kClasses[] = {"[ab]", "[bc]", "[a-c]", "[^a]", "[d]"};
        std::string out;
        switch (pick(nesting < 2 ? 4 : 3)) {
        case 0:
            out = ambiguous_ && pick(2) == 0
                      ? "\"\""
                      : "\"" + std::string(1 + pick(2), char('a' + pick(3))) + "\"";
            break;
        case 1: out = kClasses[pick(5)]; break;
        case 2: out = name(pick(nrules_)); break;
        default: out = "( " + body(nesting + 1) + ")"; break;
        }
        switch (pick(ambiguous_ ? 4 : 8)) {
        case 0: return out + "*";
        case 1: return out + "+";
        case 2: return out + "?";
        default: return out;
        }
    }

    std::mt19937 rng_;
    bool ambiguous_;
    int nrules_ = 1;
};

std::string mask_text(const uint8_t mask[32]) {
    return std::string(reinterpret_cast<const char *>(mask), 32);
}

struct Tally {
    long steps = 0, accepted = 0, refused = 0, died = 0, forced_bytes = 0, dead_at_start = 0;
    long memo_region = 0; // calls compared whose expansion reached the memo region
};

// Compare everything a caller can observe after one call.
void same_view(const gr_state &s, const Reference &ref, const std::string &where, Tally &tally) {
    ASSERT_EQ(s.live, ref.live() ? 1 : 0) << where;
    ASSERT_EQ(dump_stacks(s), dump_stacks(ref.state())) << where;
    uint8_t got[32], want[32];
    int got_end = -1, want_end = -2;
    ASSERT_EQ(gr_admissible(&s, got, &got_end), ref.admissible(want, &want_end)) << where;
    ASSERT_EQ(mask_text(got), mask_text(want)) << where;
    ASSERT_EQ(got_end, want_end) << where;
    for (int cap : {256, 2}) {
        char out[256];
        const int n = gr_forced(&s, out, cap);
        const std::string want = ref.forced(cap);
        if (ref.beyond_plain()) return;
        ASSERT_EQ(std::string(out, size_t(n)), want) << where << " cap " << cap;
        tally.forced_bytes += n;
    }
}

// Random walks from the start until no byte can follow: mostly admissible bytes, so repetitions
// grow until the frame limit, and sometimes any byte, so refusals are met too.
void walks(const gr_grammar &g, gr_state &s, const std::string &text, std::mt19937 &rng,
           Tally &tally) {
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (int w = 0; w < 4; ++w) {
        Reference ref(g);
        ref.init();
        gr_state_init(&s, &g);
        std::string walked;
        if (ref.beyond_plain()) return;
        same_view(s, ref, text + "after init", tally);
        if (::testing::Test::HasFatalFailure() || ref.beyond_plain()) return;
        tally.memo_region += ref.in_memo_region();
        if (!ref.live()) {
            ++tally.dead_at_start;
            return;
        }
        for (int step = 0; step < 80; ++step) {
            uint8_t mask[32];
            int can_end;
            if (ref.admissible(mask, &can_end) == 0) break;
            uint8_t b = uint8_t('a' + pick(4));
            if (pick(6) != 0)
                while (!has_byte(mask, b)) b = uint8_t('a' + pick(4));
            auto before = std::make_unique<gr_state>(s);
            const int want = ref.accept(b);
            if (ref.beyond_plain()) return;
            const int got = gr_accept(&s, b);
            walked += char(b);
            ++tally.steps;
            const bool memo_region = ref.in_memo_region();
            const std::string where = text + "after '" + walked + "'";
            ASSERT_EQ(got, want) << where;
            if (got != 1) {
                // The stacks stay as they were; only a failure clears the live flag.
                ASSERT_EQ(dump_stacks(s), dump_stacks(*before)) << where;
            }
            same_view(s, ref, where, tally);
            if (::testing::Test::HasFatalFailure() || ref.beyond_plain()) return;
            tally.memo_region += memo_region;
            if (got == 1) ++tally.accepted;
            if (got == 0) ++tally.refused;
            if (got == -1) {
                ++tally.died;
                ASSERT_EQ(gr_accept(&s, b), -1) << where;
                break;
            }
        }
    }
}

// Walks over `rounds` random grammars, stopping at the first disagreement.
Tally compare_rounds(GrammarGen gen, int rounds) {
    std::mt19937 rng(20261220);
    Tally tally;
    auto s = std::make_unique<gr_state>();
    for (int round = 0; round < rounds; ++round) {
        const std::string text = gen.grammar();
        auto g = std::make_unique<gr_grammar>();
        EXPECT_EQ(gr_parse(g.get(), text.c_str()), 0) << text << g->err;
        walks(*g, *s, text, rng, tally);
        gr_free(g.get());
        if (::testing::Test::HasFailure()) break;
    }
    return tally;
}

TEST(MatcherReference, EveryCallAgreesWithThePlainExpansion) {
    const Tally tally = compare_rounds(GrammarGen(6, false), 1000);
    // Each outcome must really have been met, many times over.
    EXPECT_GT(tally.accepted, 20000);
    EXPECT_GT(tally.refused, 1500);
    EXPECT_GT(tally.died, 400);
    EXPECT_GT(tally.dead_at_start, 250);
    EXPECT_GT(tally.forced_bytes, 40000);
    RecordProperty("steps", int(tally.steps));
    RecordProperty("died", int(tally.died));
}

// The same comparison where expansions run long enough for the real matcher to skip repeated
// configurations: skipping must change nothing a caller sees.
TEST(MatcherReference, AgreesThroughTheMemoryOfRepeats) {
    const Tally tally = compare_rounds(GrammarGen(11, true), 2000);
    EXPECT_GT(tally.memo_region, 600);
    EXPECT_GT(tally.accepted, 1000);
    RecordProperty("steps", int(tally.steps));
    RecordProperty("memo_region", int(tally.memo_region));
}

} // namespace
