// Hostile inputs: huge, deeply nested, exponential and every-byte texts must
// each end at once with their exact result, never a crash or a hang. Each
// case prints how long it took; times are reported, not asserted.
#include "grammar/grammar.h"
#include "schema/json_reader_internal.h"
#include "schema/schema.h"
#include "testing/invariants.h"
#include "testing/plain_matcher.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// Runs fn and prints its time under the case's name.
void timed(const char *name, const std::function<void()> &fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    std::printf("hostile: %-44s %9.1f ms\n", name, ms.count());
}

// Runs fn on a thread with a call stack of the given size, so that a reader
// or parser that recurses per nesting level shows it by crashing here.
void on_small_stack(size_t bytes, const std::function<void()> &fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto call = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()> *>(&fn)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

struct grammar {
    std::unique_ptr<gr_grammar> g = std::make_unique<gr_grammar>();
    ~grammar() { gr_free(g.get()); }
    int parse(const std::string &text) { return gr_parse(g.get(), text.c_str()); }
};

struct translation {
    std::string text; // the grammar, or "" when refused
    std::string err;
};

translation translate(const std::string &schema) {
    char err[GR_ERR_MAX] = "";
    char *out = schema_to_gbnf(schema.c_str(), err, sizeof err);
    translation t{out != nullptr ? out : "", out != nullptr ? "" : err};
    std::free(out);
    return t;
}

std::string repeat(const std::string &s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

// Feeds doc; returns the number of bytes accepted before the first result
// other than 1, and that result in *last (1 when all were accepted).
size_t walk(gr_state *s, const std::string &doc, int *last) {
    *last = 1;
    for (size_t i = 0; i < doc.size(); i++) {
        *last = gr_accept(s, static_cast<uint8_t>(doc[i]));
        if (*last != 1) return i;
    }
    return doc.size();
}

constexpr size_t kTenMegabytes = 10u << 20;

struct big_grammar {
    const char *name;
    std::string text;
    int rc;
    std::string err;
};

TEST(Hostile, TenMegabyteGrammars) {
    // 1000 rules of 1750 classes each, chained through references.
    std::string rules = "root ::= r0\n";
    for (int i = 0; i < 1000; i++) {
        rules += "r" + std::to_string(i) + " ::= " + repeat("[a-z] ", 1750);
        rules += i < 999 ? "r" + std::to_string(i + 1) + "\n" : "\n";
    }
    const big_grammar cases[] = {
        {"10 MB grammar of 1000 rules", rules, 0, ""},
        {"10 MB of comments",
         "root ::= \"x\"\n" + repeat("# " + std::string(98, 'c') + "\n", 104858), 0, ""},
        {"10 MB unterminated class", "root ::= [" + std::string(kTenMegabytes, 'q'), -1,
         "unterminated character class"},
        {"10 MB identifier", "root ::= " + std::string(kTenMegabytes, 'x'), -1,
         "rule '" + std::string(63, 'x') + "' is used but never defined"},
        {"10 MB name without ::=", std::string(kTenMegabytes, 'y') + " = \"a\"", -1,
         ("expected '::=' after '" + std::string(200, 'y')).substr(0, GR_ERR_MAX - 1)},
    };
    for (const big_grammar &c : cases) {
        ASSERT_GE(c.text.size(), kTenMegabytes) << c.name;
        grammar g;
        int rc = 0;
        timed(c.name, [&] { rc = g.parse(c.text); });
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(g.g->err, c.err) << c.name;
    }
}

TEST(Hostile, LargeGrammarWalks) {
    std::string text = "root ::= r0\n";
    for (int i = 0; i < 1000; i++)
        text += "r" + std::to_string(i) + " ::= " + repeat("[a-z] ", 1750) +
                (i < 999 ? "r" + std::to_string(i + 1) + "\n" : "\n");
    grammar g;
    ASSERT_EQ(g.parse(text), 0) << g.g->err;
    EXPECT_EQ(g.g->nrules, 1001);
    EXPECT_EQ(grammar_faults(*g.g), "");
    // Rule r62 is matched 64 frames deep, so the last byte of r62 fails: the
    // reference to r63 after it would need a 65th frame.
    auto s = std::make_unique<gr_state>();
    gr_state_init(s.get(), g.g.get());
    ASSERT_EQ(s->live, 1);
    int last = 0;
    size_t n = 0;
    timed("walk through 62 rules of 1750 bytes",
          [&] { n = walk(s.get(), std::string(1750 * 100, 'k'), &last); });
    EXPECT_EQ(last, -1);
    EXPECT_EQ(n, 1750u * 63 - 1);
}

TEST(Hostile, HundredThousandNestedGroups) {
    const std::string text =
        "root ::= " + std::string(100000, '(') + "\"a\"" + std::string(100000, ')');
    grammar g;
    int rc = 0;
    timed("100,000 nested groups", [&] { rc = g.parse(text); });
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(g.g->err, "groups are nested too deeply");
}

// The reader recurses once per level up to its depth limit, so these run on
// a stack of 1 MiB: a frame of more than about 1 KiB per level would show.
TEST(Hostile, MillionNestedJsonBrackets) {
    const std::string open(1000000, '['), both = open + std::string(1000000, ']');
    const struct {
        const char *name;
        const std::string &text;
    } texts[] = {{"reader: 1,000,000 '['", open}, {"reader: 1,000,000 '[' then ']'", both}};
    on_small_stack(1u << 20, [&] {
        for (const auto &t : texts) {
            j_reader r{t.text.c_str()};
            jval *v = nullptr;
            timed(t.name, [&] { v = j_parse_val(&r); });
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(r.cur, t.text.c_str() + t.text.size()) << t.name;
            // J_MAX_DEPTH levels are built; the one below reads as null.
            const jval *inner = v;
            int levels = 0;
            while (inner->kind == J_ARRAY && inner->count == 1) inner = inner->items[0], levels++;
            EXPECT_EQ(levels, J_MAX_DEPTH) << t.name;
            EXPECT_EQ(inner->kind, J_NULL) << t.name;
            sgb_free_jval(v);
        }
        translation t;
        timed("schema: 1,000,000 '['", [&] { t = translate(open); });
        EXPECT_EQ(t.err, "unsupported schema: schema node not an object");
        const std::string items = repeat("{\"type\":\"array\",\"items\":", 1000000);
        timed("schema: 1,000,000 nested items", [&] { t = translate(items); });
        EXPECT_EQ(t.err, "unsupported schema: nesting too deep");
    });
}

std::string nested_arrays(int levels) {
    return repeat("{\"type\":\"array\",\"items\":", levels) + "{\"type\":\"integer\"}" +
           std::string(levels, '}');
}

TEST(Hostile, NestedArraySchemas) {
    const struct {
        int levels;
        const char *name;
        const char *err;
    } cases[] = {
        {40, "schema: 40 nested arrays", "unsupported schema: nesting too deep"},
        {24, "schema: 24 nested arrays", "unsupported schema: grammar text too large"},
    };
    for (const auto &c : cases) {
        translation t;
        timed(c.name, [&] { t = translate(nested_arrays(c.levels)); });
        EXPECT_EQ(t.err, c.err);
    }
    // Fewer levels translate, and the compiler stops at its rule table.
    translation t = translate(nested_arrays(12));
    ASSERT_NE(t.text, "") << t.err;
    grammar g;
    timed("gr_parse: 12 nested arrays", [&] { EXPECT_EQ(g.parse(t.text), -1); });
    EXPECT_STREQ(g.g->err, "grammar is too large");
}

TEST(Hostile, ExponentialExpansion) {
    // Both items can match nothing in two ways, so the paths double with
    // each item: 2^40 of them lead to the one stack that waits on "z".
    grammar empty;
    ASSERT_EQ(empty.parse("root ::= " + repeat("e ", 40) + "\"z\"\ne ::= \"\" | \"\""), 0);
    auto s = std::make_unique<gr_state>();
    timed("gr_state_init: 40 items e ::= \"\" | \"\"",
          [&] { gr_state_init(s.get(), empty.g.get()); });
    EXPECT_EQ(s->live, 1);
    EXPECT_EQ(dump_stacks(*s), "0.0.40");
    EXPECT_EQ(gr_accept(s.get(), 'z'), 1);
    EXPECT_EQ(dump_stacks(*s), "-");

    // Here the nested expansions run out after 32 skipped items, far from
    // the end, so even the plain walk that follows every path fails soon and
    // gives the exact result.
    grammar groups;
    ASSERT_EQ(groups.parse("root ::= " + repeat("( [a-z]* | [0-9]* ) ", 40) + "\"z\""), 0);
    auto plain = std::make_unique<gr_state>();
    timed("gr_state_init: 40 items ( [a-z]* | [0-9]* )",
          [&] { gr_state_init(s.get(), groups.g.get()); });
    ASSERT_EQ(plain_init(plain.get(), groups.g.get(), PLAIN_MAX_WORK), plain_result::done);
    EXPECT_EQ(s->live, 0);
    EXPECT_TRUE(same_state(*s, *plain)) << dump_stacks(*s) << "\n" << dump_stacks(*plain);
}

// Translates and compiles a schema that must pass both, timing each step.
void compile_timed(const std::string &what, const std::string &schema, grammar &g) {
    translation t;
    timed(("schema: " + what).c_str(), [&] { t = translate(schema); });
    ASSERT_NE(t.text, "") << t.err;
    int rc = -1;
    timed(("gr_parse: " + what).c_str(), [&] { rc = g.parse(t.text); });
    ASSERT_EQ(rc, 0) << g.g->err;
}

TEST(Hostile, FiveThousandProperties) {
    std::string schema = "{\"type\":\"object\",\"properties\":{", required, doc = "{";
    for (int i = 0; i < 5000; i++) {
        const std::string name = "\"p" + std::to_string(i) + "\"";
        schema += (i > 0 ? "," : "") + name + ":{\"type\":\"integer\"}";
        required += (i > 0 ? "," : "") + name;
        doc += (i > 0 ? "," : "") + name + ":" + std::to_string(i);
    }
    schema += "},\"required\":[" + required + "]}";
    doc += "}";
    grammar g;
    ASSERT_NO_FATAL_FAILURE(compile_timed("5,000 properties, all required", schema, g));
    // The root alternative holds every property in one sequence; where its
    // position would pass 32767 the state dies instead of wrapping.
    const gr_alt &root = g.g->rules[g.g->root_rule].alts[0];
    ASSERT_GT(root.nelems, 32767);
    auto s = std::make_unique<gr_state>();
    gr_state_init(s.get(), g.g.get());
    int last = 0;
    size_t n = 0;
    timed("walk: 5,000 properties", [&] { n = walk(s.get(), doc, &last); });
    EXPECT_EQ(last, -1);
    EXPECT_GT(n, doc.size() / 3);
    ASSERT_GT(s->nstacks, 0);
    for (int i = 0; i < s->nstacks; i++) EXPECT_EQ(s->stacks[i].frames[0].pos, INT16_MAX);
}

TEST(Hostile, HundredThousandEnumMembers) {
    std::string schema = "{\"enum\":[";
    for (int i = 0; i < 100000; i++) schema += (i > 0 ? "," : "") + std::to_string(i);
    schema += "]}";
    grammar g;
    ASSERT_NO_FATAL_FAILURE(compile_timed("enum of 100,000 members", schema, g));
    // Each member waits on its first byte in a stack of its own, after the
    // four of the leading whitespace: the 65th stack fails.
    auto s = std::make_unique<gr_state>();
    timed("gr_state_init: enum of 100,000 members", [&] { gr_state_init(s.get(), g.g.get()); });
    EXPECT_EQ(s->live, 0);
    EXPECT_EQ(s->nstacks, 64);
}

// Bytes 1 to 255 in order, written into a literal or a JSON string with only
// the escapes each needs.
std::string every_byte(const char *quote_escape, const char *backslash_escape) {
    std::string out;
    for (int b = 1; b < 256; b++) {
        if (b == '"')
            out += quote_escape;
        else if (b == '\\')
            out += backslash_escape;
        else
            out += static_cast<char>(b);
    }
    return out;
}

TEST(Hostile, EveryByteValue) {
    std::string raw;
    for (int b = 1; b < 256; b++) raw += static_cast<char>(b);

    grammar bare;
    EXPECT_EQ(bare.parse(raw), -1);
    EXPECT_STREQ(bare.g->err, "expected a rule, found '\x01'");

    // A comment may hold every byte but the line feed that ends it.
    std::string comment = raw;
    comment.erase(comment.find('\n'), 1);
    grammar commented;
    EXPECT_EQ(commented.parse("root ::= \"x\" #" + comment), 0) << commented.g->err;

    grammar literal;
    ASSERT_EQ(literal.parse("root ::= \"" + every_byte("\\\"", "\\\\") + "\""), 0)
        << literal.g->err;
    auto s = std::make_unique<gr_state>();
    gr_state_init(s.get(), literal.g.get());
    char forced[256];
    ASSERT_EQ(gr_forced(s.get(), forced, sizeof forced), 255);
    EXPECT_EQ(std::string(forced, 255), raw);
    int last = 0;
    EXPECT_EQ(walk(s.get(), raw, &last), 255u);
    uint8_t mask[32];
    int can_end = 0;
    EXPECT_EQ(gr_admissible(s.get(), mask, &can_end), 0);
    EXPECT_EQ(can_end, 1);

    // In a class "]" and "\" need escapes; "^" is a member anywhere but first.
    std::string members;
    for (int b = 1; b < 256; b++) {
        if (b == ']' || b == '\\') members += '\\';
        members += static_cast<char>(b);
    }
    grammar cls;
    ASSERT_EQ(cls.parse("root ::= [" + members + "]"), 0) << cls.g->err;
    gr_state_init(s.get(), cls.g.get());
    EXPECT_EQ(gr_admissible(s.get(), mask, &can_end), 255);
    EXPECT_EQ(mask[0], 0xFE);

    translation bytes = translate(raw);
    EXPECT_EQ(bytes.err, "unsupported schema: schema node not an object");

    // A property name and a const holding every byte, raw in the schema
    // text; the document writes the control bytes as JSON escapes.
    const std::string json_raw = every_byte("\\\"", "\\\\");
    translation every = translate("{\"type\":\"object\",\"properties\":{\"" + json_raw +
                                  "\":{\"const\":\"" + json_raw + "\"}}}");
    ASSERT_NE(every.text, "") << every.err;
    grammar g;
    ASSERT_EQ(g.parse(every.text), 0) << g.g->err << "\n" << every.text;
    std::string escaped;
    for (int b = 1; b < 256; b++) {
        const char *named[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
        if (b >= 8 && b <= 13 && named[b - 8] != nullptr) {
            escaped += named[b - 8];
        } else if (b < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            escaped += buf;
        } else if (b == '"' || b == '\\') {
            escaped += '\\';
            escaped += static_cast<char>(b);
        } else {
            escaped += static_cast<char>(b);
        }
    }
    const std::string doc = "{\"" + escaped + "\":\"" + escaped + "\"}";
    gr_state_init(s.get(), g.g.get());
    EXPECT_EQ(walk(s.get(), doc, &last), doc.size());
    gr_admissible(s.get(), mask, &can_end);
    EXPECT_EQ(can_end, 1);
}

} // namespace
