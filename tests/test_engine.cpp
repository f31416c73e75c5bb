// The engine's behaviour case by case: compile errors with their codes, places and messages, the
// lengths and depths the fixed recogniser cannot reach, each limit naming itself, the queries,
// fork and rollback, and the probe from one grammar position.
#include "engine/program_internal.h"
#include "grammar/grammar.h"
#include "schema/schema.h"
#include "testing/engine_check.h"
#include "testing/error_place.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct program {
    gm_error err{}; // before p, which is compiled into it
    gm_program *p = nullptr;
    explicit program(const std::string &text, const gm_program_options *o = nullptr)
        : p(gm_compile(text.data(), text.size(), o, &err)) {}
    ~program() { gm_program_free(p); }
    program(const program &) = delete;
    program &operator=(const program &) = delete;
};

struct matcher {
    gm_matcher *m;
    explicit matcher(const gm_program *p, const gm_matcher_options *o = nullptr)
        : m(gm_matcher_new(p, o, nullptr)) {}
    ~matcher() { gm_matcher_free(m); }
    matcher(const matcher &) = delete;
    matcher &operator=(const matcher &) = delete;
    size_t feed(const std::string &s) { return gm_accept_bytes(m, s.data(), s.size()); }
};

struct compile_error {
    std::string text;
    gm_code code;
    size_t offset;
    const char *message;
};

const compile_error kErrors[] = {
    {"", GM_E_UNDEFINED, 0, "missing 'root' rule"},
    {"# only a comment\n", GM_E_UNDEFINED, 17, "missing 'root' rule"},
    {"a ::= \"x\"", GM_E_UNDEFINED, 9, "missing 'root' rule"},
    {"root ::= x y", GM_E_UNDEFINED, 9, "rule 'x' is used but never defined"},
    {"a ::= b", GM_E_UNDEFINED, 6, "rule 'b' is used but never defined"},
    {"root = \"x\"", GM_E_SYNTAX, 5, "expected '::=' after 'root'"},
    {"::= \"x\"", GM_E_SYNTAX, 0, "expected a rule, found ':'"},
    {"root ::= \"x\" root ::= )", GM_E_SYNTAX, 13, "duplicate rule 'root'"},
    {"root ::= \"a\" )", GM_E_SYNTAX, 13, "unexpected ')'"},
    {"root ::= ( \"a\"", GM_E_SYNTAX, 14, "missing ')'"},
    {"root ::= ( a ::= \"x\" )", GM_E_SYNTAX, 13, "unexpected character ':'"},
    {"root ::= \"a\"**", GM_E_SYNTAX, 13, "unexpected character '*'"},
    {"root ::= \"a\" \v \"b\"", GM_E_SYNTAX, 13, "unexpected character '\v'"},
    {"root ::= \"ab", GM_E_SYNTAX, 12, "unterminated literal"},
    {"root ::= \"a\\", GM_E_SYNTAX, 11, "invalid escape in literal"},
    {"root ::= \"\\x4g\"", GM_E_SYNTAX, 10, "invalid escape in literal"},
    {"root ::= [a-", GM_E_SYNTAX, 12, "unterminated character class"},
    {"root ::= [a-\\x]", GM_E_SYNTAX, 12, "invalid escape in character class"},
    {"root ::= a a ::= a \"x\" | \"y\"", GM_E_LEFT_RECURSION, 11, "left recursion in rule 'a'"},
    {"root ::= \"q\" b\nb ::= c \"x\"\nc ::= \"\" b | \"y\"", GM_E_LEFT_RECURSION, 15,
     "left recursion in rule 'b'"},
    {"root ::= ( root \"x\" )? \"y\"", GM_E_LEFT_RECURSION, 0, "left recursion in rule 'root'"},
    {"root ::= \"a\"\n  | \"b\"\r\n  | [a-b] x\n", GM_E_UNDEFINED, 32,
     "rule 'x' is used but never defined"},
    // A NUL byte is an ordinary byte: a member of a literal, refused between items.
    {std::string("root ::= \"a\" \0", 14), GM_E_SYNTAX, 13, "unexpected character '\\x00'"},
};

