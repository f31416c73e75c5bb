// Schema-to-GBNF translation: the exact text of every form, every refusal
// and its precedence, the nesting and text limits, and the error buffer.
#include "grammar/grammar.h"
#include "schema/builder_internal.h"
#include "schema/json_reader_internal.h"
#include "schema/schema.h"
#include "testing/comma_locale.h"
#include "testing/test_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The raw string closes on the next line, so the constant ends in a newline. The other rule
// constants do the same, which lets gbnf() join them with no separator.
const std::string kJws = R"(jws ::= ( " " | "\t" | "\n" | "\r" )*
)";
// Carries jchar and jhex along with jstr, since jstr needs both. A bare quote, backslash or byte
// from 0x00 to 0x1f is outside the class, so those can be matched just through the backslash
// alternatives.
const std::string kJstr = R"(jstr ::= "\"" jchar* "\""
jchar ::= [^"\\\x00-\x1f] | "\\" ( ["\\/bfnrt] | "u" jhex jhex jhex jhex )
jhex ::= [0-9a-fA-F]
)";
// The integer part is either a lone 0 or starts with 1 to 9, so 01 does not match, while -0.5e+3
// does.
const std::string kJnum =
    R"(jnum ::= "-"? ( "0" | [1-9] [0-9]* ) ( "." [0-9]+ )? ( ( "e" | "E" ) ( "+" | "-" )? [0-9]+ )?
)";
// The integer part of jnum alone: -0 and 120 match, 1.0 and 1e3 do not.
const std::string kJint = R"(jint ::= "-"? ( "0" | [1-9] [0-9]* )
)";

// The whole text for a root expression and the shared rules it needs.
std::string gbnf(const std::string &expr, const std::string &rules = "") {
    // The jws rule is added here because root itself uses it, so callers pass just the rules their
    // expression names. With an empty expr both inner spaces remain, which the size check in
    // ItemsEighteenDeepFitTheTextLimit relies on.
    return "root ::= jws " + expr + " jws\n" + kJws + rules;
}

// Owns copies of both results, so a test can compare them after the C buffers are gone.
struct outcome {
    std::string text; // the grammar, or "" on refusal
    std::string err;  // the message, or "" on success
};

outcome translate(const std::string &schema) {
    char err[160];
    // A successful translation leaves the buffer untouched (see UntouchedOnSuccess), so without
    // this the string built from err below would read indeterminate bytes.
    std::memset(err, 0, sizeof err);
    char *out = schema_to_gbnf(schema.c_str(), err, sizeof err);
    // A null result has to be replaced before it reaches std::string, which must not be built from
    // a null pointer. A refusal therefore shows as empty text plus a message.
    outcome o{out != nullptr ? out : "", err};
    // The returned text belongs to the caller and came from the malloc family. It has been copied
    // into o by now, and on a refusal free(nullptr) does nothing.
    free(out);
    return o;
}

// The name also becomes the last part of the test's name, so it must be unique in its table and
// hold just letters, digits and underscores. The prefix "number_" has a further effect: it enters
// the row in Numbers.NoLocaleChangesThem.
struct golden_case {
    const char *name;
    std::string schema;
    std::string text;
};

// Names the row in failure reports instead of dumping its bytes.
void PrintTo(const golden_case &c, std::ostream *os) {
    *os << c.name;
}

class Golden : public ::testing::TestWithParam<golden_case> {};

// Each text must also compile: the translator writes nothing the compiler
// refuses.
TEST_P(Golden, ExactTextThatCompiles) {
    outcome o = translate(GetParam().schema);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.text, GetParam().text);
    // The unique_ptr owns the struct itself; gr_free is called on it while it is still alive, and
    // the struct is deleted at the end of the scope.
    auto g = std::make_unique<gr_grammar>();
    EXPECT_EQ(gr_parse(g.get(), o.text.c_str()), 0) << g->err;
    gr_free(g.get());
}

