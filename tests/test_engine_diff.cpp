// The engine against the fixed recogniser and the chart recogniser over random grammars and
// walks (testing/engine_check.h does the comparing), and over walks long enough to pass the
// fixed recogniser's limits.
#include "testing/engine_check.h"
#include "testing/random_grammar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(EngineDiff, AgreesWithFixedAndChartRecognisersOnRandomGrammars) {
    random_grammar gen(20261220, 5);
    // Limits low enough that the most ambiguous grammars die soon, and every other round a
    // cache so small that walks flush it.
    gm_matcher_options small, tiny;
    gm_matcher_options_init(&small);
    small.max_stacks = 256;
    small.work_bound = 4096;
    tiny = small;
    tiny.cache_bytes = 64 << 10;
    engine_check_options o;
    engine_check_stats st;
    for (int round = 0; round < 1500; ++round) {
        const std::string g = gen.grammar();
        const std::vector<uint8_t> c = gen.bytes(40);
        o.matcher = round % 2 ? &tiny : &small;
        const std::string fault = engine_check(g, c.data(), c.size(), o, &st);
        ASSERT_EQ(fault, "") << g;
    }
    // Most of the work was really compared.
    EXPECT_GT(st.fixed_steps, 5000);
    EXPECT_GT(st.earley_steps, 10000);
    EXPECT_LT(st.refused_compile, 700);
    RecordProperty("fixed_steps", int(st.fixed_steps));
    RecordProperty("beyond", int(st.beyond));
}

// Walks of a few hundred bytes over repetitions and nesting, so the fixed recogniser dies at
// its 64 frames and the chart recogniser is the reference beyond.
TEST(EngineDiff, AgreesWithTheChartBeyondTheFixedLimits) {
    const char *const grammars[] = {
        "root ::= \"a\"* \"b\"",
        "root ::= ( [ab] | \"c\" root \"c\" )*",
        "root ::= x x ::= \"a\" x? | \"b\"",
        "root ::= ( \"x\"? )* \"y\"",
        "root ::= v v ::= \"[\" ( v ( \",\" v )* )? \"]\" | [0-9]+",
        "root ::= ( \"ab\" | \"a\" ) root | \"\"",
        "root ::= s s ::= \"(\" s \")\" s |",
    };
    std::mt19937 rng(11);
    engine_check_options o;
    o.all_bytes = false; // the chart dominates here; every byte is tried in the test above
    engine_check_stats st;
    for (const char *g : grammars)
        for (int round = 0; round < 6; ++round) {
            std::vector<uint8_t> c(250);
            for (uint8_t &b : c) b = static_cast<uint8_t>(rng() % 224);
            ASSERT_EQ(engine_check(g, c.data(), c.size(), o, &st), "") << g;
        }
    EXPECT_GT(st.beyond, 3000);
}

} // namespace
