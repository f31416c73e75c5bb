// The extended translator: exact grammar texts per keyword (file pairs in
// tests/data/schema-ext), documents accepted and refused through the
// engine, refusals with their code, offset and JSON pointer, the strict
// reader against the JSON Parsing Test Suite, numeric bounds against exact
// arithmetic, and allocation failure at every point.
#include "base/alloc_internal.h"
#include "engine/engine.h"
#include "grammar/grammar.h"
#include "jsonschema/jsonschema.h"
#include "testing/comma_locale.h"
#include "testing/error_place.h"
#include "testing/json_suite.h"
#include "testing/test_alloc.h"
#include "testing/translated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A translation compiled by the engine, with a matcher to walk documents.
struct compiled {
    // Owned here and built before the matcher that is made from it. It can be set while m is null,
    // when the grammar compiled but no matcher could be made.
    gm_program *p = nullptr;
    // Null whenever translation, compilation or the making of the matcher failed. The method
    // accepts hands it to the engine without a test, so check that error is empty before asking
    // about a document.
    gm_matcher *m = nullptr;
    // Holds the translator's message when there was no grammar text, otherwise the engine's
    // message followed by the grammar it was given.
    std::string error;
    // Works in two stages: the schema becomes grammar text, then the text becomes a program and a
    // matcher. A failure at either stage is left in error and nothing is thrown, so the caller
    // decides how to report it. The options are used only during the constructor, so the caller
    // may change or drop them afterwards.
    explicit compiled(const std::string &schema, const sx_options *o = nullptr) {
        outcome t = translate(schema, o);
        // An empty text is the sign of a refusal. Returning here leaves both pointers null, and
        // the destructor then has nothing built to release.
        if (t.text.empty()) {
            error = t.err.message;
            return;
        }
        gm_error e;
        p = gm_compile(t.text.data(), t.text.size(), nullptr, &e);
        // The second call runs only after the first succeeded, so a failed compile also leaves m
        // null. The single test of m below therefore covers both failures, and e holds the message
        // of the call that failed.
        if (p != nullptr) m = gm_matcher_new(p, nullptr, &e);
        if (m == nullptr) error = std::string(e.message) + " in\n" + t.text;
    }
    // Releases in the reverse of the order of creation, the matcher before the program it was made
    // from.
    ~compiled() {
        gm_matcher_free(m);
        gm_program_free(p);
    }
    // A copy would hold the same two pointers, and both destructors would free them; forbidding
    // copies keeps one owner.
    compiled(const compiled &) = delete;
    compiled &operator=(const compiled &) = delete;
    // 1 accepted, 0 refused, -1 a limit of the matcher
    int accepts(const std::string &doc) const {
        // Starting from the beginning on each call lets one compiled schema be asked about many
        // documents, in any order, with no trace of the one before.
        gm_matcher_reset(m);
        // A count below the size means the matcher stopped inside the document. If it is still
        // live, the grammar refused the next byte, which is an ordinary 0; in any other state it
        // stopped for a reason of its own. Keeping that apart as -1 stops a test that expects a
        // refusal from passing because a limit was hit.
        if (gm_accept_bytes(m, doc.data(), doc.size()) < doc.size())
            return gm_status(m) == GM_LIVE ? 0 : -1;
        // Taking all the bytes is not enough: "[1" is a prefix of a valid array and is taken
        // whole, yet it is no document. The answer is 1 only where the grammar may also end.
        return gm_can_end(m);
    }
};

// ---- exact texts ----

const std::filesystem::path kGoldenDir = GRAMMASK_EXT_GOLDEN_DIR;
// An array and not a pointer, so that sizeof gives its length with the closing null: 13 for these
// 12 characters. That is why the uses below subtract 1.
const char kSchemaSuffix[] = ".schema.json";

// Binary mode keeps line ends as they are stored, which a byte for byte comparison needs. A file
// that cannot be opened reads as an empty string, so a missing golden shows up as a difference
// from the translated text and not as an exception.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Finds the cases by listing the directory, so a new pair of files becomes a test with no change
// to the code. Only the schema half of a pair is looked for, and the name is what is left once the
// suffix is cut off.
std::vector<std::string> golden_names() {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code passed in, a directory that cannot be opened gives an empty range instead
    // of an exception. The list is then empty, which the count in ComePaired reports.
    for (const auto &e : std::filesystem::directory_iterator(kGoldenDir, ec)) {
        const std::string f = e.path().filename().string();
        // The subtraction is unsigned and wraps for a name shorter than the suffix: "a.gbnf" has 6
        // characters, less 12. The length test must therefore stay first in the condition below,
        // since compare throws when its position lies past the end of the string.
        const size_t n = f.size() - (sizeof kSchemaSuffix - 1);
        if (f.size() > sizeof kSchemaSuffix - 1 &&
            f.compare(n, std::string::npos, kSchemaSuffix) == 0)
            names.push_back(f.substr(0, n));
    }
    // The order of a directory listing is unspecified; sorting gives the same order of tests on
    // each system.
    std::sort(names.begin(), names.end());
    return names;
}

// NAME.schema.json translates with the default options (openapi_NAME in the
// OpenAPI 3.0 dialect) to exactly NAME.gbnf,
// which the engine and the core compiler take. GRAMMASK_UPDATE_GOLDENS=1 rewrites NAME.gbnf
// from the translator instead, for review in the diff.
class ExtGolden : public ::testing::TestWithParam<std::string> {};

// Goes from schema file to text, compares the text with the golden, then gives the same text to
// both recognisers, so a golden that matches but cannot be compiled still fails.
TEST_P(ExtGolden, ExactTextThatCompiles) {
    const std::filesystem::path gbnf = kGoldenDir / (GetParam() + ".gbnf");
    sx_options opt;
    sx_options_init(&opt);
    // Searching backwards from position 0 can only match at position 0, so this is a test for a
    // prefix; a name with "openapi_" further on keeps the default dialect.
    if (GetParam().rfind("openapi_", 0) == 0) opt.draft = SX_DRAFT_OPENAPI_3_0;
    outcome o = translate(read_file(kGoldenDir / (GetParam() + kSchemaSuffix)), &opt);
    // An assertion that ends the test, placed ahead of the rewriting below, so that a schema the
    // translator refuses cannot replace its golden with an empty file.
    ASSERT_EQ(std::string(o.err.message), "");
    const char *update = std::getenv("GRAMMASK_UPDATE_GOLDENS");
    // The stream is a temporary that is flushed and closed at the end of this statement. The
    // comparison that follows then reads the finished file, so in this mode it compares the text
    // with what was just written.
    if (update != nullptr && std::strcmp(update, "1") == 0)
        std::ofstream(gbnf, std::ios::binary) << o.text;
    EXPECT_EQ(o.text, read_file(gbnf));
    // both recognisers take it: the engine, and the fixed record it fits
    gm_error e;
    gm_program *p = gm_compile(o.text.data(), o.text.size(), nullptr, &e);
    EXPECT_NE(p, nullptr) << e.message;
    gm_program_free(p);
    // Kept on the heap and value-initialised before the parser fills it in. The smart pointer owns
    // only the record itself; what the parser hung on it is released by gr_free, which must run
    // first.
    auto g = std::make_unique<gr_grammar>();
    EXPECT_EQ(gr_parse(g.get(), o.text.c_str()), 0) << g->err;
    gr_free(g.get());
}

// The file name becomes the last part of the test's name. GoogleTest takes only letters, digits
// and underscores there and wants no duplicates, so golden files must be named within those
// limits.
INSTANTIATE_TEST_SUITE_P(SchemaExt, ExtGolden, ::testing::ValuesIn(golden_names()),
                         [](const auto &info) { return info.param; });

// Guards the parameterised suite from outside: a suite made from a directory listing would shrink
// without a word if files went missing.
TEST(ExtGoldenFiles, ComePaired) {
    const std::vector<std::string> names = golden_names();
    // Catches a directory that could not be read or was emptied. Without it the equality at the
    // end would hold as 0 == 0.
    EXPECT_GE(names.size(), 30u);
    size_t files = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(kGoldenDir, ec)) {
        (void)e;
        files++;
    }
    // Counts everything in the directory, not just the two known suffixes. With 30 names there
    // must be 60 entries; a stray note or an orphaned grammar makes 61, and a schema with no
    // grammar beside it makes 31 names but 61 files where 62 are due.
    EXPECT_EQ(files, 2 * names.size());
}

// ---- documents ----

enum verdict { REFUSE = 0, ACCEPT = 1 };

// One row is one question to one grammar. A schema is repeated in full for each of its documents,
// so a failing row can be read and moved by itself.
struct doc_case {
    const char *schema;
    // Some rows hold malformed UTF-8 written as hex escapes, and those bytes go to the matcher
    // unchanged. Being a C string, a document ends at its first zero byte, so none can contain
    // one.
    const char *doc;
    // The two values equal what compiled::accepts returns for a refusal and an acceptance. Its
    // third answer, -1, equals neither, so a row that runs into a matcher limit fails whichever
    // verdict it expects.
    verdict want;
    // Rows that leave this out get the 2020-12 rules. The same schema can change its verdict with
    // it: {"const":1} admits 2 in draft 4, where const is no keyword, and refuses it in draft 6.
    sx_draft dialect = SX_DRAFT_2020_12; // for a schema without $schema
};