TEST(EngineCompile, ErrorsCarryCodePlaceAndMessage) {
    for (const compile_error &e : kErrors) {
        const std::string &text = e.text;
        program p(text);
        ASSERT_EQ(p.p, nullptr) << text;
        EXPECT_EQ(p.err.code, e.code) << text;
        EXPECT_EQ(p.err.offset, e.offset) << text;
        EXPECT_NE(p.err.line, 0u) << text;
        EXPECT_EQ(error_place_fault(text, p.err), "") << text;
        EXPECT_STREQ(p.err.message, e.message) << text;
    }
    // Without a text the error has no place.
    gm_error err;
    EXPECT_EQ(gm_compile(nullptr, 3, nullptr, &err), nullptr);
    EXPECT_EQ(err.code, GM_E_ARG);
    EXPECT_EQ(err.line + err.column + err.offset, 0u);
}

TEST(EngineCompile, HasNoRuleCapNoNameCutAndItsOwnLimits) {
    // 3000 rules, far past the fixed record's 1024.
    std::string text = "root ::= r0\n";
    for (int i = 0; i < 3000; ++i)
        text += "r" + std::to_string(i) + " ::= \"" + std::to_string(i % 10) + "\" r" +
                std::to_string(i + 1) + "?\n";
    text += "r3000 ::= \"!\"\n";
    program many(text);
    ASSERT_NE(many.p, nullptr) << many.err.message;
    EXPECT_EQ(many.p->nrules, 3001u + 2 * 3000u + 1u);

    // Names are kept whole: these two differ only in their 64th character.
    const std::string a(63, 'n');
    program names("root ::= " + a + "x\n" + a + "y ::= \"z\"");
    ASSERT_EQ(names.p, nullptr);
    EXPECT_EQ(std::string(names.err.message), "rule '" + a + "x' is used but never defined");

    // 40 nested groups compile (gr_parse stops at 32); the option bounds them.
    const std::string deep = "root ::= " + std::string(40, '(') + "\"a\"" + std::string(40, ')');
    program nested(deep);
    EXPECT_NE(nested.p, nullptr);
    gm_program_options o;
    gm_program_options_init(&o);
    o.max_nesting = 39;
    program shallow(deep, &o);
    EXPECT_EQ(shallow.err.code, GM_E_TOO_LARGE);
    EXPECT_EQ(shallow.err.offset, 9u + 39u);
    EXPECT_STREQ(shallow.err.message, "groups are nested too deeply");

    o.max_nesting = 256;
    o.max_bytes = 4096;
    program big(text, &o);
    EXPECT_EQ(big.err.code, GM_E_TOO_LARGE);
    EXPECT_STREQ(big.err.message, "grammar is too large");
}

TEST(EngineCompile, TailCyclesAreNotLeftRecursion) {
    // The repetition of a nullable item goes round through tail calls only.
    program p("root ::= ( \"x\"? )* \"y\"");
    ASSERT_NE(p.p, nullptr) << p.err.message;
    matcher m(p.p);
    EXPECT_EQ(m.feed(std::string(5000, 'x') + "y"), 5001u);
    EXPECT_EQ(gm_can_end(m.m), 1);
}

// Texts the fixed recogniser dies on within a hundred bytes, whole.
TEST(EngineWalk, LongRepetitionsTakeConstantMemory) {
    struct {
        const char *grammar;
        std::string text;
    } cases[] = {
        {"root ::= \"\\\"\" [a-z]* \"\\\"\"", "\"" + std::string(10 << 20, 'q') + "\""},
        {"root ::= x x ::= \"a\" x?", std::string(200000, 'a')},
        {"root ::= \"[\" ws \"]\" ws ::= [ \\t\\n]*", "[" + std::string(10000, ' ') + "]"},
    };
    for (const auto &c : cases) {
        program p(c.grammar);
        ASSERT_NE(p.p, nullptr) << p.err.message;
        matcher m(p.p);
        EXPECT_EQ(m.feed(c.text), c.text.size()) << c.grammar;
        EXPECT_EQ(gm_can_end(m.m), 1) << c.grammar;
        // One state repeats: the cache holds a handful.
        EXPECT_LT(gm__stack_count(m.m), 4u);
    }
}

TEST(EngineWalk, SchemaDocumentsOfAnyLength) {
    char err[160];
    char *g = schema_to_gbnf(R"({"type":"object","properties":{"note":{"type":"string"},)"
                             R"("ids":{"type":"array","items":{"type":"integer"}}},)"
                             R"("required":["note","ids"]})",
                             err, sizeof err);
    ASSERT_NE(g, nullptr) << err;
    program p(g);
    std::free(g);
    ASSERT_NE(p.p, nullptr) << p.err.message;
    std::string doc = "{\"note\": \"" + std::string(100000, 'x') + "\", \"ids\": [";
    for (int i = 0; i < 100000; ++i) doc += (i ? ", " : "") + std::to_string(i);
    doc += "]}";
    matcher m(p.p);
    EXPECT_EQ(m.feed(doc), doc.size());
    EXPECT_EQ(gm_can_end(m.m), 1);
}

