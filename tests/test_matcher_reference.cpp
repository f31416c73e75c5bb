// The recogniser step by step against a plain reference that expands exactly as the algorithm is
// written, with whole-stack copies and no shortcut: over random grammars, after every call, the
// result, the live flag, every stack in order, the admissible bytes and the forced run must be
// the same. This pins down what the fast paths of the real matcher may not change: stack order,
// duplicates, where each limit is reached, and a state left untouched on 0 and -1.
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

// Pushes within one expansion above which the real matcher may start skipping repeated
// configurations; a case that gets there is left to the tests of that mend.
constexpr long kPlainPushes = 256;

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
        plain_init(s_.get(), &g_, kUnbounded, &pushes);
        note(pushes);
    }

    int accept(uint8_t byte) {
        int rc = 0;
        long pushes = 0;
        plain_accept(s_.get(), byte, &rc, kUnbounded, &pushes);
        note(pushes);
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
            if (ahead.accept(uint8_t(b)) != 1) break;
            out += char(b);
        }
        return out;
    }

    bool live() const { return s_->live != 0; }
    // Whether some expansion so far was long enough for the real matcher's memory of repeats.
    bool beyond_plain() const { return beyond_plain_; }
    const gr_state &state() const { return *s_; }

  private:
    // The call that first goes past kPlainPushes is still compared, so its walk must finish; the
    // small grammars here never take more than a few thousand pushes.
    static constexpr long kUnbounded = std::numeric_limits<long>::max();

    const uint8_t *top_set(const gr_stack &st) const {
        const gr_frame &top = st.frames[st.depth - 1];
        return g_.rules[top.rule].alts[top.alt].elems[top.pos].set;
    }

    void note(long pushes) {
        if (pushes >= kPlainPushes) beyond_plain_ = true;
    }

    const gr_grammar &g_;
    std::unique_ptr<gr_state> s_;
    bool beyond_plain_ = false;
};

// Random grammars over the bytes a to d: literals, classes, references to any rule (left and
// right recursion included), groups, the three operators and empty alternatives.
class GrammarGen {
  public:
    explicit GrammarGen(unsigned seed) : rng_(seed) {}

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
            for (int i = pick(nesting == 0 ? 5 : 3); i > 0; --i) out += item(nesting) + " ";
        }
        return out;
    }

    std::string item(int nesting) {
        static const char *const kClasses[] = {"[ab]", "[bc]", "[a-c]", "[^a]", "[d]"};
        std::string out;
        switch (pick(nesting < 2 ? 4 : 3)) {
        case 0: out = "\"" + std::string(1 + pick(2), char('a' + pick(3))) + "\""; break;
        case 1: out = kClasses[pick(5)]; break;
        case 2: out = name(pick(nrules_)); break;
        default: out = "( " + body(nesting + 1) + ")"; break;
        }
        switch (pick(8)) {
        case 0: return out + "*";
        case 1: return out + "+";
        case 2: return out + "?";
        default: return out;
        }
    }

    std::mt19937 rng_;
    int nrules_ = 1;
};

std::string mask_text(const uint8_t mask[32]) {
    return std::string(reinterpret_cast<const char *>(mask), 32);
}

struct Tally {
    long steps = 0, accepted = 0, refused = 0, died = 0, forced_bytes = 0, dead_at_start = 0;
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
        ASSERT_EQ(std::string(out, size_t(n)), ref.forced(cap)) << where << " cap " << cap;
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
        same_view(s, ref, text + "after init", tally);
        if (::testing::Test::HasFatalFailure() || ref.beyond_plain()) return;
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
            const int got = gr_accept(&s, b);
            walked += char(b);
            ++tally.steps;
            const std::string where = text + "after '" + walked + "'";
            ASSERT_EQ(got, want) << where;
            if (ref.beyond_plain()) return;
            if (got != 1) {
                // The stacks stay as they were; only a failure clears the live flag.
                ASSERT_EQ(dump_stacks(s), dump_stacks(*before)) << where;
            }
            same_view(s, ref, where, tally);
            if (::testing::Test::HasFatalFailure()) return;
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

TEST(MatcherReference, EveryCallAgreesWithThePlainExpansion) {
    GrammarGen gen(6);
    std::mt19937 rng(20261220);
    Tally tally;
    auto s = std::make_unique<gr_state>();
    for (int round = 0; round < 1000; ++round) {
        const std::string text = gen.grammar();
        auto g = std::make_unique<gr_grammar>();
        ASSERT_EQ(gr_parse(g.get(), text.c_str()), 0) << text << g->err;
        walks(*g, *s, text, rng, tally);
        gr_free(g.get());
        if (HasFatalFailure()) return;
    }
    // Each outcome must really have been met, many times over.
    EXPECT_GT(tally.accepted, 20000);
    EXPECT_GT(tally.refused, 1500);
    EXPECT_GT(tally.died, 400);
    EXPECT_GT(tally.dead_at_start, 250);
    EXPECT_GT(tally.forced_bytes, 40000);
    RecordProperty("steps", int(tally.steps));
    RecordProperty("died", int(tally.died));
}

} // namespace
