// The GBNF compiler: rule tables, messages, limits and allocation failure.
#include "grammar/grammar_internal.h"
#include "testing/dump.h"
#include "testing/test_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Owns one heap-allocated record. The destructor body runs before the member is destroyed, so
// gr_free gives back the rule arrays while the record still exists. It runs after failed parses
// too, because a failed parse leaves its arrays in the record.
struct Grammar {
    std::unique_ptr<gr_grammar> g = std::make_unique<gr_grammar>();
    ~Grammar() { gr_free(g.get()); }
    int parse(const std::string &text) { return gr_parse(g.get(), text.c_str()); }
};

// A table has one line per rule: index, name, then alternatives split by '|'. <n> refers to rule
// n, () is an empty alternative, and generated rules are named $ plus their own index. So "ab"* in
// root gives $1 for the item 'a' 'b' and $2 ::= <1> <2> | () for the repetition, and root refers
// to <2>.
struct Compiles {
    const char *text;
    const char *table;
};

// Successful compilations, each with its whole rule table.
const Compiles kCompiles[] = {
    {"root ::=", "0 root ::= ()\n"},
    {"root ::= a a ::= \"x\"", "0 root ::= <1>\n1 a ::= 'x'\n"},
    {"root ::= ( \"a\" | \"b\" )+ \"c\"",
     "0 root ::= <3> 'c'\n1 $1 ::= 'a' | 'b'\n2 $2 ::= <1>\n3 $3 ::= <2> <3> | <2>\n"},
    {"root ::= \"ab\"*", "0 root ::= <2>\n1 $1 ::= 'a' 'b'\n2 $2 ::= <1> <2> | ()\n"},
    {"root ::= x? x ::= \"y\"", "0 root ::= <3>\n1 x ::= 'y'\n2 $2 ::= <1>\n3 $3 ::= <2> | ()\n"},
    {"root ::= [a]+", "0 root ::= <2>\n1 $1 ::= 'a'\n2 $2 ::= <1> <2> | <1>\n"},
    {"root ::= \"a\" \"b\"*", "0 root ::= 'a' <2>\n1 $1 ::= 'b'\n2 $2 ::= <1> <2> | ()\n"},
    {"root ::= \"\"*", "0 root ::= ()\n"},
    {"root ::= \"a\" | | \"b\"", "0 root ::= 'a' | () | 'b'\n"},
    {"root ::= | \"a\" |", "0 root ::= () | 'a' | ()\n"},
    {"root ::= ( )", "0 root ::= <1>\n1 $1 ::= ()\n"},
    {"root ::= ( \"a\" | \"b\" ) c c ::= \"d\"",
     "0 root ::= <1> <2>\n1 $1 ::= 'a' | 'b'\n2 c ::= 'd'\n"},
    {"root ::= -x\n-x ::= \"y\" 1x ::= \"z\"", "0 root ::= <1>\n1 -x ::= 'y'\n2 1x ::= 'z'\n"},
    {"root ::= \"a\" # note\n  * \"b\"",
     "0 root ::= <2> 'b'\n1 $1 ::= 'a'\n2 $2 ::= <1> <2> | ()\n"},
    {"root::=\"a\"\"b\"|b b::=[x]", "0 root ::= 'a' 'b' | <1>\n1 b ::= 'x'\n"},
    {"# lead\nroot ::= \"#\" [#] # tail", "0 root ::= '#' '#'\n"},
    {"root ::= \"\\x41\\x62\"", "0 root ::= 'A' 'b'\n"},
    {"root ::= \"\xc3\xa9\"", "0 root ::= \\xc3 \\xa9\n"},
    {"root ::= \"a\nb\"", "0 root ::= 'a' \\x0a 'b'\n"},
    {"root ::= \"\" \"a\"", "0 root ::= 'a'\n"},
    {"root ::= \"\\\"\\-\\[\\\\\\]\\^\\n\\r\\t\"",
     "0 root ::= '\"' '-' '[' \\x5c ']' '^' \\x0a \\x0d \\x09\n"},
    {"root ::= [z-a] [\\xff-\\x00] [] [^]", "0 root ::= [a-z] [\\x00-\\xff] [] [\\x00-\\xff]\n"},
    {"root ::= [^\"\\\\\\x00-\\x1f]", "0 root ::= [\\x20-!#-[\\x5d-\\xff]\n"},
    {"root ::= [-a] [a-] [a-z-9] [!--]", "0 root ::= [\\x2da] [\\x2da] [\\x2d9a-z] [!-\\x2d]\n"},
    {"root ::= [\\]] [a-\\]] [\\\"\"^[]", "0 root ::= ']' [\\x5d-a] [\"[\\x5e]\n"},
    {"root ::= [^a\\x80-\\xff]", "0 root ::= [\\x00-`b-\\x7f]\n"},
};

