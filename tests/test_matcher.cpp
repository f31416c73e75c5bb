// The recogniser: stacks after start and after each byte, its limits, the byte queries, and
// the guards against runaway expansion and 16-bit overflow.
#include "grammar/grammar_internal.h"
#include "testing/invariants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Matcher {
    std::unique_ptr<gr_grammar> g = std::make_unique<gr_grammar>();
    std::unique_ptr<gr_state> s = std::make_unique<gr_state>();
    explicit Matcher(const std::string &text) {
        parsed = gr_parse(g.get(), text.c_str()) == 0;
        if (parsed) gr_state_init(s.get(), g.get());
    }
    ~Matcher() { gr_free(g.get()); }
    Matcher(const Matcher &) = delete;
    Matcher &operator=(const Matcher &) = delete;
    bool parsed = false;
    gr_state &state() { return *s; }
};

std::string repeat(const std::string &piece, int n, const std::string &sep = " ") {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i > 0 ? sep : "") + piece;
    return out;
}

// A root rule of n alternatives, each a literal of one byte and no two alike.
std::string distinct_bytes(int n) {
    std::string out = "root ::=";
    for (int i = 0; i < n; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s \"\\x%02x\"", i > 0 ? " |" : "", i + 1);
        out += buf;
    }
    return out;
}

// root refers to r1, each rule to the next, and the last matches "x": one stack of n + 1 frames.
std::string chain(int n) {
    std::string out = "root ::= r1\n";
    for (int i = 1; i < n; ++i)
        out += "r" + std::to_string(i) + " ::= r" + std::to_string(i + 1) + "\n";
    return out + "r" + std::to_string(n) + " ::= \"x\"\n";
}

struct InitCase {
    std::string text;
    int live;
    int nstacks;
    const char *stacks; // all stacks, or null where only the count is checked
};

TEST(MatcherInit, StacksInOrderAndLimits) {
    const InitCase cases[] = {
        {"root ::= \"a\"*", 1, 2, "0.0.1 2.0.1 1.0.0 | -"},
        {"root ::= ( \"a\" | \"b\" ) \"c\" | \"d\" |", 1, 4,
         "0.0.1 1.0.0 | 0.0.1 1.1.0 | 0.1.0 | -"},
        {"root ::= \"a\" | \"a\"", 1, 2, "0.0.0 | 0.1.0"},
        {"root ::= | |", 1, 1, "-"},
        {"root ::= x x | x x ::= | ", 1, 1, "-"},
        {distinct_bytes(64), 1, 64, nullptr},
        {distinct_bytes(65), 0, 64, nullptr},
        {distinct_bytes(64) + " |", 0, 64, nullptr},
        {"root ::= " + repeat("\"a\"", 65, " | "), 0, 64, nullptr},
        // Each skipped optional item nests one more expansion: the 64th item's "a" needs a
        // 65th before the state is out of stacks.
        {"root ::= " + repeat("\"a\"?", 63) + " \"z\"", 1, 64, nullptr},
        {"root ::= " + repeat("\"a\"?", 64) + " \"z\"", 0, 63, nullptr},
        {"root ::= " + repeat("e", 64) + " \"z\"\ne ::=", 1, 1, "0.0.64"},
        {"root ::= " + repeat("e", 65) + " \"z\"\ne ::=", 0, 0, ""},
        {chain(63), 1, 1, nullptr},
        {chain(64), 0, 0, ""},
        {"root ::= a\na ::= a \"x\" | \"y\"", 0, 0, ""},
        {"root ::= a\na ::= \"y\" | a \"x\"", 0, 63, nullptr},
    };
    for (const InitCase &c : cases) {
        Matcher m(c.text);
        ASSERT_TRUE(m.parsed) << c.text << ": " << m.g->err;
        const gr_state &s = m.state();
        EXPECT_EQ(s.live, c.live) << c.text;
        EXPECT_EQ(s.nstacks, c.nstacks) << c.text;
        if (c.stacks) {
            EXPECT_EQ(dump_stacks(s), c.stacks) << c.text;
        }
        EXPECT_EQ(state_faults(s), "") << c.text;
    }
}

TEST(MatcherInit, CompleteStackComesLastAfterSixtyThreeBytes) {
    Matcher m(distinct_bytes(63) + " |");
    EXPECT_EQ(m.state().live, 1);
    ASSERT_EQ(m.state().nstacks, 64);
    EXPECT_EQ(m.state().stacks[63].depth, 0);
}