TEST(EngineLimits, EachLimitNamesItselfAndKeepsThePosition) {
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.max_depth = 10;
    program nest("root ::= r r ::= \"a\" r \"b\" | \"c\"");
    matcher m(nest.p, &o);
    // Each "a" nests one frame; the tenth would be the eleventh frame.
    EXPECT_EQ(m.feed(std::string(20, 'a')), 9u);
    EXPECT_EQ(gm_status(m.m), GM_DEAD_DEPTH);
    EXPECT_STREQ(gm_status_text(GM_DEAD_DEPTH), "nesting depth limit");
    EXPECT_EQ(gm_accept(m.m, 'c'), -1);
    uint8_t mask[32];
    int end;
    EXPECT_EQ(gm_admissible(m.m, mask, &end), 2); // still before the failing "a"
    // Rolling back no bytes revives it where it stood, as a trie walk that skips a subtree
    // needs: the "c" the limit refused to look at is taken now.
    EXPECT_EQ(gm_rollback(m.m, 0), 0);
    EXPECT_EQ(gm_status(m.m), GM_LIVE);
    EXPECT_EQ(gm_accept(m.m, 'a'), -1);
    EXPECT_EQ(gm_rollback(m.m, 0), 0);
    EXPECT_EQ(gm_accept(m.m, 'c'), 1);
    EXPECT_EQ(gm_rollback(m.m, 2), 0);
    EXPECT_EQ(gm_status(m.m), GM_LIVE);
    EXPECT_EQ(m.feed("c" + std::string(8, 'b')), 9u);
    EXPECT_EQ(gm_can_end(m.m), 1);

    // Ambiguity: every split of the a's so far is a stack of its own.
    gm_matcher_options_init(&o);
    o.max_stacks = 16;
    program amb("root ::= x \"!\" x ::= \"a\" x \"b\" | \"a\" x |");
    matcher s(amb.p, &o);
    s.feed(std::string(100, 'a'));
    EXPECT_EQ(gm_status(s.m), GM_DEAD_STACKS);

    // Work: a hundred references to a rule with two empty alternatives, 2^100 paths to one
    // stack, are a few hundred steps when each is looked at once; a bound of 50 stops them.
    std::string text = "root ::=";
    for (int i = 0; i < 100; ++i) text += " e";
    text += " \"z\" e ::= \"\" | \"\"";
    program work(text);
    ASSERT_NE(work.p, nullptr);
    matcher w(work.p);
    EXPECT_EQ(gm_status(w.m), GM_LIVE);
    EXPECT_EQ(w.feed("z"), 1u);
    gm_matcher_options_init(&o);
    o.work_bound = 50;
    matcher bounded(work.p, &o);
    EXPECT_EQ(gm_status(bounded.m), GM_DEAD_WORK);
    EXPECT_EQ(gm_accept(bounded.m, 'z'), -1);
    EXPECT_EQ(gm_rollback(bounded.m, 0), 0); // a start at a limit has no position to revive
    EXPECT_EQ(gm_status(bounded.m), GM_DEAD_WORK);
}

// After "x", n stacks at once (n alternatives, each a position of its own).
std::string stacks_after_x(int n) {
    std::string g = "root ::= \"x\" ( \"0\"";
    for (int i = 1; i < n; ++i) g += " | \"0\"";
    return g + " )";
}

struct stacks_case {
    int stacks;     // the text's parses after "x"
    uint32_t limit; // max_stacks
    int accept;     // gm_accept of "x"
};

// A limit holds exactly at its value: as many stacks as the option allows are taken, one more
// is the limit. The fixed recogniser's cap is checked the same way at 64.
const stacks_case kStacks[] = {
    {1, 1, 1},    {2, 1, -1},      {64, 64, 1},      {64, 63, -1},
    {65, 64, -1}, {4096, 4096, 1}, {4097, 4096, -1},
};

