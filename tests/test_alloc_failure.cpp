// Allocation failure everywhere: for each grammar and schema, the k-th
// allocation is made to fail for every k from 1 until the call gets through.
// Each failure must give the message of its site, leave a record that
// still frees completely, and leak nothing; the call that gets through must
// give exactly what a run without failures gives.
#include "grammar/grammar.h"
#include "schema/json_reader_internal.h"
#include "schema/schema.h"
#include "testing/dump.h"
#include "testing/invariants.h"
#include "testing/test_alloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The self-check's schemas, the refused ones included, and a large schema
// with enums, consts, nested objects and nested arrays.
const char *const kSchemas[] = {
    R"({"type":"object","properties":{"score":{"type":"integer"},"verdict":{"type":"string"}},"required":["score","verdict"]})",
    R"({"type":"object","properties":{"fit":{"type":"string","enum":["no_fit","partial_fit","strong_fit"]}},"required":["fit"]})",
    R"({"type":"object","properties":{"meta":{"type":"object","properties":{"ok":{"type":"boolean"}},"required":["ok"]},"rows":{"type":"array","minItems":1,"items":{"type":"object","properties":{"v":{"type":"number"},"note":{"type":"null"}},"required":["v","note"]}}},"required":["meta","rows"]})",
    R"({"type":"object","properties":{"k\"x":{"const":"a\\b"}},"required":["k\"x"]})",
    R"({"type":"object","properties":{"t":{"type":"string"}},"required":["t"]})",
    R"({"oneOf":[{"type":"string"}]})",
    R"({"type":"string","pattern":"a+"})",
    R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a"]})",
    "not json at all {{",
    R"({"type":"object","properties":{"n":{"type":"integer"}},"required":["n"]})",
    R"({"type":"object","properties":{"b":{"enum":[1,2,3]}},"required":["b"]})",
    R"({"title":"order","type":"object","properties":{
        "id":{"type":"integer"},
        "status":{"enum":["new","paid","shipped","delivered","returned","lost","held","void"]},
        "codes":{"enum":[100,200,301,404,500,0.5,-1e-3,true,false,null]},
        "kind":{"const":"order\n\"v2\""},
        "customer":{"type":"object","properties":{
            "name":{"type":"string"},"vip":{"type":"boolean"},"score":{"type":"number"}}},
        "lines":{"type":"array","minItems":1,"items":{"type":"object","properties":{
            "sku":{"type":"string"},"qty":{"type":"integer"},
            "tags":{"type":"array","items":{"enum":["a","b","c"]}},
            "grid":{"type":"array","items":{"type":"array","minItems":1,"items":{"type":"number"}}}}}},
        "notes":{"type":"array","items":{"type":"null"}}}})",
};

// The compiler's worked example and a grammar of every notation feature; the
// translations of the schemas above are swept as grammars too.
const char *const kGrammars[] = {
    R"(root ::= ( "a" | "b" )+ "c")",
    "root ::= item ( \",\" item )* tail?\n"
    "item ::= [a-z_] [a-z0-9_-]* | \"\\x41\\n\\t\\\"\" | ( ( \"(\" item \")\" ) | [^\\x00-\\x1f] "
    ")\n"
    "tail ::= \"#\"* # a comment\n  | \"end\" |",
};

struct sweep_count {
    long calls = 0;
    long failure_points = 0;
};

std::string translated(const char *schema, std::string *refusal) {
    char err[GR_ERR_MAX] = "";
    char *out = schema_to_gbnf(schema, err, sizeof err);
    std::string text = out != nullptr ? out : "";
    std::free(out);
    *refusal = out != nullptr ? "" : err;
    return text;
}

void sweep_schema(const char *schema, sweep_count &n) {
    std::string refusal;
    const std::string want = translated(schema, &refusal);
    // The reader's allocations come first; a refusal, once recorded, outlasts a later failure.
    const long in_reader = test_alloc::allocations_of([&] {
        j_reader r = {schema};
        sgb_free_jval(j_parse_val(&r));
    });
    bool refusal_seen = false;
    for (long k = 1;; k++) {
        const long before = test_alloc::live();
        char err[GR_ERR_MAX];
        std::memset(err, 0, sizeof err);
        test_alloc::fail_nth(k);
        char *out = schema_to_gbnf(schema, err, sizeof err);
        const bool hit = test_alloc::failed();
        test_alloc::reset();
        n.calls++;
        const bool ok = out != nullptr;
        const std::string got = ok ? out : "";
        std::free(out);
        if (!hit) {
            EXPECT_EQ(got, want) << schema;
            EXPECT_EQ(ok ? "" : std::string(err), refusal) << schema;
            EXPECT_GT(k, 1) << "no allocation reached the seam: " << schema;
            return;
        }
        n.failure_points++;
        ASSERT_FALSE(ok) << schema << " k=" << k;
        const std::string msg = err;
        EXPECT_TRUE(msg == "schema: json parse failed" || msg == "schema: compile failed" ||
                    (!refusal.empty() && msg == refusal))
            << schema << " k=" << k << ": " << msg;
        if (k <= in_reader) {
            EXPECT_EQ(msg, "schema: json parse failed") << schema << " k=" << k;
        } else if (msg == refusal) {
            refusal_seen = true;
        } else {
            EXPECT_EQ(msg, "schema: compile failed") << schema << " k=" << k;
            EXPECT_FALSE(refusal_seen) << schema << " k=" << k;
        }
        ASSERT_EQ(test_alloc::live(), before) << schema << " k=" << k;
    }
}

