// Strings where patterns, formats and lengths meet: every string of a small
// alphabet checked against std::regex (ECMAScript, search) and a count of
// characters as the oracle; each format's grammar against its twin
// expression in both directions by documents drawn from each; const and
// enum members under formats.
#include "engine/engine.h"
#include "jsonschema/jsonschema.h"
#include "tools/sample.h"
#include "testing/translated.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

struct regular_case {
    std::vector<const char *> patterns; // all of them, through allOf
    unsigned min_len, max_len;          // max_len ~0u: none
};

const regular_case kRegular[] = {
    {{"^[a-z]+$"}, 0, 3},
    {{"^[a-z]+$"}, 2, ~0u},
    {{"a"}, 2, 4},
    {{"^a"}, 3, 3},
    {{"b$"}, 0, 2},
    {{"^(ab|ba)*$"}, 1, 5},
    {{"a{2,3}"}, 0, 5},
    {{"^[^-]*-[0-9]?$"}, 2, 4},
    {{"(a|b0)+"}, 4, ~0u},
    {{"^$"}, 0, 3},
    {{"-"}, 6, 6},
    {{"^a", "b$"}, 0, ~0u},
    {{"^a", "b$", "0"}, 0, 4},
    {{"^[ab]*$", "^[b0]*$"}, 1, 3},
    {{"^a+$", "^b+$"}, 0, ~0u}, // no string
    // a top-level alternative that is one group: its anchors are the pattern's
    {{"(^ab$)|(^b0)"}, 0, ~0u},
    {{"((^a)|b$)|(-)"}, 1, 4},
    // literal runs between counted states, and runs of one class
    {{"^[ab]*-ab0-[ab]*$"}, 0, 7},
    {{"a-b0"}, 5, 6},
    {{"^[ab]*-a?b0-[ab]+$"}, 1, 7},
    {{"^a{2,5}$"}, 0, 4},
    {{"^[ab0]{1,6}$", "0"}, 2, 5},
    {{"^-[ab]{0,3}0?$"}, 1, 4},
    // a search's open ends count their repetitions' fewest
    {{"[ab]{0,3}"}, 0, 2},
    {{"a[b0]{1,4}"}, 0, 5},
    {{"(-?[ab]+)0*$"}, 2, 6},
    {{"^(a0{2,3})+"}, 3, 7},
};

std::string schema_of(const regular_case &rc) {
    std::string s = R"({"type":"string","allOf":[)";
    for (size_t i = 0; i < rc.patterns.size(); i++) {
        if (i) s += ",";
        s += R"({"pattern":")" + std::string(rc.patterns[i]) + "\"}";
    }
    s += "]";
    if (rc.min_len) s += ",\"minLength\":" + std::to_string(rc.min_len);
    if (rc.max_len != ~0u) s += ",\"maxLength\":" + std::to_string(rc.max_len);
    return s + "}";
}

TEST(SchemaExtStrings, PatternsAndLengthsAgreeWithStdRegexOnEveryShortString) {
    const char kAlphabet[] = "ab0-";
    for (const regular_case &rc : kRegular) {
        const std::string schema = schema_of(rc);
        grammar g(schema);
        std::vector<std::regex> res;
        for (const char *p : rc.patterns) res.emplace_back(p, std::regex::ECMAScript);
        int admitted = 0;
        bool some_valid = false;
        // every string of up to 7 characters
        std::string s;
        for (int len = 0; len <= 7; len++) {
            std::vector<int> digit(len, 0);
            for (;;) {
                s.clear();
                for (int d : digit) s += kAlphabet[d];
                bool want = s.size() >= rc.min_len && s.size() <= rc.max_len;
                for (const std::regex &r : res) want = want && std::regex_search(s, r);
                some_valid = some_valid || want;
                if (g.m != nullptr) {
                    int got = g.accepts("\"" + s + "\"");
                    ASSERT_EQ(got, want ? 1 : 0) << schema << " on \"" << s << "\"";
                    admitted += got;
                }
                int k = len - 1;
                while (k >= 0 && ++digit[k] == 4) digit[k--] = 0;
                if (k < 0) break;
            }
        }
        if (g.m == nullptr) { // only a schema without a string may be refused, as empty
            EXPECT_FALSE(some_valid) << schema << ": " << g.error;
            EXPECT_EQ(g.err.code, GM_E_EMPTY) << schema << ": " << g.error;
        }
    }
}