constexpr sx_draft OPENAPI = SX_DRAFT_OPENAPI_3_0;

// Compact whitespace, so each row shows the one form a generator writes.
const doc_case kDocs[] = {
    // optional properties: any subset, in schema order, the required one present
    {R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"},"c":{"type":"null"}},"required":["b"]})",
     R"({"b":null})", ACCEPT},
    {R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"},"c":{"type":"null"}},"required":["b"]})",
     R"({"a":null,"b":null,"c":null})", ACCEPT},
    {R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"},"c":{"type":"null"}},"required":["b"]})",
     R"({"a":null,"c":null})", REFUSE},
    {R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"},"c":{"type":"null"}},"required":["b"]})",
     R"({"b":null,"a":null})", REFUSE},
    {R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"}}})", R"({})",
     ACCEPT},
    {R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"}}})", R"({"b":null})",
     ACCEPT},
    {R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"}}})",
     R"({,"b":null})", REFUSE},
    {R"({"type":"object","properties":{"a":{"type":"null"}}})", R"({"z":null})", REFUSE},
    // additional members: any key but the declared ones
    {R"({"properties":{"ab":{"type":"null"}},"additionalProperties":{"type":"integer"}})",
     R"({"ab":null,"a":1,"abc":2,"b":3})", ACCEPT},
    {R"({"properties":{"ab":{"type":"null"}},"additionalProperties":{"type":"integer"}})",
     R"({"ab":1})", REFUSE},
    {R"({"properties":{"ab":{"type":"null"}},"additionalProperties":{"type":"integer"}})",
     R"({"a":1,"ab":null})", REFUSE},
    {R"({"properties":{"é":{"type":"null"}},"additionalProperties":{"type":"integer"}})",
     R"({"é":1})", REFUSE},
    {R"({"properties":{"é":{"type":"null"}},"additionalProperties":{"type":"integer"}})",
     R"({"è":1})", ACCEPT},
    {R"({"type":"object"})", R"({"any":[1,{"x":"y"}],"more":null})", ACCEPT},
    // an allOf holding an anyOf
    {R"({"allOf":[{"anyOf":[{"type":"string"}]}]})", R"("x")", ACCEPT},
    {R"({"allOf":[{"anyOf":[{"type":"string"}]}]})", "1", REFUSE},
    {R"({"allOf":[{"anyOf":[{"type":"string"},{"type":"null"}]},{"anyOf":[{"type":"null"},{"type":"integer"}]}]})",
     "null", ACCEPT},
    {R"({"allOf":[{"anyOf":[{"type":"string"},{"type":"null"}]},{"anyOf":[{"type":"null"},{"type":"integer"}]}]})",
     "1", REFUSE},
    {R"({"type":"object","allOf":[{"$ref":"#/$defs/a"}],"$defs":{"a":{"anyOf":[{"required":["x"]}]}},"properties":{"x":{"type":"null"}}})",
     R"({"x":null})", ACCEPT},
    {R"({"type":"object","allOf":[{"$ref":"#/$defs/a"}],"$defs":{"a":{"anyOf":[{"required":["x"]}]}},"properties":{"x":{"type":"null"}}})",
     R"({})", REFUSE},
    // and reached through a $ref that replaces its node (draft 4)
    {R"({"definitions":{"c":{"anyOf":[{"type":"string"}]}},"allOf":[{"$ref":"#/definitions/c"}]})",
     R"("x")", ACCEPT, SX_DRAFT_4},
    {R"({"definitions":{"c":{"anyOf":[{"type":"string"}]}},"allOf":[{"$ref":"#/definitions/c"}]})",
     "1", REFUSE, SX_DRAFT_4},
    // int32 and int64 bound numbers to integers of their widths
    {R"({"type":"number","format":"int32"})", "1.5", REFUSE},
    {R"({"type":"number","format":"int32"})", "-2147483648", ACCEPT},
    {R"({"type":"number","format":"int32"})", "2147483648", REFUSE},
    {R"({"type":"number","format":"int64"})", "0.5", REFUSE},
    {R"({"format":"int32"})", R"("text")", ACCEPT},
    // type arrays, no type, nullable
    {R"({"type":["integer","null"]})", "null", ACCEPT},
    {R"({"type":["integer","null"]})", "1.5", REFUSE},
    {R"({"maxLength":1})", "[\"long string\"]", ACCEPT},
    {R"({"maxLength":1})", R"("ab")", REFUSE},
    {R"({"type":"string","nullable":true})", "null", ACCEPT, OPENAPI},
    {R"({"type":"string","nullable":true})", R"("x")", ACCEPT, OPENAPI},
    {R"({"type":"string","nullable":false})", "null", REFUSE, OPENAPI},
    // nullable is no keyword of JSON Schema: an annotation
    {R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"string","nullable":true})",
     "null", REFUSE},
    {R"({"type":"string","nullable":true})", "null", REFUSE, SX_DRAFT_7},
    // each dialect's forms: exclusive bounds, item lists, dependencies, const
    {R"({"type":"integer","minimum":1,"exclusiveMinimum":true})", "1", REFUSE, SX_DRAFT_4},
    {R"({"type":"integer","minimum":1,"exclusiveMinimum":true})", "2", ACCEPT, SX_DRAFT_4},
    {R"({"type":"integer","maximum":1,"exclusiveMaximum":true})", "1", REFUSE, OPENAPI},
    {R"({"type":"integer","maximum":1,"exclusiveMaximum":false})", "1", ACCEPT, OPENAPI},
    {R"({"type":"integer","exclusiveMinimum":1})", "1", REFUSE, SX_DRAFT_6},
    {R"({"items":[{"type":"null"}],"additionalItems":false})", "[null,1]", REFUSE, SX_DRAFT_7},
    {R"({"items":[{"type":"null"}],"additionalItems":false})", "[null]", ACCEPT, SX_DRAFT_2019_09},
    {R"({"prefixItems":[{"type":"null"}],"items":false})", "[null,1]", REFUSE},
    {R"({"prefixItems":[{"type":"null"}],"items":false})", "[null]", ACCEPT},
    // prefixItems is no keyword before 2020-12, additionalItems none in it
    {R"({"prefixItems":[{"type":"null"}]})", "[1]", ACCEPT, SX_DRAFT_2019_09},
    {R"({"prefixItems":[{"type":"null"}],"additionalItems":false})", "[null,1]", ACCEPT},
    {R"({"properties":{"a":{}},"dependencies":{"a":["b"]}})", R"({"a":1})", ACCEPT},
    {R"({"properties":{"a":{}},"dependentRequired":{"a":["b"]}})", R"({"a":1})", ACCEPT,
     SX_DRAFT_7},
    {R"({"const":1})", "2", ACCEPT, SX_DRAFT_4},
    {R"({"const":1})", "2", REFUSE, SX_DRAFT_6},
    // strings: lengths in characters, escapes one character, only valid UTF-8
    {R"({"type":"string","maxLength":2})", "\"\xc3\xa9\xe2\x82\xac\"", ACCEPT},
    {R"({"type":"string","maxLength":2})", "\"\\n\\u00e9\"", ACCEPT},
    {R"({"type":"string","maxLength":1})", "\"\\ud83d\\ude00\"", ACCEPT},
    {R"({"type":"string","maxLength":1})", "\"\\ud83d\"", REFUSE},
    {R"({"type":"string","minLength":2})", "\"\xf0\x9f\x98\x80\"", REFUSE},
    {R"({"type":"string"})", "\"\xc0\xaf\"", REFUSE},
    {R"({"type":"string"})", "\"\xed\xa0\x80\"", REFUSE},
    {R"({"type":"string"})", "\"\x80\"", REFUSE},
    {R"({"type":"string"})", "\"\xf4\x90\x80\x80\"", REFUSE},
    // patterns: search semantics, anchors, classes
    {R"({"type":"string","pattern":"b+"})", R"("abbc")", ACCEPT},
    {R"({"type":"string","pattern":"^b+$"})", R"("abbc")", REFUSE},
    {R"({"type":"string","pattern":"^[^a-c]\\d{2}$"})", R"("x42")", ACCEPT},
    {R"({"type":"string","pattern":"^[^a-c]\\d{2}$"})", R"("b42")", REFUSE},
    {R"({"type":"string","pattern":"^a\\.b$"})", R"("a.b")", ACCEPT},
    {R"({"type":"string","pattern":"^a\\.b$"})", R"("axb")", REFUSE},
    {R"({"type":"string","pattern":"^\"$"})", R"("\"")", ACCEPT},
    // formats
    // a negated class leaves out what any dialect's \s, \d, \w match: ECMA-262's \s holds
    // U+FEFF, Unicode-aware ones U+001C-001F and U+0085, and non-ASCII digits and letters
    {R"({"type":"string","pattern":"^[^:\\s]+$"})", R"("ab")", ACCEPT},
    {R"({"type":"string","pattern":"^[^:\\s]+$"})", "\"a\xEF\xBB\xBF\"", REFUSE},
    {R"({"type":"string","pattern":"^[^:\\s]+$"})", R"("a\u001e")", REFUSE},
    {R"({"type":"string","pattern":"^[^:\\s]+$"})", R"("a\u001f")", REFUSE},
    {R"({"type":"string","pattern":"^[^:\\s]+$"})", "\"a\xC2\x85\"", REFUSE},
    {R"({"type":"string","pattern":"^[^\\d]$"})", "\"\xD9\xA3\"", REFUSE},
    {R"({"type":"string","pattern":"^[^\\d]$"})", R"("x")", ACCEPT},
    {R"({"type":"string","pattern":"^[^\\w]$"})", "\"\xC3\xA9\"", REFUSE},
    {R"({"type":"string","pattern":"^[^\\w]$"})", R"("-")", ACCEPT},
    // and a negated class of the negated escapes takes only what every dialect's escape takes
    {R"({"type":"string","pattern":"^[^\\D]$"})", "\"\xC3\xA9\"", REFUSE},
    {R"({"type":"string","pattern":"^[^\\D]$"})", R"("7")", ACCEPT},
    {R"({"type":"string","pattern":"^[^\\W]$"})", "\"\xC3\xA9\"", REFUSE},
    {R"({"type":"string","pattern":"^[^\\S]$"})", "\"\xEF\xBB\xBF\"", REFUSE},
    {R"({"type":"string","pattern":"^[^\\S]$"})", R"(" ")", ACCEPT},
    {R"({"format":"date"})", R"("2024-02-29")", ACCEPT},
    {R"({"format":"date"})", R"("2023-02-29")", REFUSE},
    {R"({"format":"date"})", R"("1900-02-29")", REFUSE},
    {R"({"format":"date"})", R"("2000-02-29")", ACCEPT},
    {R"({"format":"date"})", R"("2024-04-31")", REFUSE},
    {R"({"format":"ipv4"})", R"("192.168.0.1")", ACCEPT},
    {R"({"format":"ipv4"})", R"("192.168.0.01")", REFUSE},
    {R"({"format":"ipv4"})", R"("256.1.1.1")", REFUSE},
    {R"({"format":"ipv6"})", R"("::ffff:1.2.3.4")", ACCEPT},
    {R"({"format":"ipv6"})", R"("1:2:3:4:5:6:7:8:9")", REFUSE},
    {R"({"format":"uuid"})", R"("123e4567-e89b-12d3-a456-426614174000")", ACCEPT},
    {R"({"format":"duration"})", R"("P1Y2M3DT4H5M6S")", ACCEPT},
    {R"({"format":"duration"})", R"("P1S")", REFUSE},
    {R"({"format":"time"})", R"("23:59:60Z")", REFUSE},
    {R"({"format":"byte"})", R"("aGk=")", ACCEPT},
    {R"({"format":"byte"})", R"("aGk")", REFUSE},
    {R"({"type":"integer","format":"int32"})", "2147483647", ACCEPT},
    {R"({"type":"integer","format":"int32"})", "2147483648", REFUSE},
    {R"({"type":"integer","format":"int64"})", "-9223372036854775808", ACCEPT},
    {R"({"type":"number","format":"double"})", "1.5e3", ACCEPT},
    // numbers
    {R"({"type":"integer","minimum":-3,"maximum":250})", "-3", ACCEPT},
    {R"({"type":"integer","minimum":-3,"maximum":250})", "-4", REFUSE},
    {R"({"type":"integer","minimum":-3,"maximum":250})", "250", ACCEPT},
    {R"({"type":"integer","minimum":-3,"maximum":250})", "251", REFUSE},
    {R"({"type":"integer","minimum":-3,"maximum":250})", "-0", REFUSE},
    {R"({"type":"integer","minimum":-3,"maximum":250})", "007", REFUSE},
    {R"({"type":"number","exclusiveMinimum":0})", "0.0", REFUSE},
    {R"({"type":"number","exclusiveMinimum":0})", "0.001", ACCEPT},
    {R"({"type":"number","exclusiveMinimum":0})", "-0.5", REFUSE},
    {R"({"type":"number","maximum":0})", "-0", ACCEPT},
    {R"({"type":"number","exclusiveMaximum":0})", "-0.0", REFUSE},
    {R"({"type":"number","maximum":1.5})", "1.50", ACCEPT},
    {R"({"type":"number","maximum":1.5})", "1.500001", REFUSE},
    {R"({"type":"number","maximum":1.5})", "1e0", REFUSE},
    {R"({"type":"number"})", "1e999", ACCEPT},
    {R"({"type":"number"})", "1e1000", REFUSE},
    // arrays
    {R"({"type":"array","items":{"type":"null"},"minItems":2,"maxItems":3})", "[null]", REFUSE},
    {R"({"type":"array","items":{"type":"null"},"minItems":2,"maxItems":3})", "[null,null,null]",
     ACCEPT},
    {R"({"type":"array","items":{"type":"null"},"minItems":2,"maxItems":3})",
     "[null,null,null,null]", REFUSE},
    {R"({"type":"array","prefixItems":[{"type":"integer"}],"items":false})", "[1,2]", REFUSE},
    {R"({"type":"array","prefixItems":[{"type":"integer"}],"items":false})", "[]", ACCEPT},
    {R"({"type":"array","items":{"type":"integer"},"contains":{"minimum":10}})", "[1,2,10,3]",
     ACCEPT},
    {R"({"type":"array","items":{"type":"integer"},"contains":{"minimum":10}})", "[1,2,3]", REFUSE},
    {R"({"type":"array","items":{"type":"integer"},"contains":{"minimum":10}})", "[]", REFUSE},
    // patternProperties: the pattern's keys, closed to others
    {R"({"properties":{"id":{"type":"null"}},"patternProperties":{"^x-":{"type":"integer"}},"additionalProperties":false})",
     R"({"id":null,"x-a":1,"x-":2})", ACCEPT},
    {R"({"properties":{"id":{"type":"null"}},"patternProperties":{"^x-":{"type":"integer"}},"additionalProperties":false})",
     R"({"y-a":1})", REFUSE},
    {R"({"properties":{"id":{"type":"null"}},"patternProperties":{"^x-":{"type":"integer"}},"additionalProperties":false})",
     R"({"x-a":"s"})", REFUSE},
    // propertyNames with a pattern: the keys of undeclared members
    {R"({"type":"object","propertyNames":{"pattern":"^[a-z]+$"},"additionalProperties":{"type":"integer"}})",
     R"({"ab":1,"c":2})", ACCEPT},
    {R"({"type":"object","propertyNames":{"pattern":"^[a-z]+$"},"additionalProperties":{"type":"integer"}})",
     R"({"aB":1})", REFUSE},
    {R"({"type":"object","properties":{"ID":{}},"propertyNames":{"pattern":"^[a-z]+$"}})",
     R"({"ID":1})", REFUSE},
    // dependentRequired where it asks nothing more of what is written
    {R"({"properties":{"a":{},"b":{}},"required":["b"],"dependentRequired":{"a":["b"],"z":["a"]}})",
     R"({"a":1,"b":2})", ACCEPT},
    {R"({"enum":[{"a":1},{"a":1,"b":2}],"dependentRequired":{"a":["b"]}})", R"({"a":1})", REFUSE},
    {R"({"enum":[{"a":1},{"a":1,"b":2}],"dependentRequired":{"a":["b"]}})", R"({"a":1,"b":2})",
     ACCEPT},
    // enum and const objects: each member held to the schemas its name takes, in
    // each schema object its property, every pattern it matches, else
    // additionalProperties (the same answer the grammar's members get)
    {R"({"enum":[{"x-a":1},{"x-a":"s"}],"patternProperties":{"^x-":{"type":"integer"}}})",
     R"({"x-a":1})", ACCEPT},
    {R"({"enum":[{"x-a":1},{"x-a":"s"}],"patternProperties":{"^x-":{"type":"integer"}}})",
     R"({"x-a":"s"})", REFUSE},
    {R"({"const":{"x-a":"s"},"patternProperties":{"^x-":{}},"additionalProperties":false})",
     R"({"x-a":"s"})", ACCEPT},
    {R"({"enum":[{"x-1":"s"},{"x-1":1}],"properties":{"x-1":{}},"patternProperties":{"1$":{"type":"integer"}}})",
     R"({"x-1":"s"})", REFUSE},
    {R"({"enum":[{"a":"s","b":1},{"a":1,"b":"s"}],"properties":{"a":{"type":"string"}},"additionalProperties":{"type":"integer"}})",
     R"({"a":"s","b":1})", ACCEPT},
    {R"({"enum":[{"a":"s","b":1},{"a":1,"b":"s"}],"properties":{"a":{"type":"string"}},"additionalProperties":{"type":"integer"}})",
     R"({"a":1,"b":"s"})", REFUSE},
    {R"({"enum":[{"a":1},{}],"allOf":[{"properties":{"a":{}}},{"additionalProperties":false}]})",
     R"({"a":1})", REFUSE},
    // not of a type
    {R"({"not":{"type":["string","object","array"]}})", "null", ACCEPT},
    {R"({"not":{"type":["string","object","array"]}})", R"("s")", REFUSE},
    // multipleOf
    {R"({"type":"integer","multipleOf":7})", "-343", ACCEPT},
    {R"({"type":"integer","multipleOf":7})", "344", REFUSE},
    // const and enum: canonical forms, members that contradict dropped
    {R"({"const":{"a":[1,2.50]}})", R"({"a":[1,2.5]})", ACCEPT},
    {R"({"const":{"a":[1,2.50]}})", R"({"a":[1,2.50]})", REFUSE},
    {R"({"type":"integer","enum":[1,"1",2.5]})", "1", ACCEPT},
    {R"({"type":"integer","enum":[1,"1",2.5]})", "2.5", REFUSE},
    // members held to lengths in characters, not bytes ("\u00e9" is two bytes)
    {R"({"enum":["\u00e9\u00e9","abc"],"minLength":3})", R"("abc")", ACCEPT},
    {R"({"enum":["\u00e9\u00e9","abc"],"minLength":3})", "\"\xc3\xa9\xc3\xa9\"", REFUSE},
    {R"({"enum":["\u00e9\u00e9","abc"],"maxLength":2})", "\"\xc3\xa9\xc3\xa9\"", ACCEPT},
    {R"({"enum":["\u00e9\u00e9","abc"],"maxLength":2})", R"("abc")", REFUSE},
    // combinators and references
    {R"({"oneOf":[{"type":"integer"},{"type":"string"}]})", R"("s")", ACCEPT},
    {R"({"allOf":[{"type":"integer"},{"minimum":2}],"maximum":3})", "4", REFUSE},
    {R"({"allOf":[{"type":"integer"},{"minimum":2}],"maximum":3})", "2", ACCEPT},
    {R"({"type":"array","items":{"$ref":"#"}})", "[[],[[]]]", ACCEPT},
    {R"({"type":"array","items":{"$ref":"#"}})", "[[],[1]]", REFUSE},
    {R"({"$ref":"#n","$defs":{"a":{"$anchor":"n","type":"array","items":{"$ref":"#n"},"maxItems":1}}})",
     "[[[]]]", ACCEPT},
    {R"({"$ref":"#n","$defs":{"a":{"$anchor":"n","type":"array","items":{"$ref":"#n"},"maxItems":1}}})",
     "[[],[]]", REFUSE},
    {R"({"$schema":"http://json-schema.org/draft-07/schema#","$ref":"#i","definitions":{"a":{"$id":"#i","type":"integer"}}})",
     "7", ACCEPT},
};

// Walks the table in order and compiles a fresh grammar for each row, so no row depends on the
// state another left behind.
TEST(SchemaExtDocs, AcceptedExactlyAsTheSchemaSays) {
    sx_options o;
    sx_options_init(&o);
    // Without whitespace in the grammar, a space between tokens is itself a reason for refusal.
    // Rows must be written compactly, or a REFUSE row would pass for the wrong reason.
    o.whitespace = SX_WS_NONE;
    for (const doc_case &c : kDocs) {
        // The one option that varies. It is set on each pass, so a row never inherits the dialect
        // of the row before.
        o.draft = c.dialect;
        compiled g(c.schema, &o);
        // Ends the whole test at the first schema that does not compile, since the next line needs
        // a working matcher.
        ASSERT_EQ(g.error, "") << c.schema;
        // Three rows as worked examples. Under maxLength 2, the bytes c3 a9 e2 82 ac are five but
        // only two characters, so they pass. Under multipleOf 7, -343 is -49 times 7 and passes,
        // while 344 leaves 1. Under maximum 1.5, the text 1e0 is refused though its value is 1:
        // the form with an exponent is not among those such a bound admits.
        EXPECT_EQ(g.accepts(c.doc), c.want) << c.schema << "\n" << c.doc;
    }
}

// Whitespace: none, bounded runs (the default bound and a chosen one), any.
TEST(SchemaExtDocs, WhitespaceIsBoundedAsChosen) {
    const std::string schema = R"({"type":"array","items":{"type":"integer"}})";
    sx_options none, bounded, any;
    sx_options_init(&none);
    sx_options_init(&bounded);
    sx_options_init(&any);
    none.whitespace = SX_WS_NONE;
    // Only the bound is changed. The mode stays as sx_options_init left it, which is the bounded
    // one, so this also shows that ws_max takes effect without naming a mode.
    bounded.ws_max = 3;
    any.whitespace = SX_WS_ANY;
    // The third grammar gets no options at all, so the checks on d below pin the defaults a caller
    // gets by passing null.
    compiled n(schema, &none), b(schema, &bounded), d(schema), a(schema, &any);
    EXPECT_EQ(n.accepts("[1,2]"), 1);
    EXPECT_EQ(n.accepts("[1, 2]"), 0);
    // The longest run here is the last one, carriage return, line feed and space: exactly the 3
    // allowed. Runs are bounded one by one, since the whole text holds far more than 3 whitespace
    // characters.
    EXPECT_EQ(b.accepts(" [ 1 ,\n\t2 ]\r\n "), 1);
    EXPECT_EQ(b.accepts("[1,    2]"), 0);
    // Together with the next line this fixes the default bound at 24 from both sides; changing the
    // default means changing both.
    EXPECT_EQ(d.accepts("[1," + std::string(24, ' ') + "2]"), 1);
    EXPECT_EQ(d.accepts("[1," + std::string(25, ' ') + "2]"), 0);
    // 40 is well past the default of 24, so a grammar that was still bounded would refuse it.
    EXPECT_EQ(a.accepts("[1," + std::string(40, '\n') + "2]"), 1);
    // JSON knows four whitespace characters: space, tab, line feed and carriage return. A vertical
    // tab stays refused even where the length of a run is free.
    EXPECT_EQ(a.accepts("[1,\v2]"), 0);
}

// The pretty layout: one member or item a line, indented per level, ": "
// after a key, empty containers closed at once; nothing else.
TEST(SchemaExtDocs, PrettyLayoutIsExactlyTheIndentedForm) {
    // The three properties cover the three ways a container gets into the grammar: a declared
    // array, an object with no declared members, and a constant. Each has to follow the layout at
    // its own depth.
    const std::string schema =
        R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"integer"}},"b":{"type":"object"},"c":{"const":{"k":[1]}}}})";
    sx_options o;
    sx_options_init(&o);
    o.whitespace = SX_WS_PRETTY;
    compiled two(schema, &o);
    // Changing the shared options now does not touch the first grammar, which was built completely
    // in its constructor and keeps no pointer to them.
    o.indent = 4;
    compiled four(schema, &o);
    ASSERT_EQ(two.error, "");
    EXPECT_EQ(two.accepts("{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}"), 1);
    // The members of b are not described by the schema, yet the array inside must still be
    // indented at the third level: free-form values know their depth too.
    EXPECT_EQ(two.accepts("{\n  \"b\": {\n    \"x\": [\n      null\n    ]\n  }\n}"), 1);
    // A constant is written out by the translator itself, so its text has to be broken over lines
    // and indented in the same way as the rest.
    EXPECT_EQ(two.accepts("{\n  \"c\": {\n    \"k\": [\n      1\n    ]\n  }\n}"), 1);
    // None of the properties is required, so the outermost object may be empty, and then it closes
    // with no line break.
    EXPECT_EQ(two.accepts("{}"), 1);
    EXPECT_EQ(two.accepts("{\n  \"a\": []\n}"), 1);
    EXPECT_EQ(two.accepts("{\"a\": [1, 2]}"), 0);
    EXPECT_EQ(two.accepts("{\n  \"a\" : []\n}"), 0);
    // An empty array spread over two lines is refused; an empty container has the single form
    // "[]".
    EXPECT_EQ(two.accepts("{\n  \"a\": [\n  ]\n}"), 0);
    // Nothing may follow the closing brace, not even one space.
    EXPECT_EQ(two.accepts("{\n  \"a\": []\n} "), 0);
    EXPECT_EQ(four.accepts("{\n    \"a\": [\n        1\n    ]\n}"), 1);
    // The layout that is right for an indent of 2 is wrong for 4, which shows that the option
    // replaces the width and does not add a second one.
    EXPECT_EQ(four.accepts("{\n  \"a\": [\n    1\n  ]\n}"), 0);
}