TEST(Compiler, RuleTables) {
    for (const Compiles &c : kCompiles) {
        Grammar g;
        // An ASSERT leaves the whole test, so the first text that fails to parse stops the rows
        // after it; its table would mean nothing anyway.
        ASSERT_EQ(g.parse(c.text), 0) << c.text << ": " << g.g->err;
        EXPECT_EQ(dump_grammar(*g.g), c.table) << c.text;
        EXPECT_STREQ(g.g->err, "");
        EXPECT_STREQ(g.g->rules[g.g->root_rule].name, "root");
    }
}

// Rules are numbered at first mention, whether that is a definition or a reference. Here 'a' takes
// 0 and root takes 1, so root_rule has to be looked up and cannot be assumed to be 0.
TEST(Compiler, RootIsFoundWhereverItIs) {
    Grammar g;
    ASSERT_EQ(g.parse("a ::= \"x\" root ::= a"), 0);
    EXPECT_EQ(g.g->root_rule, 1);
}

struct Fails {
    const char *text;
    const char *message;
};

// Failures, each with its exact message; where several faults are present the
// first met in the left-to-right pass wins.
const Fails kFails[] = {
    {"", "missing 'root' rule"},
    {" \t\r\n# only a comment", "missing 'root' rule"},
    {"a ::= \"x\"", "missing 'root' rule"},
    {"root = \"x\"", "expected '::=' after 'root'"},
    {"root :: = \"x\"", "expected '::=' after 'root'"},
    {"::= \"x\"", "expected a rule, found ':'"},
    {"\f root ::=", "expected a rule, found '\f'"},
    {"root ::= \"x\" root ::= )", "duplicate rule 'root'"},
    {"root ::= \"a\" )", "unexpected ')'"},
    {"root ::= ( \"a\"", "missing ')'"},
    {"root ::= ( \"a\" # )", "missing ')'"},
    {"root ::= x y", "rule 'x' is used but never defined"},
    {"a ::= b", "rule 'b' is used but never defined"},
    {"root ::= ( a ::= \"x\" )", "unexpected character ':'"},
    {"root ::= \"a\"**", "unexpected character '*'"},
    {"root ::= *", "unexpected character '*'"},
    {"root ::= \"a\" ; \"b\"", "unexpected character ';'"},
    {"root ::= \"a\"\v\"b\"", "unexpected character '\v'"},
    {"root ::= \x80", "unexpected character '\x80'"},
    {"root ::= \"\\x4g\"", "invalid escape in literal"},
    {"root ::= \"\\x4\"", "invalid escape in literal"},
    {"root ::= \"\\X41\"", "invalid escape in literal"},
    {"root ::= \"\\u0041\"", "invalid escape in literal"},
    {"root ::= \"\\'\"", "invalid escape in literal"},
    {"root ::= \"ab\\", "invalid escape in literal"},
    {"root ::= \"ab", "unterminated literal"},
    {"root ::= []]", "unexpected character ']'"},
    {"root ::= [a-\\x]", "invalid escape in character class"},
    {"root ::= [\\0]", "invalid escape in character class"},
    {"root ::= [\\", "invalid escape in character class"},
    {"root ::= [a-", "unterminated character class"},
    {"root ::= [^", "unterminated character class"},
    {"root ::= [", "unterminated character class"},
    // The body of a duplicate is never read; an undefined rule is reported
    // before a missing root, and the first one mentioned wins.
    {"a ::= \"x\" a ::= \"", "duplicate rule 'a'"},
    {"x ::= y z", "rule 'y' is used but never defined"},
};

// Both checks are EXPECTs, so one wrong message does not hide the rows after it.
TEST(Compiler, Messages) {
    for (const Fails &f : kFails) {
        Grammar g;
        EXPECT_EQ(g.parse(f.text), -1) << f.text;
        EXPECT_STREQ(g.g->err, f.message) << f.text;
    }
}

// A depth of 2 gives root ::= (("a")).
std::string nested_groups(int depth) {
    return "root ::= " + std::string(depth, '(') + "\"a\"" + std::string(depth, ')');
}