TEST(MatcherInit, StacksOfAFullFrameTableAndOfLeftRecursionPerLevel) {
    Matcher full(chain(63));
    EXPECT_EQ(full.state().stacks[0].depth, GR_MAX_FRAMES);
    // One stack waiting on "y" per level, each one frame deeper than the one before.
    Matcher left("root ::= a\na ::= \"y\" | a \"x\"");
    for (int i = 0; i < left.state().nstacks; ++i) EXPECT_EQ(left.state().stacks[i].depth, i + 2);
}

TEST(MatcherInit, StartsAfreshOverAnotherGrammar) {
    Matcher dead("root ::= a\na ::= a \"x\" | \"y\"");
    Matcher fine("root ::= \"q\"");
    gr_state &s = dead.state();
    gr_state_init(&s, fine.g.get());
    EXPECT_EQ(s.live, 1);
    EXPECT_EQ(s.grammar, fine.g.get());
    EXPECT_EQ(dump_stacks(s), "0.0.0");
}

struct WalkCase {
    std::string text;
    std::string bytes;
    std::vector<int> results;
    const char *stacks; // after the last byte
};

TEST(MatcherAccept, ResultsAndStacksAfterEachWalk) {
    const WalkCase cases[] = {
        {"root ::= \"ab\"", "bab?", {0, 1, 1, 0}, "-"},
        // The expansions after "a" are ordered by the old stack they grew from.
        {"root ::= \"a\" ( \"b\" | \"c\" ) | \"a\" \"d\"",
         "a",
         {1},
         "0.0.2 1.0.0 | 0.0.2 1.1.0 | 0.1.1"},
        // Both ways through x end in the same stack: the second is merged into the first.
        {"root ::= x \"c\"\nx ::= \"a\" | \"a\"", "ac", {1, 1}, "-"},
        {"root ::= x \"c\"\nx ::= \"a\" | \"a\"", "a", {1}, "0.0.1"},
        {"root ::= [\\xe9] \"\xc3\xa9\" [\\x80-\\xff]",
         "\xe9\xc3\xa9\x7f\xff",
         {1, 1, 1, 0, 1},
         "-"},
        {"root ::= [^a]", std::string("\0", 1), {1}, "-"},
        // Each old stack starts its expansion at nesting 0, so both may nest 64 deep.
        {"root ::= \"x\" " + repeat("e", 64) + " \"y\" | \"x\" " + repeat("e", 64) +
             " \"z\"\ne ::=",
         "x",
         {1},
         "0.0.65 | 0.1.65"},
        {"root ::= \"x\" " + repeat("e", 65) + " \"z\"\ne ::=", "xx", {-1, -1}, "0.0.0"},
        {"root ::= \"x\" ( " + repeat("\"a\"", 65, " | ") + " )", "x", {-1}, "0.0.0"},
        {"root ::= \"x\" | \"x\" " + chain(64).substr(9), "x", {-1}, "0.0.0 | 0.1.0"},
    };
    for (const WalkCase &c : cases) {
        Matcher m(c.text);
        ASSERT_TRUE(m.parsed) << c.text << ": " << m.g->err;
        gr_state &s = m.state();
        ASSERT_EQ(s.live, 1) << c.text;
        std::vector<int> got;
        for (char b : c.bytes) {
            const auto before = std::make_unique<gr_state>(s);
            const int r = gr_accept(&s, static_cast<uint8_t>(b));
            got.push_back(r);
            // A rejected or failing byte leaves the stacks exactly as they were.
            if (r != 1) {
                before->live = r == 0;
                EXPECT_TRUE(same_state(*before, s)) << c.text;
            }
            EXPECT_EQ(state_faults(s), "") << c.text;
        }
        EXPECT_EQ(got, c.results) << c.text;
        EXPECT_EQ(dump_stacks(s), c.stacks) << c.text;
    }
}

TEST(MatcherAccept, RepetitionKeepsAFramePerByteUntilTheSixtySecond) {
    Matcher m("root ::= \"a\"*");
    gr_state &s = m.state();
    uint8_t mask[32];
    int can_end = -1;
    for (int k = 1; k <= 61; ++k) {
        ASSERT_EQ(gr_accept(&s, 'a'), 1) << k;
        ASSERT_EQ(s.nstacks, 2);
        const gr_stack &st = s.stacks[0];
        ASSERT_EQ(st.depth, 3 + k);
        for (int f = 1; f <= k; ++f) {
            EXPECT_EQ(st.frames[f].rule, 2);
            EXPECT_EQ(st.frames[f].alt, 0);
            EXPECT_EQ(st.frames[f].pos, 2);
        }
        EXPECT_EQ(gr_admissible(&s, mask, &can_end), 1);
        EXPECT_EQ(mask['a' / 8], 1 << ('a' % 8));
        EXPECT_EQ(can_end, 1);
    }
    const auto before = std::make_unique<gr_state>(s);
    EXPECT_EQ(gr_accept(&s, 'a'), -1);
    EXPECT_EQ(s.live, 0);
    before->live = 0;
    EXPECT_TRUE(same_state(*before, s));
    // The dead state still answers for the text before the failing byte.
    EXPECT_EQ(gr_admissible(&s, mask, &can_end), 1);
    EXPECT_EQ(can_end, 1);
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(gr_forced(&s, out, 4), 0);
    EXPECT_EQ(std::string(out, 4), "####");
    EXPECT_EQ(gr_accept(&s, 'a'), -1);
    EXPECT_EQ(gr_accept(&s, 'b'), -1);
}