// Integer ranges and decimal bounds against exact arithmetic: every bound and
// every number has at most three fraction digits, so scaled by 1000 both are
// integers and compare exactly.
TEST(SchemaExtDocs, NumericBoundsAgreeWithExactComparison) {
    // The fixed seed gives the same sequence on each run, so a failing schema and number come up
    // again when the test is repeated.
    std::mt19937 rng(7);
    // Turns thousandths into decimal text using integers alone, so no rounding can creep into the
    // expected values. For -1250 the whole part is 1 and the rest 250, which is trimmed to "25",
    // giving "-1.25".
    auto text = [](long scaled) {
        std::string s = std::to_string(std::labs(scaled) / 1000);
        long frac = std::labs(scaled) % 1000;
        // A whole number gets no decimal point. The guard also protects the trimming loop, which
        // would strip "000" down to nothing and then ask an empty string for its last character.
        if (frac) {
            // Adding 1000 and dropping the first digit keeps the leading zeros: 5 becomes "1005",
            // then "005", so the number reads 0.005 and not 0.5.
            std::string f = std::to_string(1000 + frac).substr(1);
            while (f.back() == '0') f.pop_back();
            s += "." + f;
        }
        // The sign is taken from the scaled value because the whole part may have lost it: -5 has
        // the whole part 0 and must read "-0.005". Zero is not negative, so "-0" is not produced
        // here.
        return (scaled < 0 ? "-" : "") + s;
    };
    sx_options o;
    sx_options_init(&o);
    o.whitespace = SX_WS_NONE;
    for (int round = 0; round < 60; round++) {
        // A third of the rounds, 20 of the 60, use the integer type; the others use number.
        const bool integer = round % 3 == 0;
        auto bound = [&]() {
            // Draws from -2000 to 2000 and picks a scale. Integer rounds get whole numbers up to
            // 2000 either way; number rounds get either thousandths between -2 and 2 or quarters
            // between -500 and 500. The cast to long comes before the subtraction, which would
            // wrap below zero in the generator's unsigned type.
            return (long(rng() % 4001) - 2000) * (integer ? 1000 : (rng() % 2 ? 1 : 250));
        };
        long lo = bound(), hi = bound();
        // The two are drawn independently; putting them in order keeps the minimum from exceeding
        // the maximum.
        if (lo > hi) std::swap(lo, hi);
        const bool lo_open = rng() % 2, hi_open = rng() % 2;
        // Each bound is present in about three rounds of four, so ranges open on one side, or on
        // both, are tried as well.
        const bool has_lo = rng() % 4 != 0, has_hi = rng() % 4 != 0;
        std::string schema = std::string(R"({"type":")") + (integer ? "integer" : "number") + "\"";
        if (has_lo)
            schema +=
                std::string(",\"") + (lo_open ? "exclusiveMinimum" : "minimum") + "\":" + text(lo);
        if (has_hi)
            schema +=
                std::string(",\"") + (hi_open ? "exclusiveMaximum" : "maximum") + "\":" + text(hi);
        schema += "}";
        compiled g(schema, &o);
        if (!g.error.empty()) {
            // the one refusal: both bounds in one unit, each with a fraction
            EXPECT_NE(g.error.find("unsupported schema"), std::string::npos) << schema << g.error;
            // There is no matcher after a refusal, so the numbers below cannot be tried and the
            // round ends here.
            continue;
        }
        for (int k = 0; k < 40; k++) {
            // Integer rounds try whole numbers from -3000 to 3000. Number rounds choose between
            // those and thousandths from -3 to 3. Both spans reach past the matching span of
            // bounds, so values outside the range turn up too.
            long x = (long(rng() % 6001) - 3000) * (integer || rng() % 2 ? 1000 : 1);
            // The first eight tries replace the random value. Even k takes hi and odd k takes lo,
            // and k / 2 - 2 runs through -2, -1, 0 and 1, so each bound is tried at itself and at
            // a few thousandths to either side. In integer rounds the shifted values have a
            // fraction and must be refused for that alone.
            if (k < 8) x = (k % 2 ? lo : hi) + long(k / 2) - 2; // near the bounds
            // The reference answer, from whole numbers only. A missing bound is satisfied by
            // anything, an open one excludes its own value, and for integers the remainder by 1000
            // must be 0, which works for negative values as well.
            bool want = (!has_lo || (lo_open ? x > lo : x >= lo)) &&
                        (!has_hi || (hi_open ? x < hi : x <= hi)) && (!integer || x % 1000 == 0);
            int got = g.accepts(text(x));
            // A matcher that hit a limit has given no verdict, so -1 stops the test here and is
            // not compared as a wrong answer.
            ASSERT_GE(got, 0) << schema << " " << text(x);
            EXPECT_EQ(got, want ? 1 : 0) << schema << " " << text(x);
        }
    }
}