TEST(EngineLimits, MaxStacksHoldsExactlyAtItsValue) {
    for (const stacks_case &c : kStacks) {
        program p(stacks_after_x(c.stacks));
        gm_matcher_options o;
        gm_matcher_options_init(&o);
        o.max_stacks = c.limit;
        matcher m(p.p, &o);
        EXPECT_EQ(gm_accept(m.m, 'x'), c.accept) << c.stacks << " stacks, limit " << c.limit;
        EXPECT_EQ(gm_status(m.m), c.accept == 1 ? GM_LIVE : GM_DEAD_STACKS) << c.stacks;
        if (c.accept == 1) {
            EXPECT_EQ(gm__stack_count(m.m), uint32_t(c.stacks));
        }
    }
    for (int n : {GR_MAX_STACKS, GR_MAX_STACKS + 1}) {
        auto g = std::make_unique<gr_grammar>();
        ASSERT_EQ(gr_parse(g.get(), stacks_after_x(n).c_str()), 0) << g->err;
        auto s = std::make_unique<gr_state>();
        gr_state_init(s.get(), g.get());
        EXPECT_EQ(gr_accept(s.get(), 'x'), n == GR_MAX_STACKS ? 1 : -1) << n << " stacks";
        gr_free(g.get());
    }
}

TEST(EngineLimits, CacheFlushesKeepHistoryAndStatesTooBigForItDie) {
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.cache_bytes = 256 << 10;
    o.history = 64;
    // Nesting makes every prefix a new state, so a small cache fills again and again.
    program p("root ::= r r ::= \"a\" r \"b\" | \"c\"");
    matcher m(p.p, &o);
    EXPECT_EQ(m.feed(std::string(1500, 'a')), 1500u);
    EXPECT_GT(gm__cache_epoch(m.m), 0u);
    ASSERT_EQ(gm_rollback(m.m, 64), 0);
    matcher replay(p.p, &o);
    replay.feed(std::string(1500 - 64, 'a'));
    EXPECT_EQ(engine_dump(m.m), engine_dump(replay.m));
    EXPECT_EQ(gm_rollback(m.m, 1), -1); // the ring is used up

    // 8000 ways to go on after "y", each its own stack: more than a 64 KiB cache holds.
    std::string wide = "root ::= \"y\" w w ::= \"0\"";
    for (int i = 1; i < 8000; ++i) wide += " | \"" + std::to_string(i % 10) + "\"";
    program big(wide);
    o.cache_bytes = 64 << 10;
    o.max_stacks = 10000;
    matcher d(big.p, &o);
    EXPECT_EQ(gm_status(d.m), GM_LIVE);
    EXPECT_EQ(gm_accept(d.m, 'y'), -1);
    EXPECT_EQ(gm_status(d.m), GM_DEAD_CACHE);
}

TEST(EngineQueries, ForcedAndShortestEnd) {
    struct {
        const char *grammar, *prefix;
        std::string forced;
        const char *shortest;
    } cases[] = {
        {"root ::= \"hello\" \"!\"*", "", "hello", "hello"},
        {"root ::= \"ab\" |", "", "", ""},
        {"root ::= \"ab\" |", "a", "b", "b"},
        {"root ::= r r ::= \"a\" r \"b\" | \"c\"", "aaa", "", "cbbb"},
        {"root ::= \"{\" ( \"\\\"\" [a-z]* \"\\\"\" )? \"}\"", "{\"ab", "", "\"}"},
        {"root ::= [\\x01-\\x1f] [\\x80-\\xff]", "", "", "\x01\x80"},
        {"root ::= x x ::= \"a\" x \"b\"", "", std::string(64, 'a'), nullptr},
    };
    for (const auto &c : cases) {
        program p(c.grammar);
        ASSERT_NE(p.p, nullptr) << c.grammar;
        matcher m(p.p);
        ASSERT_EQ(m.feed(c.prefix), std::strlen(c.prefix)) << c.grammar;
        char out[64];
        const size_t n = gm_forced(m.m, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.forced) << c.grammar;
        const long k = gm_shortest_end(m.m, out, sizeof out);
        if (c.shortest == nullptr) {
            EXPECT_EQ(k, -1) << c.grammar;
        } else {
            ASSERT_GE(k, 0) << c.grammar;
            EXPECT_EQ(std::string(out, k), c.shortest) << c.grammar;
            EXPECT_EQ(gm_shortest_end(m.m, out, static_cast<size_t>(k) - (k > 0)), k > 0 ? -1 : 0);
        }
    }
    // The forced run of x ::= "a" x "b" goes on to the depth limit, not to 62 bytes.
    program p("root ::= x x ::= \"a\" x \"b\"");
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.max_depth = 100;
    matcher m(p.p, &o);
    char out[256];
    EXPECT_EQ(gm_forced(m.m, out, sizeof out), 99u);
    EXPECT_EQ(gm_history_len(m.m), 0u); // m itself has not moved
}