// 32 is the deepest nesting accepted. Each group makes one generated rule, so 32 groups and root
// come to 33 rules.
TEST(Compiler, GroupNesting) {
    Grammar ok;
    EXPECT_EQ(ok.parse(nested_groups(32)), 0);
    EXPECT_EQ(ok.g->nrules, 33);
    Grammar deep;
    EXPECT_EQ(deep.parse(nested_groups(33)), -1);
    EXPECT_STREQ(deep.g->err, "groups are nested too deeply");
}

// Stored names keep 63 characters. The 70-character name and the 63-character one therefore become
// the same rule, which leaves two rules in the table and lets the definition of the short name
// satisfy the reference by the long one.
TEST(Compiler, LongIdentifiersAreCutButQuotedWhole) {
    std::string seventy(70, 'n'), sixty_three(63, 'n');
    Grammar g;
    ASSERT_EQ(g.parse("root ::= " + seventy + " " + sixty_three + " " + sixty_three + " ::= \"x\""),
              0);
    EXPECT_EQ(g.g->nrules, 2);
    EXPECT_EQ(std::string(g.g->rules[1].name), sixty_three);
    // The first 20 characters are root's whole line, its newline and the index of the next rule.
    // They stop just before the long name and show that both references lead to rule 1.
    EXPECT_EQ(dump_grammar(*g.g).substr(0, 20), "0 root ::= <1> <1>\n1");

    // This message is built from the stored name, so it shows the cut form.
    Grammar undefined;
    EXPECT_EQ(undefined.parse("root ::= " + seventy), -1);
    EXPECT_EQ(std::string(undefined.g->err),
              "rule '" + sixty_three + "' is used but never defined");

    // The two names differ only past the cut, so the second definition counts as a duplicate of
    // the first.
    Grammar twice;
    EXPECT_EQ(twice.parse(seventy + " ::= \"a\" " + sixty_three + " ::= \"b\""), -1);
    EXPECT_EQ(std::string(twice.g->err), "duplicate rule '" + sixty_three + "'");

    // Here the identifier is quoted with all its 70 characters, unlike in the two messages above.
    Grammar no_def;
    EXPECT_EQ(no_def.parse(seventy + " = \"a\""), -1);
    EXPECT_EQ(std::string(no_def.g->err), "expected '::=' after '" + seventy + "'");
}

TEST(Compiler, MessagesAreCutTo159Characters) {
    std::string name(200, 'q');
    Grammar g;
    EXPECT_EQ(g.parse(name), -1);
    // The full message would be 22 + 200 + 1 = 223 characters. One byte of the buffer is kept for
    // the terminating NUL, hence GR_ERR_MAX - 1.
    std::string expected = ("expected '::=' after '" + name + "'").substr(0, GR_ERR_MAX - 1);
    EXPECT_EQ(std::string(g.g->err), expected);
}

// refs(1, 3) gives " r1 r2 r3". The leading space lets it follow "::=" or another item directly.
std::string refs(int first, int count) {
    std::string s;
    for (int i = first; i < first + count; i++) s += " r" + std::to_string(i);
    return s;
}

TEST(Compiler, RuleTableFillsAt1024) {
    Grammar full;
    // Root and r1 to r1023 fill all 1024 slots. The second r1 must be found in the full table
    // without asking for a slot, so the parse gets to its end and fails only because r1 has no
    // definition.
    EXPECT_EQ(full.parse("root ::=" + refs(1, 1023) + " r1"), -1);
    EXPECT_EQ(full.g->nrules, 1024);
    EXPECT_STREQ(full.g->err, "rule 'r1' is used but never defined");

    Grammar over;
    // Root and 1024 new names need 1025 slots, so the last reference is refused.
    EXPECT_EQ(over.parse("root ::=" + refs(1, 1024)), -1);
    EXPECT_STREQ(over.g->err, "too many rules");

    // A definition of a new name meets the full table as a reference does.
    std::string defined = "root ::= \"a\"\n";
    for (int i = 1; i < 1024; i++) defined += "r" + std::to_string(i) + " ::= \"a\"\n";
    Grammar all;
    EXPECT_EQ(all.parse(defined), 0) << all.g->err;
    EXPECT_EQ(all.g->nrules, 1024);
    Grammar one_more;
    EXPECT_EQ(one_more.parse(defined + "r1024 ::= \"a\"\n"), -1);
    EXPECT_STREQ(one_more.g->err, "too many rules");
    EXPECT_EQ(one_more.g->nrules, 1024);

    // The table is full, yet existing names are still found.
    gr_grammar &g = *full.g;
    // The failed parse left its table in place, so it can still be searched. Root holds index 0,
    // which puts r7 at index 7.
    EXPECT_EQ(gr__rule(&g, "r7", 2), 7);
    EXPECT_EQ(gr__rule(&g, "fresh", 5), -1);
    EXPECT_EQ(gr__gen_rule(&g), -1);
    EXPECT_EQ(g.nrules, 1024);

    // A generated rule that finds no slot reports a different message from a named one, which says
    // "too many rules".
    Grammar group;
    EXPECT_EQ(group.parse("root ::=" + refs(1, 1023) + " ( \"a\" )"), -1);
    EXPECT_STREQ(group.g->err, "grammar is too large");
}