TEST(MatcherQueries, AdmissibleBytesAndEnd) {
    Matcher m("root ::= [a-c] \"x\" | [\\x80-\\xff] | \"b\" \"y\" |");
    uint8_t mask[32];
    int can_end = -1;
    EXPECT_EQ(gr_admissible(&m.state(), mask, &can_end), 131);
    EXPECT_EQ(can_end, 1);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ((mask[b / 8] >> (b % 8)) & 1, (b >= 'a' && b <= 'c') || b >= 0x80) << b;
    ASSERT_EQ(gr_accept(&m.state(), 'b'), 1);
    EXPECT_EQ(gr_admissible(&m.state(), mask, &can_end), 2);
    EXPECT_EQ(can_end, 0);
    ASSERT_EQ(gr_accept(&m.state(), 'y'), 1);
    EXPECT_EQ(gr_admissible(&m.state(), mask, &can_end), 0);
    EXPECT_EQ(can_end, 1);
}

struct ForcedCase {
    std::string text;
    std::string prefix;
    int cap;
    std::string forced;
};

TEST(MatcherQueries, ForcedRuns) {
    const std::string long_literal = repeat("abcdefghij", 30, "");
    const ForcedCase cases[] = {
        {"root ::= \"a\"*", "", 256, ""},
        {"root ::= \"ab\" |", "", 256, ""},
        {"root ::= \"ab\" |", "a", 256, "b"},
        {"root ::= \"hello\" \"!\"*", "", 256, "hello"},
        {"root ::= \"hello\" \"!\"*", "", 3, "hel"},
        {"root ::= \"" + long_literal + "\"", "", 256, long_literal.substr(0, 256)},
        {"root ::= \"\\x00\\xff\" [ab]", "", 256, std::string("\0\xff", 2)},
        {"root ::= r\nr ::= \"a\" r \"b\"", "", 256, std::string(62, 'a')},
        {"root ::= \"ab\" | \"ac\"", "", 256, "a"},
        {"root ::= \"ab\" []", "", 256, "ab"},
        {"root ::= \"ab\"", "", 0, ""},
        {"root ::= \"ab\"", "", -1, ""},
    };
    for (const ForcedCase &c : cases) {
        Matcher m(c.text);
        ASSERT_TRUE(m.parsed) << c.text << ": " << m.g->err;
        gr_state &s = m.state();
        for (char b : c.prefix) ASSERT_EQ(gr_accept(&s, static_cast<uint8_t>(b)), 1) << c.text;
        const auto before = std::make_unique<gr_state>(s);
        std::string out(300, '#');
        const int n = gr_forced(&s, out.data(), c.cap);
        EXPECT_EQ(out.substr(0, n), c.forced) << c.text;
        EXPECT_EQ(out.substr(n), std::string(300 - n, '#')) << c.text;
        EXPECT_TRUE(same_state(*before, s)) << c.text;
    }
}

TEST(MatcherQueries, ForcedOnADeadStateWritesNothing) {
    Matcher m("root ::= a\na ::= a \"x\" | \"y\"");
    char out[2] = {'#', '#'};
    EXPECT_EQ(gr_forced(&m.state(), out, 2), 0);
    EXPECT_EQ(std::string(out, 2), "##");
}

// `e ::= "" | ""` before each of 40 items gives 2^40 paths to the one stack waiting on "z".
TEST(MatcherRunaway, AmbiguousEmptyItemsExpandOnce) {
    Matcher m("root ::= " + repeat("e", 40) + " \"z\"\ne ::= \"\" | \"\"");
    EXPECT_EQ(m.state().live, 1);
    EXPECT_EQ(dump_stacks(m.state()), "0.0.40");
}