// Must stay below the rule constants: the rows call gbnf() during static initialization, which
// runs in order of definition within a file. The number rows fit a format of 17 significant
// digits: 0.1 gives 0.10000000000000001, 1e16 still fits as 17 plain digits, and 1e17 would need
// 18, so it turns to exponent form.
const golden_case kGoldenCases[] = {
    // Scalars.
    {"string", R"({"type":"string"})", gbnf("jstr", kJstr)},
    {"number", R"({"type":"number"})", gbnf("jnum", kJnum)},
    {"integer", R"({"type":"integer"})", gbnf("jint", kJint)},
    {"boolean", R"({"type":"boolean"})", gbnf(R"(( "true" | "false" ))")},
    {"null", R"({"type":"null"})", gbnf(R"("null")")},
    // Objects.
    {"object_without_properties", R"({"type":"object","properties":{}})", gbnf(R"("{" jws "}")")},
    {"empty_properties_ignore_required", R"({"type":"object","properties":{},"required":7})",
     gbnf(R"("{" jws "}")")},
    {"escaped_key_and_value", R"({"type":"object","properties":{"k\"x":{"const":"a\\b"}}})",
     gbnf(R"("{" jws "\"k\\\"x\"" jws ":" jws "\"a\\\\b\"" jws "}")")},
    // Arrays.
    {"array_min_items_absent", R"({"type":"array","items":{"type":"string"}})",
     gbnf(R"("[" jws ( jstr jws ( "," jws jstr jws )* )? "]")", kJstr)},
    {"array_min_items_0", R"({"type":"array","minItems":0,"items":{"type":"string"}})",
     gbnf(R"("[" jws ( jstr jws ( "," jws jstr jws )* )? "]")", kJstr)},
    {"array_min_items_1", R"({"type":"array","minItems":1,"items":{"type":"string"}})",
     gbnf(R"("[" jws jstr jws ( "," jws jstr jws )* "]")", kJstr)},
    {"array_min_items_string", R"({"type":"array","minItems":"1","items":{"type":"null"}})",
     gbnf(R"("[" jws ( "null" jws ( "," jws "null" jws )* )? "]")")},
    {"array_min_items_bool", R"({"type":"array","minItems":true,"items":{"type":"null"}})",
     gbnf(R"("[" jws ( "null" jws ( "," jws "null" jws )* )? "]")")},
    {"array_min_items_fraction", R"({"type":"array","minItems":0.5,"items":{"type":"null"}})",
     gbnf(R"("[" jws ( "null" jws ( "," jws "null" jws )* )? "]")")},
    {"array_min_items_nan", R"({"type":"array","minItems":-nan,"items":{"type":"null"}})",
     gbnf(R"("[" jws ( "null" jws ( "," jws "null" jws )* )? "]")")},
    {"array_min_items_1_0", R"({"type":"array","minItems":1.0,"items":{"type":"null"}})",
     gbnf(R"("[" jws "null" jws ( "," jws "null" jws )* "]")")},
    // Enums.
    {"enum_numbers", R"({"enum":[1,2,3]})", gbnf(R"(( "1" | "2" | "3" ))")},
    {"enum_strings", R"({"type":"string","enum":["no_fit","partial_fit","strong_fit"]})",
     gbnf(R"(( "\"no_fit\"" | "\"partial_fit\"" | "\"strong_fit\"" ))")},
    {"enum_single", R"({"enum":["x"]})", gbnf(R"(( "\"x\"" ))")},
    {"enum_mixed", R"({"enum":[true,false,null,-2.5,"a"]})",
     gbnf(R"(( "true" | "false" | "null" | "-2.5" | "\"a\"" ))")},
    // Constants.
    {"const_string", R"({"const":"score"})", gbnf(R"("\"score\"")")},
    {"const_true", R"({"const":true})", gbnf(R"("true")")},
    {"const_false", R"({"const":false})", gbnf(R"("false")")},
    {"const_null", R"({"const":null})", gbnf(R"("null")")},
    {"const_wins_over_type", R"({"type":"integer","const":"a"})", gbnf(R"("\"a\"")")},
    {"const_wins_over_enum", R"({"enum":[1],"const":2})", gbnf(R"("2")")},
    {"const_control_bytes_as_escapes", R"({"const":"a\nb\u001f\t"})",
     gbnf(R"("\"a\\nb\\u001f\\t\"")")},
    {"const_utf8", R"({"const":"\u00e9"})", gbnf("\"\\\"\xc3\xa9\\\"\"")},
    {"number_2", R"({"const":2})", gbnf(R"("2")")},
    {"number_2_0", R"({"const":2.0})", gbnf(R"("2")")},
    {"number_minus_0", R"({"const":-0})", gbnf(R"("0")")},
    {"number_3_5", R"({"const":3.5})", gbnf(R"("3.5")")},
    {"number_0_1", R"({"const":0.1})", gbnf(R"("0.10000000000000001")")},
    {"number_largest_whole_below_1e15", R"({"const":999999999999999})",
     gbnf(R"("999999999999999")")},
    {"number_most_negative_whole_above_minus_1e15", R"({"const":-999999999999999})",
     gbnf(R"("-999999999999999")")},
    {"number_1e15", R"({"const":1e15})", gbnf(R"("1000000000000000")")},
    {"number_minus_1e15", R"({"const":-1e15})", gbnf(R"("-1000000000000000")")},
    {"number_1e16", R"({"const":1e16})", gbnf(R"("10000000000000000")")},
    {"number_1e17", R"({"const":1e17})", gbnf(R"("1e+17")")},
    {"number_17_digits", R"({"const":123456789012345678})", gbnf(R"("1.2345678901234568e+17")")},
    {"number_1e_minus_4", R"({"const":1e-4})", gbnf(R"("0.0001")")},
    {"number_1e_minus_5", R"({"const":1e-5})", gbnf(R"("1.0000000000000001e-05")")},
    {"number_hex", R"({"const":0x10})", gbnf(R"("16")")},
    // Keyword handling.
    {"first_type_counts", R"({"type":"string","type":"integer"})", gbnf("jstr", kJstr)},
    {"annotations_ignored",
     R"({"$schema":"x","title":1,"description":[],"default":{},"examples":[1],"additionalProperties":false,"type":"null"})",
     gbnf(R"("null")")},
    {"inapplicable_keywords_ignored",
     R"({"type":"string","items":5,"required":{},"properties":3,"minItems":9})",
     gbnf("jstr", kJstr)},
    {"lenient_text_and_trailing_garbage", " { \"type\" : \"null\" } garbage {", gbnf(R"("null")")},
};

// Uses the row name as the test name, so a failing row can be run alone with a filter such as
// Translate/Golden.ExactTextThatCompiles/const_null.
INSTANTIATE_TEST_SUITE_P(Translate, Golden, ::testing::ValuesIn(kGoldenCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Longer goldens live as file pairs in tests/data/translate: NAME.schema.json and NAME.gbnf, the
// exact text it translates to. With GRAMMASK_UPDATE_GOLDENS=1 in the environment the test writes
// each NAME.gbnf from the translator's output instead, to be reviewed in the diff.
const std::filesystem::path kGoldenDir = GRAMMASK_GOLDEN_DIR;
// An array rather than a pointer, so that sizeof gives the length: 13 with the terminating NUL,
// hence the "- 1" wherever it is used.
const char kSchemaSuffix[] = ".schema.json";

// Binary mode keeps newline bytes as they are on disk, which a byte-exact comparison needs. A file
// that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The NAME of every pair, sorted.
std::vector<std::string> golden_file_names() {
    std::vector<std::string> names;
    // With the error code a folder that cannot be opened yields an empty range instead of an
    // exception while the tests are being registered. ComePaired then reports the missing names.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(kGoldenDir, ec)) {
        const std::string file = entry.path().filename().string();
        // Wraps around for names shorter than the suffix, so n is used after the length test
        // alone: "a.gbnf" has 6 characters, and 6 > 12 stops the condition before compare(). For
        // "flat.schema.json" n is 16 - 12 = 4, which leaves "flat".
        const size_t n = file.size() - (sizeof kSchemaSuffix - 1);
        if (file.size() > sizeof kSchemaSuffix - 1 &&
            file.compare(n, std::string::npos, kSchemaSuffix) == 0)
            names.push_back(file.substr(0, n));
    }
    // Directory iteration has no specified order; sorting keeps the order of the tests the same
    // from one machine to the next.
    std::sort(names.begin(), names.end());
    return names;
}

// Also supplies two of the schemas in Memory.EveryAllocationFailure, so renaming those files means
// changing that test too.
std::string golden_schema(const std::string &name) {
    return read_file(kGoldenDir / (name + kSchemaSuffix));
}

class GoldenFile : public ::testing::TestWithParam<std::string> {};

// The parameter is just the NAME; both files are read when the test runs, not when it is
// registered.
TEST_P(GoldenFile, ExactTextThatCompiles) {
    const std::filesystem::path gbnf_path = kGoldenDir / (GetParam() + ".gbnf");
    outcome o = translate(golden_schema(GetParam()));
    EXPECT_EQ(o.err, "");
    // The value must be exactly "1"; an unset variable, "0" or "true" leaves the files alone.
    const char *update = std::getenv("GRAMMASK_UPDATE_GOLDENS");
    if (update != nullptr && std::strcmp(update, "1") == 0)
        std::ofstream(gbnf_path, std::ios::binary) << o.text;
    // In update mode this reads back what was just written: the temporary stream is destroyed, and
    // so flushed and closed, at the end of its statement. The comparison then proves little, but
    // the checks for an empty error and a grammar that compiles still count.
    EXPECT_EQ(o.text, read_file(gbnf_path));
    auto g = std::make_unique<gr_grammar>();
    EXPECT_EQ(gr_parse(g.get(), o.text.c_str()), 0) << g->err;
    gr_free(g.get());
}

// The file name becomes the test name, so a NAME may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Translate, GoldenFile, ::testing::ValuesIn(golden_file_names()),
                         [](const auto &info) { return info.param; });

// Every file of the folder belongs to a pair, so a golden cannot drop out of the test unseen.
TEST(GoldenFiles, ComePaired) {
    const std::vector<std::string> names = golden_file_names();
    // Without a lower bound an empty or unreadable folder would pass, since 0 files equals 2 * 0
    // names. Lower it when pairs are deliberately removed below this number.
    EXPECT_GE(names.size(), 7u);
    size_t files = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(kGoldenDir, ec)) {
        (void)entry;
        files++;
    }
    // Works together with the loop below: 7 names need 14 entries, and once each NAME.gbnf is
    // known to exist there is no room left for a stray file or a .gbnf without its schema.
    EXPECT_EQ(files, 2 * names.size());
    for (const std::string &name : names)
        EXPECT_TRUE(std::filesystem::exists(kGoldenDir / (name + ".gbnf"))) << name;
}

// The numbers of the table above come out byte for byte the same under a comma-decimal
// LC_NUMERIC, as a host program may set: no locale reads 3.5 as 3 or writes a comma.
TEST(Numbers, NoLocaleChangesThem) {
    std::string why_not;
    // Skipping reports why the locale could not be used, where a plain return would show up as a
    // pass with nothing checked.
    if (!use_comma_locale(&why_not)) GTEST_SKIP() << why_not;
    for (const golden_case &c : kGoldenCases) {
        // Picks the rows that print numbers, with enum_mixed added for its -2.5. The scalar row
        // "number" has no underscore and is left out, as its text comes from a fixed rule.
        if (std::strncmp(c.name, "number_", 7) != 0 && std::strcmp(c.name, "enum_mixed") != 0)
            continue;
        outcome o = translate(c.schema);
        EXPECT_EQ(o.text, c.text) << c.name;
        EXPECT_EQ(o.err, "") << c.name;
    }
    // Adds an enum, a negative value and a large exponent to the formats covered by the rows:
    // -0.25e300 is normalized to one digit before the point, giving e+299.
    EXPECT_EQ(translate(R"({"enum":[3.5,1e-5,-0.25e300]})").text,
              gbnf(R"(( "3.5" | "1.0000000000000001e-05" | "-2.5000000000000001e+299" ))"));
    // The locale is process-wide, so it has to be put back for later tests. The checks above are
    // EXPECTs for that reason: a fatal ASSERT would return before this line.
    use_c_locale();
}

// A schema node nested n levels below the root, through object properties or
// array items, ending in the null type.
std::string property_chain(int n) {
    // Built from the inside out; n = 0 is the bare null type. Each level adds two JSON objects,
    // the node and its "properties", so a chain of 300 nests 601 objects.
    std::string s = R"({"type":"null"})";
    for (int i = 0; i < n; i++) s = R"({"type":"object","properties":{"p":)" + s + "}}";
    return s;
}
std::string items_chain(int n) {
    // Each level adds one JSON object, half of what property_chain adds, so 40 levels nest just 41
    // objects. That makes the 40-deep row a test of the schema depth rather than of the JSON
    // depth.
    std::string s = R"({"type":"null"})";
    for (int i = 0; i < n; i++) s = R"({"type":"array","items":)" + s + "}";
    return s;
}

// The message is compared whole, prefix included. The name follows the same rules as in
// golden_case, though it may repeat a name from that table because the two suites differ.
struct refusal_case {
    const char *name;
    std::string schema;
    std::string message;
};

// Names the row in failure reports instead of dumping its bytes.
void PrintTo(const refusal_case &c, std::ostream *os) {
    *os << c.name;
}

class Refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, Message) {
    outcome o = translate(GetParam().schema);
    // No part of a grammar may come back with a refusal, even when the offending node lies deep
    // inside an otherwise valid schema.
    EXPECT_EQ(o.text, "");
    EXPECT_EQ(o.err, GetParam().message);
}

// Must be defined before the table that uses it. It is 20 bytes long, so a 160-byte buffer has 160
// - 1 - 20 = 139 bytes left for the detail, the length used in the last two rows.
const std::string U = "unsupported schema: ";

// Several rows hold two faults at once to fix which is reported: keywords are checked before
// const, enum before type, and minItems before a missing items. 1.0000000000000002 is the next
// double above 1, so the minItems limit has no tolerance. Nineteen array levels would need 45 *
// 2^19 - 39 = 23,592,921 bytes of expression, which is over the text limit.
const refusal_case kRefusalCases[] = {
    {"prose", "not json at all {{", U + "schema node not an object"},
    {"empty_text", "", U + "schema node not an object"},
    {"root_array", R"([{"type":"null"}])", U + "schema node not an object"},
    {"root_string", R"("x")", U + "schema node not an object"},
    {"empty_object", "{}", U + "missing type"},
    {"unknown_keyword", R"({"oneOf":[{"type":"string"}]})", U + "oneOf"},
    {"unknown_keyword_after_type", R"({"type":"string","pattern":"a+"})", U + "pattern"},
    {"keyword_check_before_const", R"({"const":[1],"pattern":1})", U + "pattern"},
    {"first_unknown_keyword", R"({"type":"null","format":1,"pattern":2})", U + "format"},
    {"keywords_case_sensitive", R"({"Type":"string"})", U + "Type"},
    {"const_array", R"({"const":[1]})", U + "const type"},
    {"const_object", R"({"const":{}})", U + "const type"},
    {"const_overflow", R"({"const":1e999})", U + "non-finite number"},
    {"const_negative_overflow", R"({"const":-1e999})", U + "non-finite number"},
    {"const_nan", R"({"const":-nan})", U + "non-finite number"},
    {"enum_infinity", R"({"enum":[1,inf,"x"]})", U + "non-finite number"},
    {"enum_empty", R"({"enum":[]})", U + "empty enum"},
    {"enum_not_array", R"({"enum":"a"})", U + "empty enum"},
    {"enum_before_type", R"({"type":"string","enum":[]})", U + "empty enum"},
    {"enum_member_array", R"({"enum":[1,[2]]})", U + "enum member type"},
    {"enum_member_object", R"({"enum":[{}]})", U + "enum member type"},
    {"object_without_properties", R"({"type":"object"})", U + "object without properties"},
    {"properties_not_object", R"({"type":"object","properties":[]})",
     U + "object without properties"},
    {"required_not_array", R"({"type":"object","properties":{"a":{"type":"null"}},"required":"a"})",
     U + "required not an array"},
    {"required_too_short",
     R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"}},"required":["a"]})",
     U + "required must list every property (strict)"},
    {"required_other_name",
     R"({"type":"object","properties":{"a":{"type":"null"},"b":{"type":"null"}},"required":["a","c"]})",
     U + "property not in required (strict)"},
    {"required_non_string_never_matches",
     R"({"type":"object","properties":{"1":{"type":"null"}},"required":[1]})",
     U + "property not in required (strict)"},
    {"property_not_schema", R"({"type":"object","properties":{"a":1}})",
     U + "schema node not an object"},
    {"first_refusal_wins",
     R"({"type":"object","properties":{"a":{"type":"date"},"b":{"oneOf":1}}})", U + "date"},
    {"min_items_2_before_missing_items", R"({"type":"array","minItems":2})", U + "minItems > 1"},
    {"min_items_2", R"({"type":"array","minItems":2,"items":{"type":"null"}})", U + "minItems > 1"},
    {"min_items_1_5", R"({"type":"array","minItems":1.5,"items":{"type":"null"}})",
     U + "minItems > 1"},
    {"min_items_just_above_1",
     R"({"type":"array","minItems":1.0000000000000002,"items":{"type":"null"}})",
     U + "minItems > 1"},
    {"array_without_items", R"({"type":"array"})", U + "array without items"},
    {"min_items_string_without_items", R"({"type":"array","minItems":"3"})",
     U + "array without items"},
    {"items_as_array", R"({"type":"array","items":[{"type":"string"}]})",
     U + "schema node not an object"},
    {"type_array", R"({"type":["string","null"]})", U + "missing type"},
    {"type_number", R"({"type":5})", U + "missing type"},
    {"annotation_only", R"({"title":"x"})", U + "missing type"},
    {"unknown_type", R"({"type":"date"})", U + "date"},
    // Nesting: 32 levels below the root translate, one more does not, and
    // nesting past the reader's own depth limit is refused the same way.
    {"properties_33_deep", property_chain(33), U + "nesting too deep"},
    {"items_33_deep", items_chain(33), U + "nesting too deep"},
    {"items_40_deep", items_chain(40), U + "nesting too deep"},
    {"properties_300_deep", property_chain(300), U + "nesting too deep"},
    // Every array level doubles its item's text.
    {"items_32_deep_too_large", items_chain(32), U + "grammar text too large"},
    {"items_19_deep_too_large", items_chain(19), U + "grammar text too large"},
    // The message slot keeps 159 bytes.
    {"name_139_fills_slot", R"({")" + std::string(139, 'x') + R"(":1})", U + std::string(139, 'x')},
    {"name_200_cut", R"({")" + std::string(200, 'x') + R"(":1})", U + std::string(139, 'x')},
};

INSTANTIATE_TEST_SUITE_P(Translate, Refusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Nesting, PropertiesThirtyTwoDeepTranslate) {
    // Wraps the text from the inside out, as property_chain does with the schema. An object level
    // writes its property once, so the text grows by a fixed amount per level and 32 levels stay
    // small, unlike arrays.
    std::string expr = R"("null")";
    for (int i = 0; i < 32; i++) expr = R"("{" jws "\"p\"" jws ":" jws )" + expr + R"( jws "}")";
    EXPECT_EQ(translate(property_chain(32)).text, gbnf(expr));
}

// Each level writes its item twice around 39 bytes of its own, so the
// expression for k levels is 45 * 2^k - 39 bytes: 18 levels fit the limit.
TEST(Nesting, ItemsEighteenDeepFitTheTextLimit) {
    outcome o = translate(items_chain(18));
    EXPECT_EQ(o.err, "");
    // The formula starts at 6 bytes for "null" with its quotes (45 - 39). One level gives 2 * 6 +
    // 39 = 51 bytes, and 18 levels give 11,796,441. gbnf("") supplies the size of everything
    // around the expression.
    EXPECT_EQ(o.text.size(), gbnf("").size() + 45u * (1u << 18) - 39u);
    // The whole text is too long to spell out, so its first 30 bytes, which reach into the second
    // level, stand for its shape.
    EXPECT_EQ(o.text.substr(0, 30), R"(root ::= jws "[" jws ( "[" jws)");
}

TEST(ErrorBuffer, CutToErrlen) {
    // Larger than the lengths passed below, and filled with '#', so a write past the given length
    // shows up inside the array.
    char err[16];
    std::memset(err, '#', sizeof err);
    // A length of 11 leaves 10 characters and the terminator, so err[10] is the NUL and err[11] is
    // the first byte that must stay untouched.
    EXPECT_EQ(schema_to_gbnf("{}", err, 11), nullptr);
    EXPECT_STREQ(err, "unsupporte");
    EXPECT_EQ(err[11], '#');

    std::memset(err, '#', sizeof err);
    // With room for one byte the message shrinks to its terminator, so the buffer is still a valid
    // C string.
    EXPECT_EQ(schema_to_gbnf("{}", err, 1), nullptr);
    EXPECT_EQ(err[0], '\0');
    EXPECT_EQ(err[1], '#');
}

TEST(ErrorBuffer, NothingWrittenWithoutRoom) {
    char err[8];
    std::memset(err, '#', sizeof err);
    // A length of 0 leaves no room even for a terminator, so the comparison below takes all 8
    // bytes by size instead of reading a C string.
    EXPECT_EQ(schema_to_gbnf("{}", err, 0), nullptr);
    EXPECT_EQ(std::string(err, sizeof err), std::string(8, '#'));
    // A null buffer counts as no room whatever length comes with it; the refusal is still reported
    // through the null result.
    EXPECT_EQ(schema_to_gbnf("{}", nullptr, 160), nullptr);
}

TEST(ErrorBuffer, UntouchedOnSuccess) {
    char err[160];
    std::memset(err, '#', sizeof err);
    char *out = schema_to_gbnf(R"({"type":"null"})", err, sizeof err);
    ASSERT_NE(out, nullptr);
    free(out);
    // Callers that read the buffer after a success must therefore initialize it themselves, as
    // translate() does.
    EXPECT_EQ(std::string(err, sizeof err), std::string(160, '#'));
}

// Allocations the reader makes for a schema text.
long reader_allocations(const std::string &schema) {
    // The tree is freed inside the measured call, so counting leaves no live blocks behind to
    // disturb the leak check in the test below.
    return test_alloc::allocations_of([&] {
        j_reader r = {schema.c_str()};
        sgb_free_jval(j_parse_val(&r));
    });
}

// Failing each allocation in turn, until one run needs none of the failures:
// the reader's failures give "schema: json parse failed", the builder's
// "schema: compile failed", and nothing leaks either way (the live-block count).
TEST(Memory, EveryAllocationFailure) {
    const std::string schemas[] = {
        golden_schema("worked_example_flat"),
        golden_schema("worked_example_nested"),
        items_chain(6),
        // Nine members: the object's arrays grow past their first room.
        R"({"title":"t","description":"d","$schema":"s","default":1,"examples":[],"type":"object",
            "properties":{"a":{"type":"null"}},"required":["a"],"additionalProperties":false})",
    };
    for (const std::string &schema : schemas) {
        // Taken before a failure is armed, so it is the text that the first undisturbed run has to
        // reproduce.
        const std::string want = translate(schema).text;
        const long in_reader = reader_allocations(schema);
        // Has no upper bound because it ends by itself: if a translation makes N allocations, k =
        // 1 to N each fail one, and at k = N + 1 the armed failure is not reached and the loop
        // breaks.
        for (long k = 1;; k++) {
            // Taken anew for each k, so a leak is reported against the allocation whose failure
            // caused it.
            const long before = test_alloc::live();
            char err[160] = "";
            test_alloc::fail_nth(k);
            char *out = schema_to_gbnf(schema.c_str(), err, sizeof err);
            bool failed = test_alloc::failed();
            // The flag is read before this call clears the state, and the state is cleared before
            // the checks, whose own strings may allocate and run into a failure that is still
            // armed.
            test_alloc::reset();
            if (!failed) {
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(out, want);
                free(out);
                // On this run k - 1 is the total number of allocations. It must exceed the
                // reader's share, or no builder allocation was failed and "schema: compile failed"
                // went untested.
                EXPECT_GT(k, in_reader + 1);
                break;
            }
            EXPECT_EQ(out, nullptr) << "failing allocation " << k;
            // Whatever was built before the failure, a partial tree or partial text, must have
            // been released by the translator, since the caller got no pointer to free.
            EXPECT_EQ(test_alloc::live(), before) << "failing allocation " << k;
            // Rests on the reader finishing before the builder allocates. If the reader makes 10
            // allocations, k = 10 must give the parse message and k = 11 the compile message.
            EXPECT_STREQ(err,
                         k <= in_reader ? "schema: json parse failed" : "schema: compile failed")
                << "failing allocation " << k;
        }
    }
}

} // namespace