TEST(Compiler, OperatorNeedsTwoFreeRules) {
    // 1022 rules in use: the operator takes the last two slots.
    Grammar fits;
    // Root and 1021 names use slots 0 to 1021. The item goes to 1022 and the repetition to 1023,
    // and the parse then fails only on the undefined names.
    EXPECT_EQ(fits.parse("root ::=" + refs(1, 1021) + " \"a\"*"), -1);
    EXPECT_STREQ(fits.g->err, "rule 'r1' is used but never defined");
    EXPECT_EQ(fits.g->nrules, 1024);
    EXPECT_STREQ(fits.g->rules[1023].name, "$1023");

    // 1023 in use: rule A is made, then B finds no room.
    Grammar fails;
    EXPECT_EQ(fails.parse("root ::=" + refs(1, 1022) + " \"a\"*"), -1);
    EXPECT_STREQ(fails.g->err, "grammar is too large");
    EXPECT_EQ(fails.g->nrules, 1024);
    // The rule made for the item stays in the table after the failure; nothing is rolled back, and
    // gr_free clears it up.
    EXPECT_STREQ(fails.g->rules[1023].name, "$1023");
}

TEST(Compiler, GrowthStartsAt4And8AndDoubles) {
    Grammar g;
    // The helpers are called here without gr_parse, so the record must start with zero counts and
    // null pointers.
    std::memset(g.g.get(), 0, sizeof(gr_grammar));
    gr_grammar &gr = *g.g;
    const char *names = "abcdefg";
    // Each name is one character inside a longer string, so the helper must go by the length it is
    // given and not look for a NUL.
    for (int i = 0; i < 7; i++) ASSERT_EQ(gr__rule(&gr, names + i, 1), i);
    EXPECT_EQ(gr__gen_rule(&gr), 7);
    EXPECT_STREQ(gr.rules[7].name, "$7");

    EXPECT_EQ(gr__alt_new(&gr, 0), 0);
    EXPECT_EQ(gr.rules[0].alts_cap, 4);
    // These calls fill the first four slots; the fifth alternative then forces the growth from 4
    // to 8.
    for (int i = 1; i < 4; i++) gr__alt_new(&gr, 0);
    EXPECT_EQ(gr__alt_new(&gr, 0), 4);
    EXPECT_EQ(gr.rules[0].alts_cap, 8);

    gr_elem e{};
    ASSERT_EQ(gr__elem_push(&gr, 0, 0, e), 0);
    EXPECT_EQ(gr.rules[0].alts[0].elems_cap, 8);
    // Eight more pushes make nine elements. The ninth no longer fits in 8 and doubles the capacity
    // to 16.
    for (int i = 1; i < 9; i++) ASSERT_EQ(gr__elem_push(&gr, 0, 0, e), 0);
    EXPECT_EQ(gr.rules[0].alts[0].nelems, 9);
    EXPECT_EQ(gr.rules[0].alts[0].elems_cap, 16);
}

TEST(Compiler, FailedGrowthKeepsTheOldArray) {
    Grammar g;
    std::memset(g.g.get(), 0, sizeof(gr_grammar));
    gr_grammar &gr = *g.g;
    gr__rule(&gr, "r", 1);
    // Four alternatives fill the first array exactly, so the next call has to allocate and meets
    // the injected failure.
    for (int i = 0; i < 4; i++) gr__alt_new(&gr, 0);
    gr_alt *before = gr.rules[0].alts;
    test_alloc::fail_nth(1);
    EXPECT_EQ(gr__alt_new(&gr, 0), -1);
    // Injection must end here, or the retry at the end of the test might not get its memory.
    test_alloc::reset();
    // Pointer, count and capacity must all be unchanged. If the pointer were lost, the old array
    // would leak and the alternatives in it would be gone.
    EXPECT_EQ(gr.rules[0].alts, before);
    EXPECT_EQ(gr.rules[0].nalts, 4);
    EXPECT_EQ(gr.rules[0].alts_cap, 4);
    EXPECT_EQ(gr__alt_new(&gr, 0), 4);
}