// Twenty groups of two repetitions that may both be empty: 2^20 paths, far more than the work
// limit, to 41 distinct stacks, and every byte expands the groups after it again.
TEST(MatcherRunaway, AmbiguousRepetitionsStayQuickOverAWholeWalk) {
    Matcher m("root ::= " + repeat("( [a-y]* | [0-9]* )", 20) + " \"z\"");
    gr_state &s = m.state();
    EXPECT_EQ(s.live, 1);
    EXPECT_EQ(s.nstacks, 41);
    EXPECT_EQ(state_faults(s), "");
    EXPECT_EQ(dump_stacks(s).substr(0, 28), "0.0.1 1.0.1 3.0.1 2.0.0 | 0.");
    uint8_t mask[32];
    int can_end = -1;
    EXPECT_EQ(gr_admissible(&s, mask, &can_end), 25 + 10 + 1);
    for (char b : std::string("a7bz")) {
        ASSERT_EQ(gr_accept(&s, static_cast<uint8_t>(b)), 1) << b;
        EXPECT_EQ(state_faults(s), "");
    }
    EXPECT_EQ(gr_admissible(&s, mask, &can_end), 0);
    EXPECT_EQ(can_end, 1);
}

// 2^40 paths through rules that all differ in their frames, so nothing can be skipped: the
// work limit ends the expansion after the first path's stack.
TEST(MatcherRunaway, DistinctPathsStopAtTheWorkLimit) {
    std::string text = "root ::= a1 \"z\"\n";
    for (int i = 1; i < 40; ++i)
        text += "a" + std::to_string(i) + " ::= a" + std::to_string(i + 1) + " | a" +
                std::to_string(i + 1) + "\n";
    Matcher m(text + "a40 ::=");
    EXPECT_EQ(m.state().live, 0);
    EXPECT_EQ(dump_stacks(m.state()), "0.0.1");
}

// Both ways through a reach b under frames that differ, so nothing is skipped: 2 + 2n pushes
// for b's n empty alternatives.
TEST(MatcherRunaway, WorkLimitAllowsExactlyItsPushes) {
    const std::string head = "root ::= a \"z\"\na ::= b | b\nb ::= ";
    static_assert(GR_MAX_WORK == 2 + 2 * 32767);
    Matcher at(head + repeat("", 32767, "|"));
    EXPECT_EQ(at.state().live, 1);
    EXPECT_EQ(dump_stacks(at.state()), "0.0.1");
    Matcher past(head + repeat("", 32768, "|"));
    EXPECT_EQ(past.state().live, 0);
    EXPECT_EQ(dump_stacks(past.state()), "0.0.1");
}

// A frame's alt and pos are 16-bit: where one would pass 32767 the expansion fails cleanly.
TEST(MatcherOverflow, LongLiteralFailsWherePositionWouldPass32767) {
    std::string literal;
    for (int i = 0; i < 40000; ++i) literal += static_cast<char>('a' + i % 26);
    Matcher m("root ::= \"" + literal + "\"");
    gr_state &s = m.state();
    for (int i = 0; i < 32767; ++i)
        ASSERT_EQ(gr_accept(&s, static_cast<uint8_t>(literal[i])), 1) << i;
    EXPECT_EQ(gr_accept(&s, static_cast<uint8_t>(literal[32767])), -1);
    EXPECT_EQ(dump_stacks(s), "0.0.32767");
    EXPECT_EQ(state_faults(s), "");
}

TEST(MatcherOverflow, ReferenceAtTheLastPositionFails) {
    Matcher m("root ::= \"" + std::string(32767, 'x') + "\" r\nr ::= \"y\"");
    gr_state &s = m.state();
    for (int i = 0; i < 32766; ++i) ASSERT_EQ(gr_accept(&s, 'x'), 1) << i;
    EXPECT_EQ(gr_accept(&s, 'x'), -1);
    EXPECT_EQ(dump_stacks(s), "0.0.32766");
}

TEST(MatcherOverflow, AlternativeIndexesPast32767Fail) {
    const struct {
        std::string text;
        int live;
    } cases[] = {
        {"root ::= x \"z\"\nx ::= " + repeat("", 32768, "|"), 1},
        {"root ::= x \"z\"\nx ::= " + repeat("", 32769, "|"), 0},
        {"root ::= " + repeat("", 32768, "|"), 1},
        {"root ::= " + repeat("", 32769, "|"), 0},
    };
    for (const auto &c : cases) {
        Matcher m(c.text);
        ASSERT_TRUE(m.parsed) << m.g->err;
        EXPECT_EQ(m.state().live, c.live) << c.text.substr(0, 20);
        EXPECT_EQ(m.state().nstacks, 1) << c.text.substr(0, 20);
    }
}

} // namespace