void sweep_grammar(const std::string &text, sweep_count &n) {
    auto g = std::make_unique<gr_grammar>();
    ASSERT_EQ(gr_parse(g.get(), text.c_str()), 0) << g->err << "\n" << text;
    const std::string want = dump_grammar(*g);
    gr_free(g.get());
    for (long k = 1;; k++) {
        const long before = test_alloc::live();
        test_alloc::fail_nth(k);
        const int rc = gr_parse(g.get(), text.c_str());
        const bool hit = test_alloc::failed();
        test_alloc::reset();
        n.calls++;
        EXPECT_EQ(record_faults(*g), "") << text << " k=" << k;
        if (!hit) {
            EXPECT_EQ(rc, 0) << text;
            EXPECT_EQ(dump_grammar(*g), want) << text;
            gr_free(g.get());
            ASSERT_EQ(test_alloc::live(), before) << text;
            EXPECT_GT(k, 1) << "no allocation reached the seam: " << text;
            return;
        }
        n.failure_points++;
        EXPECT_EQ(rc, -1) << text << " k=" << k;
        const std::string msg = g->err;
        EXPECT_TRUE(msg == "out of memory" || msg == "grammar is too large")
            << text << " k=" << k << ": " << msg;
        gr_free(g.get());
        EXPECT_EQ(g->nrules, 0);
        ASSERT_EQ(test_alloc::live(), before) << text << " k=" << k;
    }
}

// The failure messages of a grammar's compilation, failure point by failure point.
std::vector<std::string> failure_messages(const std::string &text) {
    std::vector<std::string> messages;
    auto g = std::make_unique<gr_grammar>();
    for (long k = 1;; k++) {
        test_alloc::fail_nth(k);
        gr_parse(g.get(), text.c_str());
        const bool hit = test_alloc::failed();
        test_alloc::reset();
        if (hit) messages.push_back(g->err);
        gr_free(g.get());
        if (!hit) return messages;
    }
}

// Each site has its own message: "out of memory" where an alternative or element array cannot
// grow, for a rule's alternatives, a literal's or a class's elements and a reference, and
// "grammar is too large" for every failure inside an operator's rewrite.
TEST(AllocationFailure, MessagePerSite) {
    const std::string oom = "out of memory", large = "grammar is too large";
    const struct {
        const char *grammar;
        std::vector<std::string> messages;
    } cases[] = {
        // The rule's alternatives, the literal's elements, their growth at the ninth byte.
        {R"(root ::= "abcdefghi")", {oom, oom, oom}},
        {"root ::= [a] [b] [c] [d] [e] [f] [g] [h] [i]", {oom, oom, oom}},
        // Five references, each in an alternative of its own, the fifth growing the
        // alternatives; then the referred rule.
        {"root ::= x | x | x | x | x\nx ::= \"y\"", {oom, oom, oom, oom, oom, oom, oom, oom, oom}},
        // The group's alternatives and elements, and the reference to it.
        {R"(root ::= ( "a" ))", {oom, oom, oom, oom}},
        // The literal before the operator, then the four arrays of its two rules.
        {R"(root ::= "a"*)", {oom, oom, large, large, large, large}},
        {R"(root ::= [a]+ "b"?)",
         {oom, oom, large, large, large, large, large, large, large, large, large}},
    };
    for (const auto &c : cases) EXPECT_EQ(failure_messages(c.grammar), c.messages) << c.grammar;
}

TEST(AllocationFailure, SchemaTranslation) {
    sweep_count n;
    for (const char *schema : kSchemas) sweep_schema(schema, n);
    std::printf("schema_to_gbnf: %zu schemas, %ld calls, %ld failure points\n", std::size(kSchemas),
                n.calls, n.failure_points);
}

TEST(AllocationFailure, GrammarCompilation) {
    std::vector<std::string> texts(std::begin(kGrammars), std::end(kGrammars));
    for (const char *schema : kSchemas) {
        std::string refusal;
        std::string text = translated(schema, &refusal);
        if (!text.empty()) texts.push_back(text);
    }
    sweep_count n;
    for (const std::string &text : texts) sweep_grammar(text, n);
    std::printf("gr_parse: %zu grammars, %ld calls, %ld failure points\n", texts.size(), n.calls,
                n.failure_points);
}

} // namespace