TEST(Compiler, FreeAfterFailureAndTwice) {
    long before = test_alloc::live();
    auto g = std::make_unique<gr_grammar>();
    // The stray ')' comes last, so the group, the repetition and the reference to b have already
    // allocated memory when the parse fails.
    EXPECT_EQ(gr_parse(g.get(), "root ::= ( \"a\" | b )* \"c\" )"), -1);
    EXPECT_GT(test_alloc::live(), before);
    gr_free(g.get());
    // With the count back at 0, the second gr_free finds no rules to release.
    EXPECT_EQ(g->nrules, 0);
    EXPECT_EQ(test_alloc::live(), before);
    gr_free(g.get());
    EXPECT_EQ(test_alloc::live(), before);
}

// Invariants that hold even after a failed parse: counts within capacities,
// and nothing owned above nrules (checked by the leak count after gr_free).
void expect_consistent(const gr_grammar &g) {
    // A failed ASSERT in this helper returns only from the helper; the calling test goes on.
    ASSERT_LE(g.nrules, GR_MAX_RULES);
    for (int i = 0; i < g.nrules; i++) {
        const gr_rule &r = g.rules[i];
        ASSERT_LE(r.nalts, r.alts_cap);
        // A null array and a zero capacity go together, so a rule without alternatives owns
        // nothing.
        ASSERT_EQ(r.alts == nullptr, r.alts_cap == 0);
        for (int j = 0; j < r.nalts; j++) ASSERT_LE(r.alts[j].nelems, r.alts[j].elems_cap);
    }
}

TEST(Compiler, EveryAllocationFailureIsReportedAndReleased) {
    const char *grammars[] = {
        "root ::= ( \"a\" | \"b\" )+ \"c\"",
        "root ::= x? x ::= \"yz\" | [0-9]* | ( \"p\" | \"q\" | \"r\" | \"s\" | \"t\" )",
        "root ::= \"abcdefghijklmnopqrstuvwxyz\" [^\"\\\\] \"\"* e e ::= | \"e\"+",
    };
    for (const char *text : grammars) {
        long k = 1;
        // Each round fails the k-th allocation of a fresh parse. The loop ends when a parse
        // finishes with no failure hit, so by then each allocation of that grammar has failed
        // once.
        for (;; k++) {
            long before = test_alloc::live();
            auto g = std::make_unique<gr_grammar>();
            test_alloc::fail_nth(k);
            int rc = gr_parse(g.get(), text);
            // The flag is read before reset, since it tells a real failure from a parse that
            // needed fewer than k allocations.
            bool hit = test_alloc::failed();
            test_alloc::reset();
            if (!hit) {
                EXPECT_EQ(rc, 0) << text;
                gr_free(g.get());
                break;
            }
            EXPECT_EQ(rc, -1) << text << " k=" << k;
            std::string err = g->err;
            // Either message is accepted, because the test does not fix which step meets the
            // failed allocation.
            EXPECT_TRUE(err == "out of memory" || err == "grammar is too large")
                << text << " k=" << k << ": " << err;
            expect_consistent(*g);
            gr_free(g.get());
            EXPECT_EQ(test_alloc::live(), before) << text << " k=" << k;
        }
        // At the end k is one more than the number of allocations, so this asks for at least five.
        // It keeps the test from passing without having injected anything.
        EXPECT_GT(k, 5) << text;
    }
}

TEST(Compiler, ParseOverwritesWithoutReadingOldContents) {
    auto g = std::make_unique<gr_grammar>();
    // The fill turns counts and pointers into garbage, so a parse that read or freed old contents
    // would go wrong here. It also means that a record in use needs gr_free before it is parsed
    // into again, or its arrays are lost.
    std::memset(g.get(), 0xA5, sizeof *g);
    ASSERT_EQ(gr_parse(g.get(), "root ::= \"a\""), 0);
    EXPECT_EQ(dump_grammar(*g), "0 root ::= 'a'\n");
    gr_free(g.get());
}

} // namespace