// A host program's comma-decimal locale changes nothing: numbers are read
// and written from their digits.
TEST(SchemaExtDocs, NumbersDoNotDependOnTheLocale) {
    // Brings in the places where a locale could matter: a fraction and an exponent as bounds, a
    // constant to be written back, and a multipleOf.
    const std::string schema =
        R"({"anyOf":[{"type":"number","minimum":0.25,"maximum":1e1},{"const":2.5e-3},{"type":"number","multipleOf":2}]})";
    // Must be taken before the locale is switched, as it is the reference for the second
    // translation.
    const std::string before = translate(schema).text;
    ASSERT_NE(before, "");
    std::string why_not;
    // Where the system has no such locale the test is skipped, with the reason, since comparing
    // two runs under the same locale would prove nothing.
    if (!use_comma_locale(&why_not)) GTEST_SKIP() << why_not;
    const std::string after = translate(schema).text;
    // The locale belongs to the whole process. It is put back before the results are compared, so
    // tests that run later do not inherit it.
    use_c_locale();
    EXPECT_EQ(after, before);
    // Shows that the constant really passed through number formatting: 2.5e-3 comes out in plain
    // digits with a point. Without this check the equality above could hold for a text with no
    // such number in it.
    EXPECT_NE(before.find("\"0.0025\""), std::string::npos);
}