struct doc_case {
    const char *schema;
    const char *doc;
    int want; // 1 accepted, 0 refused
};

const doc_case kDocs[] = {
    // lengths count characters, not bytes, beside a pattern
    {R"({"type":"string","pattern":"^.+$","maxLength":2})", "\"\xc3\xa9\xe2\x82\xac\"", 1},
    {R"({"type":"string","pattern":"^.+$","maxLength":2})", "\"\xc3\xa9\xe2\x82\xac!\"", 0},
    {R"({"type":"string","pattern":"^x","minLength":2})", "\"x\xf0\x9f\x98\x80\"", 1},
    // a format beside lengths: the length its strings always have says nothing
    {R"({"type":"string","format":"uuid","minLength":36,"maxLength":36})",
     R"("123e4567-e89b-12d3-a456-426614174000")", 1},
    {R"({"type":"string","format":"date-time","maxLength":20})", R"("2024-01-01T00:00:00Z")", 1},
    {R"({"type":"string","format":"date-time","maxLength":20})", R"("2024-01-01T00:00:00.5Z")", 0},
    {R"({"type":"string","format":"date-time","minLength":22})", R"("2024-01-01T00:00:00Z")", 0},
    {R"({"type":"string","format":"date-time","minLength":22})", R"("2024-01-01T00:00:00.5Z")", 1},
    {R"({"type":"string","format":"ipv4","maxLength":9})", R"("10.0.0.1")", 1},
    {R"({"type":"string","format":"ipv4","maxLength":9})", R"("10.0.0.10")", 1},
    {R"({"type":"string","format":"ipv4","maxLength":9})", R"("10.0.0.100")", 0},
    // a format beside a pattern, and named twice
    {R"({"type":"string","format":"date","pattern":"^2024-"})", R"("2024-02-29")", 1},
    {R"({"type":"string","format":"date","pattern":"^2024-"})", R"("2023-02-28")", 0},
    {R"({"allOf":[{"format":"email"},{"format":"email"}],"type":"string"})", R"("a@b.c")", 1},
    {R"({"allOf":[{"format":"email"},{"format":"email"}],"type":"string"})", R"("a.b.c")", 0},
    // const and enum members under a format
    {R"({"format":"date","enum":["2024-02-29","2023-02-29",1]})", R"("2024-02-29")", 1},
    {R"({"format":"date","enum":["2024-02-29","2023-02-29",1]})", R"("2023-02-29")", 0},
    {R"({"format":"date","enum":["2024-02-29","2023-02-29",1]})", "1", 1},
    {R"({"format":"email","const":"me@example.com"})", R"("me@example.com")", 1},
    // the formats of expressions
    {R"({"type":"string","format":"json-pointer"})", R"("/a~1b/0")", 1},
    {R"({"type":"string","format":"json-pointer"})", R"("/a~2")", 0},
    {R"({"type":"string","format":"json-pointer"})", R"("a")", 0},
    {R"({"type":"string","format":"relative-json-pointer"})", R"("1/a")", 1},
    {R"({"type":"string","format":"relative-json-pointer"})", R"("0#")", 1},
    {R"({"type":"string","format":"relative-json-pointer"})", R"("01#")", 0},
    {R"({"type":"string","format":"uri-reference"})", R"("../a/b?c#d")", 1},
    {R"({"type":"string","format":"uri-reference"})", R"("a:b")", 1},
    {R"({"type":"string","format":"uri-reference"})", R"("a b")", 0},
    {R"({"type":"string","format":"iri"})", "\"http://\xc3\xa9x.org/\xe2\x82\xac\"", 1},
    {R"({"type":"string","format":"uri"})", "\"http://\xc3\xa9x.org/\"", 0},
    {R"({"type":"string","format":"uri-template"})", R"("http://x.org/{id}{?q,page*}")", 1},
    {R"({"type":"string","format":"uri-template"})", R"("http://x.org/{id")", 0},
    {R"({"type":"string","format":"uri-template"})", "\"/a&(b)\"", 1},
    {R"({"type":"string","format":"uri-template"})", R"("/a'b")", 0},
    {R"({"type":"string","format":"hostname"})", R"("ab-c--d.example")", 1},
    {R"({"type":"string","format":"hostname"})", R"("xn--X.example")", 0},
    {R"({"type":"string","format":"idn-hostname"})", R"("ab-c.example")", 1},
    {R"({"type":"string","format":"idn-hostname"})", R"("ab--c.example")", 0},
    {R"({"type":"string","format":"regex"})", R"("^[a-z0-9_]+(\\.[a-z]+)*$")", 1},
    {R"({"type":"string","format":"regex"})", R"("(a")", 0},
    {R"({"type":"string","format":"regex"})", R"("a**")", 0},
};

TEST(SchemaExtStrings, FormatsMeetLengthsPatternsAndValues) {
    for (const doc_case &dc : kDocs) {
        grammar g(dc.schema);
        ASSERT_NE(g.m, nullptr) << dc.schema << ": " << g.error;
        EXPECT_EQ(g.accepts(dc.doc), dc.want) << dc.schema << " on " << dc.doc;
    }
    // every date string is ten characters: none has five
    grammar none(R"({"type":"string","format":"date","maxLength":5})");
    EXPECT_EQ(none.err.code, GM_E_EMPTY) << none.error;
}

// Documents drawn from g, each of which h must accept.
void drawn_from_accepted_by(const grammar &g, const grammar &h, const char *what) {
    sampler s(g.p);
    ASSERT_TRUE(s.ok());
    std::mt19937_64 rng(7);
    std::string doc;
    for (int i = 0; i < 300; i++) {
        if (!s.draw(rng, doc, 80)) continue;
        ASSERT_EQ(h.accepts(doc), 1) << what << ": " << doc;
    }
}

TEST(SchemaExtStrings, EachFormatsGrammarAndTwinExpressionAgree) {
    // a pattern that every string matches sends the format through its twin
    for (const char *f : {"date", "time", "date-time", "duration", "uuid", "ipv4", "ipv6",
                          "hostname", "email", "uri", "byte"}) {
        const std::string plain = std::string(R"({"type":"string","format":")") + f + "\"}";
        const std::string twin =
            std::string(R"({"type":"string","pattern":"","format":")") + f + "\"}";
        grammar a(plain), b(twin);
        ASSERT_NE(a.m, nullptr) << plain << ": " << a.error;
        ASSERT_NE(b.m, nullptr) << twin << ": " << b.error;
        drawn_from_accepted_by(a, b, f);
        drawn_from_accepted_by(b, a, f);
    }
}

TEST(SchemaExtStrings, AutomataPastTheirLimitsAreRefusedNamingThem) {
    const struct {
        const char *schema, *message;
    } kRows[] = {
        {R"({"type":"string","pattern":"^(a|b)*a(a|b){12}","maxLength":40})",
         R"(unsupported schema: pattern ("^(a|b)*a(a|b){12}") at #; more than 4096 states of the )"
         "automaton"},
        // searched beside a bound too long to count before the pattern (this once took
        // gigabytes)
        {R"({"type":"string","pattern":"ab0","maxLength":1000000000})",
         "unsupported schema: maxLength (1000000000) at #; more than 20000 states counted to the "
         "length"},
        {R"({"type":"string","pattern":"^[a-z]*(x[0-9]{1,100}y*)?$","maxLength":4000})",
         "unsupported schema: maxLength (4000) at #; more than 20000 states counted to the length"},
    };
    for (const auto &row : kRows) {
        grammar g(row.schema);
        EXPECT_EQ(g.err.code, GM_E_UNSUPPORTED) << row.schema;
        EXPECT_STREQ(g.err.message, row.message) << row.schema;
    }
}

} // namespace