TEST(EngineMatcher, ForkCopyResetAndFamilies) {
    program p("root ::= \"ab\" [cd]*");
    matcher a(p.p);
    a.feed("a");
    gm_matcher *f = gm_matcher_fork(a.m);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(gm_accept(f, 'b'), 1);
    EXPECT_EQ(gm_accept(a.m, 'c'), 0); // the origin did not move with its fork
    EXPECT_EQ(gm_matcher_copy(a.m, f), 0);
    EXPECT_EQ(gm_accept(a.m, 'c'), 1);
    EXPECT_EQ(gm_history_len(a.m), 3u);
    matcher other(p.p);
    EXPECT_EQ(gm_matcher_copy(other.m, f), -1); // another family
    gm_matcher_free(f);
    gm_matcher_reset(a.m);
    EXPECT_EQ(gm_history_len(a.m), 0u);
    EXPECT_EQ(a.feed("abdd"), 4u);
    EXPECT_EQ(gm_rollback(a.m, 5), -1);
    EXPECT_EQ(gm_rollback(a.m, 4), 0);
    EXPECT_EQ(a.feed("x"), 0u);
    EXPECT_GT(gm_matcher_bytes(a.m), gm_program_bytes(p.p));
}

// The ring wraps: a fork after many bytes rolls back like its origin, and like a replay.
TEST(EngineMatcher, RollbackAcrossTheRingOnAFork) {
    program p("root ::= ( [a-c] | \"(\" root \")\" )*");
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.history = 8;
    matcher m(p.p, &o);
    const std::string text = "ab(c(a)b)(ca(b)c)(a";
    ASSERT_EQ(m.feed(text), text.size());
    gm_matcher *f = gm_matcher_fork(m.m);
    for (size_t back = 0; back <= 8; ++back) {
        ASSERT_EQ(gm_matcher_copy(f, m.m), 0);
        ASSERT_EQ(gm_rollback(f, back), 0);
        matcher replay(p.p, &o);
        replay.feed(text.substr(0, text.size() - back));
        EXPECT_EQ(engine_dump(f), engine_dump(replay.m)) << back;
        EXPECT_EQ(gm_history_len(f), 8 - back);
    }
    EXPECT_EQ(gm_rollback(f, 1), -1);
    gm_matcher_free(f);
}

TEST(EngineMatcher, BadArgumentsAreRefused) {
    gm_error err;
    EXPECT_EQ(gm_matcher_new(nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err.code, GM_E_ARG);
    program p("root ::= \"a\"");
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    o.cache_bytes = 1024;
    EXPECT_EQ(gm_matcher_new(p.p, &o, &err), nullptr);
    EXPECT_EQ(err.code, GM_E_ARG);
    EXPECT_EQ(gm_compile(nullptr, 3, nullptr, &err), nullptr);
    EXPECT_EQ(err.code, GM_E_ARG);
}

// A token's bytes from one grammar position, with what lies below unknown.
TEST(EngineProbe, StartAtAPositionTellsWithinRefusedOrDepends) {
    program p("root ::= \"[\" item \"]\" item ::= [a-z]+");
    ASSERT_NE(p.p, nullptr);
    // The class inside item: the first element of its rule's first alternative, past the
    // generated rules of "+", is found by its set.
    uint32_t pos = UINT32_MAX;
    for (uint32_t q = 0; q < p.p->nelems; ++q)
        if (p.p->elems[q].op == GM_OP_SET && gm__pos_takes(p.p, q, 'k')) pos = q;
    ASSERT_NE(pos, UINT32_MAX);
    matcher m(p.p);
    struct {
        const char *token;
        const char *verdict;
    } cases[] = {
        {"a", "within"}, {"abc", "depends"}, {"a]", "depends"}, {"]", "refused"}, {"[", "refused"}};
    for (const auto &c : cases) {
        ASSERT_EQ(gm__matcher_start_at(m.m, pos), 0);
        bool below = false;
        const char *verdict = "within";
        for (const char *t = c.token; *t; ++t) {
            below = below || gm_can_end(m.m);
            if (gm_accept(m.m, static_cast<uint8_t>(*t)) != 1) {
                verdict = below ? "depends" : "refused";
                break;
            }
        }
        EXPECT_STREQ(verdict, c.verdict) << c.token;
    }
    EXPECT_EQ(gm__matcher_start_at(m.m, p.p->nelems), -1);
}

} // namespace