// ---- refusals ----

// Options of a refusal case: the dialect's typo checks.
enum : int { NONE = 0, STRICT_KEYWORDS = 1, STRICT_FORMATS = 2 };

// A row fixes the whole report: the code for programs, the offset for editors and the exact words
// for people. Rewording a message in the translator means updating its rows here.
struct refusal_case {
    const char *schema;
    gm_code code;
    // Counts bytes from 0. For a keyword the schema reader objects to, it points at the opening
    // quote of a member name: in the first row "uniqueItems" starts at 54, after 17 bytes for the
    // type member and 37 more. For broken JSON it is the byte where reading stopped, such as the 0
    // of 01 at 9.
    size_t offset;
    const char *message;
    // Bits of the enum above. Rows that leave it out run with both strict checks off.
    int options = NONE;
};

// Rows written with the delimiter j mostly hold a pattern ending in a parenthesis and a quote,
// which would close a plain raw string early. Messages quote the decoded value: a pattern with two
// backslashes in the JSON shows one in the message. Containers are shortened to {...} or [...]. In
// the last row the carriage return counts as a byte, which puts the second "type" at 25.
const refusal_case kRefusals[] = {
    {R"({"type":"object","properties":{"tags":{"type":"array","uniqueItems":true}}})",
     GM_E_UNSUPPORTED, 54,
     "unsupported schema: uniqueItems (true) at #/properties/tags; option approximate drops it"},
    {R"({"properties":{"a~b/c":{"not":{"minimum":1}}}})", GM_E_UNSUPPORTED, 24,
     "unsupported schema: not ({...}) at #/properties/a~0b~1c; option approximate drops it"},
    {R"({"oneOf":[{"type":"integer"},{"minimum":1}]})", GM_E_UNSUPPORTED, 1,
     "unsupported schema: oneOf ([...]) at #; option approximate reads it as anyOf"},
    {R"({"$ref":"other.json#/a"})", GM_E_UNSUPPORTED, 1,
     "unsupported schema: $ref (\"other.json#/a\") at #; another document, and no resolver "
     "given: other.json"},
    {R"({"$ref":"#nowhere"})", GM_E_UNSUPPORTED, 1,
     "unsupported schema: $ref (\"#nowhere\") at #; no anchor: #nowhere"},
    {R"({"if":{"minimum":1},"then":{}})", GM_E_UNSUPPORTED, 1,
     "unsupported schema: if ({...}) at #; option approximate drops it"},
    {R"({"patternProperties":{"^a":{},"^b":{}},"additionalProperties":false})", GM_E_UNSUPPORTED, 1,
     "unsupported schema: patternProperties ({...}) at #; option approximate drops it"},
    {R"({"properties":{"ab":{}},"patternProperties":{"^a":{}},"additionalProperties":false})",
     GM_E_UNSUPPORTED, 24,
     "unsupported schema: patternProperties ({...}) at #; option approximate drops it"},
    {R"({"properties":{"ab":{}},"propertyNames":{"pattern":"^a"},"additionalProperties":true})",
     GM_E_UNSUPPORTED, 24,
     "unsupported schema: propertyNames ({...}) at #; option approximate drops it"},
    {R"({"propertyNames":{"maxLength":3},"additionalProperties":true})", GM_E_UNSUPPORTED, 1,
     "unsupported schema: propertyNames ({...}) at #; option approximate drops it"},
    {R"({"properties":{"a":{},"b":{}},"dependentRequired":{"a":["b"]}})", GM_E_UNSUPPORTED, 30,
     "unsupported schema: dependentRequired ({...}) at #; option approximate drops it"},
    {R"({"type":"number","multipleOf":0.01})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: multipleOf (0.01) at #; option approximate drops it"},
    {R"({"type":"integer","multipleOf":3,"maximum":9})", GM_E_UNSUPPORTED, 18,
     "unsupported schema: multipleOf (3) at #; option approximate drops it"},
    {R"({"items":{"frobnicate":1}})", GM_E_UNSUPPORTED, 10,
     "unsupported schema: frobnicate (1) at #/items; a keyword the dialect does not define "
     "(option strict_keywords)",
     STRICT_KEYWORDS},
    {R"({"format":"color"})", GM_E_UNSUPPORTED, 1,
     "unsupported schema: format (\"color\") at #; a format this translator does not know "
     "(option strict_formats)",
     STRICT_FORMATS},
    // a pattern's constructs the grammar cannot keep, and other dialects' syntax, by name
    {R"j({"type":"string","pattern":"(?<=a(?=b))"})j", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"(?<=a(?=b))\") at #; a lookahead or $ inside a "
     "lookbehind"},
    {R"j({"type":"string","pattern":"x(?=a(?<!-))"})j", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"x(?=a(?<!-))\") at #; a lookbehind or ^ inside a "
     "lookahead, past its start"},
    {R"j({"type":"string","pattern":"a(?<=a)*"})j", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"a(?<=a)*\") at #; (?<=a)*: a quantified assertion; option "
     "approximate drops it"},
    {R"j({"type":"string","pattern":"[\\477]"})j", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"[\\477]\") at #; \\477: an octal escape that regex "
     "dialects read apart; option approximate drops it"},
    {R"j({"type":"string","pattern":"(a)\\1"})j", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"(a)\\1\") at #; \\1: a back-reference; option "
     "approximate drops it"},
    {R"j({"type":"string","pattern":"(?!a\\b)"})j", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"(?!a\\b)\") at #; \\b: a word boundary inside a negative "
     "lookaround; option approximate drops it"},
    {R"({"type":"string","pattern":"^a{,2}$"})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"^a{,2}$\") at #; {,: a quantifier in other regex dialects, "
     "a literal in ECMA-262; option approximate drops it"},
    {R"({"type":"string","pattern":"(?i)abc"})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"(?i)abc\") at #; (?i: inline flags or a group of other "
     "regex dialects; option approximate drops it"},
    {R"({"type":"string","pattern":"^a++$"})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"^a++$\") at #; ++: a possessive quantifier of other regex "
     "dialects; option approximate drops it"},
    {R"({"type":"string","pattern":"\\Aab\\Z"})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"\\Aab\\Z\") at #; \\A: an anchor of other regex dialects "
     "(ECMA-262 writes ^ and $); option approximate drops it"},
    {R"({"type":"string","pattern":"[[:alpha:]]"})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"[[:alpha:]]\") at #; [:: a POSIX class of other regex "
     "dialects; option approximate drops it"},
    {R"({"type":"string","pattern":"[a-z&&[^q]]"})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"[a-z&&[^q]]\") at #; &&: a class intersection of other "
     "regex dialects; option approximate drops it"},
    {R"({"type":"string","pattern":"^\\p{Han}+$"})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"^\\p{Han}+$\") at #; \\p{Han}: a property ECMA-262 does "
     "not name; option approximate drops it"},
    {R"({"type":"string","pattern":"[\\p{L}-z]"})", GM_E_UNSUPPORTED, 17,
     "unsupported schema: pattern (\"[\\p{L}-z]\") at #; \\p{L}: a range from a class; option "
     "approximate drops it"},
    {R"({"allOf":[{"anyOf":[{"not":{"minimum":1}}]}]})", GM_E_UNSUPPORTED, 21,
     "unsupported schema: not ({...}) at #/allOf/0/anyOf/0; option approximate drops it"},
    {R"({"type":"strin"})", GM_E_SCHEMA, 1, "invalid schema: type at #"},
    {R"({"$ref":"#/$defs/none"})", GM_E_SCHEMA, 1, "invalid schema: $ref at #"},
    // the dialect's forms
    {R"({"$schema":"http://json-schema.org/draft-07/schema#","minimum":1,"exclusiveMinimum":true})",
     GM_E_SCHEMA, 65,
     "invalid schema: exclusiveMinimum at #; a boolean beside minimum or maximum in draft 4 and "
     "OpenAPI 3.0, a number from draft 6 on"},
    {R"({"$schema":"http://json-schema.org/draft-04/schema#","exclusiveMaximum":1})", GM_E_SCHEMA,
     53,
     "invalid schema: exclusiveMaximum at #; a boolean beside minimum or maximum in draft 4 and "
     "OpenAPI 3.0, a number from draft 6 on"},
    {R"({"items":[{}]})", GM_E_SCHEMA, 1,
     "invalid schema: items at #; an array of schemas is prefixItems from 2020-12 on"},
    {R"({"type":"integer","minimum":3,"maximum":2})", GM_E_EMPTY, 0, "schema admits no document"},
    {R"({"type":"object","properties":{"a":false},"required":["a"]})", GM_E_EMPTY, 0,
     "schema admits no document"},
    {R"(false)", GM_E_EMPTY, 0, "schema admits no document"},
    {R"({"type":"object" "properties":{}})", GM_E_SYNTAX, 17,
     "invalid JSON: expected ',' or '}' in an object at byte 17"},
    {R"({"type":"object"} x)", GM_E_SYNTAX, 18,
     "invalid JSON: text after the JSON value at byte 18"},
    {R"({"type":"object","type":"array"})", GM_E_SYNTAX, 17,
     "invalid JSON: duplicate member name at byte 17"},
    {R"({"const":01})", GM_E_SYNTAX, 9, "invalid JSON: invalid number: leading zero at byte 9"},
    {R"({"const":"\ud800"})", GM_E_SYNTAX, 10,
     "invalid JSON: lone surrogate in a \\u escape at byte 10"},
    {"{\"const\":\"\xc0\xaf\"}", GM_E_SYNTAX, 10,
     "invalid JSON: invalid UTF-8 in a string at byte 10"},
    {"", GM_E_SYNTAX, 0, "invalid JSON: unexpected end of text at byte 0"},
    // pretty-printed: the place is the line and column of the offset
    {"{\n  \"type\": \"object\",\n  \"properties\": {\n    \"tags\": {\"uniqueItems\": true}\n  "
     "}\n}",
     GM_E_UNSUPPORTED, 53,
     "unsupported schema: uniqueItems (true) at #/properties/tags; option approximate drops it"},
    {"{\n  \"type\": \"object\",\r\n  \"type\": 1\n}", GM_E_SYNTAX, 25,
     "invalid JSON: duplicate member name at byte 25"},
};

TEST(SchemaExtRefusals, CodeOffsetPointerAndMessage) {
    for (const refusal_case &c : kRefusals) {
        sx_options opt;
        sx_options_init(&opt);
        // Each bit turns on one check by itself, so a row for unknown keywords cannot be refused
        // because of a format, nor the other way round.
        opt.strict_keywords = (c.options & STRICT_KEYWORDS) != 0;
        opt.strict_formats = (c.options & STRICT_FORMATS) != 0;
        outcome o = translate(c.schema, &opt);
        // A refusal must hand out no text at all, not a partial grammar that a caller might go on
        // to compile.
        EXPECT_EQ(o.text, "") << c.schema;
        EXPECT_EQ(o.err.code, c.code) << c.schema;
        EXPECT_EQ(o.err.offset, c.offset) << c.schema;
        // Holds for the row with the empty schema too: its offset is 0, but its place is still on
        // a real line.
        EXPECT_NE(o.err.line, 0u) << c.schema;
        // Checks the line and column in the error against the offset in the same text, and returns
        // an empty string when they agree.
        EXPECT_EQ(error_place_fault(c.schema, o.err), "") << c.schema;
        EXPECT_STREQ(o.err.message, c.message) << c.schema;
    }
}

// The standard reading: what the dialect does not define, and formats not
// known here, are annotations (validators ignore them); the options refuse
// them instead.
TEST(SchemaExtRefusals, UnknownKeywordsAndFormatsAreAnnotations) {
    // Each entry contains an unknown keyword, an unknown format, or both. The last one has a
    // well-formed schema under the unknown name, which must not be read as a schema either.
    const char *const kAnnotated[] = {
        R"({"type":"string","javaType":"java.lang.String","tsType":"string","$default":1})",
        R"({"type":"object","markdownDescription":"*x*","properties":{"a":{"format":"path"}}})",
        R"({"format":"google-datetime"})",
        R"({"type":"string","format":"color-hex"})",
        // keywords of other drafts: dependentRequired is no keyword in draft 7
        R"({"$schema":"http://json-schema.org/draft-07/schema#","dependentRequired":{"a":["b"]}})",
        R"({"frobnicate":{"not":{"type":"string"}}})",
    };
    for (const char *s : kAnnotated) {
        const outcome plain = translate(s);
        EXPECT_NE(plain.text, "") << s << ": " << plain.err.message;
        sx_options o;
        sx_options_init(&o);
        // Both checks go on together because the entries differ in which of the two they set off.
        o.strict_keywords = o.strict_formats = 1;
        EXPECT_EQ(translate(s, &o).err.code, GM_E_UNSUPPORTED) << s;
    }
    sx_options o;
    sx_options_init(&o);
    // Allows uniqueItems to be passed over without the option approximate, so no error is left
    // behind. The unknown format inside is fine here because the strict checks are off in these
    // fresh options.
    o.ignore_unique_items = 1;
    EXPECT_EQ(std::string(
                  translate(R"({"type":"array","uniqueItems":true,"items":{"format":"color"}})", &o)
                      .err.message),
              "");
    // With no place given for the error, the call must still come back with null and not write
    // through the missing pointer.
    EXPECT_EQ(sx_schema_to_gbnf(nullptr, 0, nullptr, nullptr), nullptr);
    gm_error e;
    // A bound of zero is a wrong argument, not another way to ask for no whitespace; SX_WS_NONE is
    // there for that.
    o.ws_max = 0;
    EXPECT_EQ(sx_schema_to_gbnf("{}", 2, &o, &e), nullptr);
    EXPECT_EQ(e.code, GM_E_ARG);
    // Resets the zero bound, which would otherwise cause the same code and hide whether the draft
    // was looked at.
    sx_options_init(&o);
    o.draft = static_cast<sx_draft>(5);
    EXPECT_EQ(sx_schema_to_gbnf("{}", 2, &o, &e), nullptr);
    EXPECT_EQ(e.code, GM_E_ARG);
}

// The pointer of a refusal reaches the caller whole, however deep and long
// the names, though the message is cut at its 160 bytes.
TEST(SchemaExtRefusals, ThePointerIsWholePastTheMessage) {
    // Builds the nested schema and the pointer it should give side by side, one level on each
    // pass, so the two cannot drift apart.
    std::string schema, pointer = "#";
    for (int i = 0; i < 40; i++) {
        // The slash and the tilde are the two characters a JSON pointer must escape: the slash
        // becomes ~1 and the tilde ~0, as the pointer line below writes them.
        const std::string name = "member_" + std::to_string(i) + "_with_a/long~name";
        schema += R"({"properties":{")" + name + R"(":)";
        pointer += "/properties/member_" + std::to_string(i) + "_with_a~1long~0name";
    }
    schema += R"({"type":"array","uniqueItems":true})";
    // Each level opened two braces, one for the schema and one for its properties, so each is
    // closed with two.
    for (int i = 0; i < 40; i++) schema += "}}";
    std::unique_ptr<sx_result, void (*)(sx_result *)> r(
        sx_translate(schema.data(), schema.size(), nullptr), sx_result_free);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sx_result_gbnf(r.get()), nullptr);
    EXPECT_EQ(sx_result_error(r.get())->code, GM_E_UNSUPPORTED);
    // 160 bytes less the closing null. The pointer alone is 1591 characters long, so the message
    // cannot hold it and really is cut.
    EXPECT_EQ(std::strlen(sx_result_error(r.get())->message), 159u);
    EXPECT_EQ(sx_result_pointer(r.get()), pointer);
    EXPECT_EQ(sx_result_approximation_count(r.get()), 0u);
    std::unique_ptr<sx_result, void (*)(sx_result *)> ok(sx_translate("{}", 2, nullptr),
                                                         sx_result_free);
    // After a success the pointer is an empty string and not null, so callers may print it without
    // a test.
    EXPECT_STREQ(sx_result_pointer(ok.get()), "");
    EXPECT_NE(sx_result_gbnf(ok.get()), nullptr);
    // An index past the end gives null. With no widenings, index 0 is already past it.
    EXPECT_EQ(sx_result_approximation(ok.get(), 0), nullptr);
}

// ---- widenings ----

struct widening_case {
    const char *schema;
    const char *widened; // the widenings reported, "POINTER KEYWORD" each, joined by "; "
    const char *beyond;  // a document the schema refuses and the widened grammar admits
    const char *still;   // a document the schema refuses and the grammar still refuses
};

// In the row with if and then, 11 is an integer of at least 5 but over 10, so the schema refuses
// it; with both keywords dropped only the type is left, which admits 11 and still refuses 1.5. In
// the oneOf row, 2 fits both branches and passes once it is read as anyOf, while 0.5 fits neither.
const widening_case kWidenings[] = {
    {R"({"type":"array","uniqueItems":true,"items":{"type":"integer"}})", "# uniqueItems", "[1,1]",
     R"(["a"])"},
    {R"({"oneOf":[{"type":"integer"},{"minimum":1}]})", "# oneOf", "2", "0.5"},
    {R"({"properties":{"a":{"type":"integer","not":{"minimum":1}}}})", "#/properties/a not",
     R"({"a":2})", R"({"a":"x"})"},
    {R"({"type":"integer","if":{"minimum":5},"then":{"maximum":10}})", "# if; # then", "11", "1.5"},
    {R"({"type":"string","pattern":"^(a+)\\1$"})", "# pattern", R"("aab")", R"("ba")"},
    // inside a negative lookahead, what cannot be kept matches nothing, so that (?! holds
    {R"({"type":"string","pattern":"^(?!(a)\\1)[a-z]+$"})", "# pattern", R"("aa")", R"("a-")"},
    {R"({"type":"string","pattern":"^(?!a\\b)[a-z-]+$"})", "# pattern", R"("a-")", R"("a.")"},
    // a property ECMA-262 does not name stands for any character; other dialects' syntax
    // drops the pattern
    {R"({"type":"string","pattern":"^\\p{Han}$"})", "# pattern", R"("a")", R"("ab")"},
    {R"({"type":"string","pattern":"(?i)^a$","maxLength":2})", "# pattern", R"("b")", R"("abc")"},
    // refused deep in the number rules: dropped by starting again
    {R"({"properties":{"price":{"type":"number","multipleOf":0.01,"minimum":0}}})",
     "#/properties/price multipleOf", R"({"price":0.001})", R"({"price":-1})"},
    {R"({"$ref":"other.json#/a","type":"integer"})", "# $ref", "1", "1.5"},
    // a count past kMaxContainsStates: the count dropped, the contains kept
    {R"({"type":"array","contains":{"type":"null"},"minContains":300})", "# minContains",
     "[1,null]", "[1]"},
    {R"({"type":"object","properties":{"a":{"type":"null"}},"patternProperties":{"^x":{"type":"integer"},"^y":{}},"additionalProperties":false})",
     "# patternProperties", R"({"z":"any"})", R"({"a":1})"},
    {R"({"type":"object","properties":{"a":{}},"unevaluatedProperties":false})",
     "# unevaluatedProperties", R"({"a":1,"b":2})", "[]"},
};

// Joins the reports in the order the result lists them, so the comparison with the table also
// fixes that order. On the way it expects each report to say in words what was done, which means
// calling it can fail a test.
std::string widenings_of(const sx_result *r) {
    std::string out;
    for (size_t i = 0; i < sx_result_approximation_count(r); i++) {
        const sx_approximation *a = sx_result_approximation(r, i);
        out += std::string(out.empty() ? "" : "; ") + a->pointer + " " + a->keyword;
        EXPECT_NE(std::string(a->what), "") << a->keyword;
    }
    return out;
}

// Under the option approximate the grammar is a superset, reported once per
// widening; without it the same schema is refused.
TEST(SchemaExtApproximate, WidensWhatCannotBeKeptAndSaysWhere) {
    sx_options o;
    sx_options_init(&o);
    o.whitespace = SX_WS_NONE;
    // By default an object admits only its declared members, as kDocs shows with {"z":null}. The
    // last row needs an undeclared b to get through once unevaluatedProperties is dropped, so
    // undeclared members are let in here.
    o.allow_additional = 1;
    for (const widening_case &w : kWidenings) {
        // Must be switched off again on each pass, because the pass before left it on.
        o.approximate = 0;
        EXPECT_EQ(translate(w.schema, &o).err.code, GM_E_UNSUPPORTED) << w.schema;
        o.approximate = 1;
        std::unique_ptr<sx_result, void (*)(sx_result *)> r(
            sx_translate(w.schema, std::strlen(w.schema), &o), sx_result_free);
        ASSERT_NE(sx_result_gbnf(r.get()), nullptr)
            << w.schema << ": " << sx_result_error(r.get())->message;
        EXPECT_EQ(widenings_of(r.get()), w.widened) << w.schema;
        // Translates the schema a second time under the same options: the result above supplies
        // the list of widenings, this one a matcher to try documents on.
        compiled g(w.schema, &o);
        ASSERT_EQ(g.error, "") << w.schema;
        // These two lines hold the widening from both sides. The first proves that the keyword was
        // really given up, the second that the rest of the schema still counts.
        EXPECT_EQ(g.accepts(w.beyond), 1) << w.schema;
        EXPECT_EQ(g.accepts(w.still), 0) << w.schema;
    }
    // what is exact stays exact, and says so
    std::unique_ptr<sx_result, void (*)(sx_result *)> exact(
        sx_translate(R"({"type":"integer"})", 18, &o), sx_result_free);
    // The options still have approximate on from the last row of the loop, so a zero here means
    // that there was nothing to widen. The length given above, 18, is that of the literal and has
    // to change with it.
    EXPECT_EQ(sx_result_approximation_count(exact.get()), 0u);
}

// A keyword refused deep in the walk is dropped by starting the translation
// again; past kMaxRestarts of them the schema is refused, naming the limit.
TEST(SchemaExtApproximate, StartingAgainIsBounded) {
    // Makes n properties, p0 onwards, each with its own multipleOf that the number rules cannot
    // keep, so each of them costs one new start.
    auto schema = [](int n) {
        std::string s = R"({"properties":{)";
        for (int i = 0; i < n; i++)
            s += (i ? "," : "") + std::string("\"p") + std::to_string(i) +
                 R"(":{"type":"number","multipleOf":0.01})";
        return s + "}}";
    };
    sx_options o;
    sx_options_init(&o);
    o.approximate = 1;
    // The two sizes stand on either side of the limit: 32 keywords can be dropped, and the
    // thirty-third cannot.
    const std::string fits = schema(32), over = schema(33);
    std::unique_ptr<sx_result, void (*)(sx_result *)> a(sx_translate(fits.data(), fits.size(), &o),
                                                        sx_result_free);
    EXPECT_NE(sx_result_gbnf(a.get()), nullptr);
    EXPECT_EQ(sx_result_approximation_count(a.get()), 32u);
    std::unique_ptr<sx_result, void (*)(sx_result *)> b(sx_translate(over.data(), over.size(), &o),
                                                        sx_result_free);
    EXPECT_EQ(sx_result_gbnf(b.get()), nullptr);
    // Names begin at p0, so p32 is the thirty-third property. That it is the one named shows that
    // the keywords are dropped in the order of the schema.
    EXPECT_STREQ(sx_result_error(b.get())->message,
                 "unsupported schema: multipleOf (0.01) at #/properties/p32; too many keywords to "
                 "drop (limit is 32)");
    EXPECT_STREQ(sx_result_pointer(b.get()), "#/properties/p32");
}

// ---- the strict reader ----

// Every text of the JSON Parsing Test Suite that must be refused is a JSON
// error; every one that must be accepted reads (whatever the translator then
// says of it as a schema), except that a duplicate member name is refused:
// validators differ on which of the two counts.
TEST(SchemaExtReader, FollowsTheJsonParsingTestSuite) {
    const std::vector<suite_case> cases = load_json_suite();
    // Guards against a suite that was not found or only partly loaded; with no cases the loop
    // would check nothing and pass.
    ASSERT_GT(cases.size(), 250u);
    for (const suite_case &c : cases) {
        outcome o = translate(c.bytes);
        // The suite marks its files by the first letter: n must be refused and y must be accepted.
        // Files with i are left to the implementation, so they go through the translator but their
        // result is not judged.
        if (c.name[0] == 'n') {
            EXPECT_EQ(o.err.code, GM_E_SYNTAX) << c.name;
        } else if (c.name.find("duplicated_key") != std::string::npos) {
            // This branch has to come before the one for y, since the suite counts these files as
            // valid. In {"a":"b","a":"c"} the second name starts at byte 9, after the brace, the 7
            // bytes of the first member and the comma.
            EXPECT_STREQ(o.err.message, "invalid JSON: duplicate member name at byte 9") << c.name;
        } else if (c.name[0] == 'y') {
            // Only a syntax error is ruled out. Most valid JSON texts, such as an array, are not
            // schemas and may be refused with another code.
            EXPECT_NE(o.err.code, GM_E_SYNTAX) << c.name << ": " << o.err.message;
        }
    }
}

// ---- limits and memory ----

TEST(SchemaExtLimits, NamedLimitsRefuseWithTooLarge) {
    sx_options o;
    sx_options_init(&o);
    // The 20 nested arrays below are well-formed JSON, only deeper than 8. The limit belongs to
    // the reader, so passing it is reported as a syntax error, unlike the two limits after it.
    o.max_depth = 8;
    std::string deep(20, '[');
    EXPECT_EQ(translate(deep + std::string(20, ']'), &o).err.code, GM_E_SYNTAX);
    // Each limit goes back to its default before the next is lowered, so that a refusal can only
    // come from the limit being tried.
    o.max_depth = SX_DEFAULT_MAX_DEPTH;
    o.max_rules = 3;
    EXPECT_EQ(
        translate(
            R"({"properties":{"a":{"type":"null"},"b":{"type":"null"},"c":{"type":"null"},"d":{"type":"null"}}})",
            &o)
            .err.code,
        GM_E_TOO_LARGE);
    o.max_rules = SX_DEFAULT_MAX_RULES;
    // The rules for a URI take more than 200 bytes of text, so this one short schema is enough to
    // reach the limit.
    o.max_text = 200;
    EXPECT_EQ(translate(R"({"type":"string","format":"uri"})", &o).err.code, GM_E_TOO_LARGE);
}

// A schema of one definition referred to from many places is one rule, and
// the text grows linearly with the number of properties.
TEST(SchemaExtLimits, GrammarGrowsLinearly) {
    // All n properties refer to the same definition; only their names differ, so growth comes from
    // the list of properties and not from the object they share.
    auto schema = [](int n) {
        std::string s =
            R"({"$defs":{"p":{"type":"object","properties":{"x":{"type":"integer"}}}},"type":"object","properties":{)";
        for (int i = 0; i < n; i++)
            s += (i ? "," : "") + std::string("\"p") + std::to_string(i) +
                 R"(":{"$ref":"#/$defs/p"})";
        return s + "}}";
    };
    const size_t small = translate(schema(100)).text.size(),
                 large = translate(schema(1000)).text.size();
    // Also rules out a refusal of the smaller schema, whose text would be empty.
    EXPECT_GT(small, 0u);
    // Ten times the properties may give at most twelve times the text. The slack covers names that
    // get longer, from p99 to p999; growth with the square would be nearer a hundredfold.
    EXPECT_LT(large, small * 12);
    // The first and the last occurrence agree only when the text has no more than one, so the
    // shared definition is not written again for each reference.
    EXPECT_EQ(translate(schema(1000)).text.find("p ::="),
              translate(schema(1000)).text.rfind("p ::="));
}

// Two documents that refer to each other, for the resolver of the allocation test.
const char *const kLinkedDocuments[][2] = {
    {"http://ex.com/a.json",
     R"({"type":"object","properties":{"b":{"$ref":"b.json"},"u":{"type":"array","uniqueItems":true}}})"},
    {"http://ex.com/b.json",
     R"({"$id":"http://ex.com/b.json","properties":{"a":{"$ref":"a.json#"},"x":{"$ref":"#x"}},"$defs":{"x":{"$anchor":"x","type":"null"}}})"},
};

// Looks the address up among the two documents. It returns 0 with text and length set, or 1 with
// both left untouched for an address it does not know. The text it hands out is static, so nobody
// has to free it and it stays valid however often a restart asks again.
int serve_linked(void *, const char *uri, const char **text, size_t *len) {
    for (const auto &d : kLinkedDocuments)
        if (std::strcmp(uri, d[0]) == 0) {
            *text = d[1];
            *len = std::strlen(d[1]);
            return 0;
        }
    return 1;
}

// Runs each schema again and again, failing the first allocation, then the second, and so on,
// until a run finishes without reaching the failure. That takes in each point where memory is
// asked for, without having to know how many there are.
TEST(SchemaExtMemory, EveryAllocationFailureIsNoMemoryAndLeaksNothing) {
    const char *const schemas[] = {
        R"({"$defs":{"n":{"type":"object","properties":{"v":{"type":"string","format":"email"},"w":{"maxLength":30},"n":{"$ref":"#/$defs/n"}}}},"$ref":"#/$defs/n"})",
        R"({"anyOf":[{"type":"integer","minimum":-5,"maximum":99},{"enum":[{"a":1},"x"]},{"type":"string","pattern":"^a{2,9}$"}]})",
    };
    // with widenings: a restart, and the list handed out
    sx_options wide;
    sx_options_init(&wide);
    wide.approximate = 1;
    // other documents through a resolver, loaded again by a restart
    sx_options linked = wide;
    // The reference a.json in the first case is resolved against base_uri before the resolver sees
    // it, which is why the table can list full addresses. The first document holds uniqueItems, so
    // these options need the approximate setting copied from wide.
    linked.resolver = serve_linked;
    linked.base_uri = "http://ex.com/root.json";
    const std::pair<const char *, const sx_options *> cases[] = {
        {R"({"$ref":"a.json"})", &linked},
        {schemas[0], nullptr},
        {schemas[1], nullptr},
        {R"({"type":"array","uniqueItems":true,"items":{"type":"number","multipleOf":0.5}})",
         &wide},
    };
    for (const auto &[s, opt] : cases) {
        // Taken before any failure is set up, as the text an undisturbed run must give.
        const std::string want = translate(s, opt).text;
        ASSERT_FALSE(want.empty());
        // Has no upper end of its own; it stops at the first k beyond the number of allocations
        // the translation makes.
        for (long k = 1;; k++) {
            const long before = test_alloc::live();
            test_alloc::fail_nth(k);
            outcome o = translate(s, opt);
            // Read before the reset on the next line, so that the answer still belongs to this
            // run. The reset in turn comes before the checks, which must not run with a failure
            // still pending.
            const bool hit = test_alloc::failed();
            test_alloc::reset();
            // Checked whether or not the run failed, so a leak on the way to success is found as
            // well as one on an error path.
            EXPECT_EQ(test_alloc::live(), before) << s << " k=" << k;
            if (!hit) {
                // A run with the counter armed but not reached must give the same text as the
                // first, which also shows that the failed runs before it left nothing behind that
                // changes the result.
                EXPECT_EQ(o.text, want);
                break;
            }
            EXPECT_EQ(o.text, "");
            // A failed allocation must be reported as what it is. Any other code would blame the
            // schema for a lack of memory.
            EXPECT_EQ(o.err.code, GM_E_NOMEM) << o.err.message;
        }
    }
}

} // namespace
