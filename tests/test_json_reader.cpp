// The lenient JSON reader through its own operations: the tree and the final
// cursor for each kind of text, well-formed or not.
#include "schema/json_reader_internal.h"
#include "testing/comma_locale.h"
#include "testing/exact_text.h"
#include "testing/jval_dump.h"
#include "testing/test_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct jval_deleter {
    void operator()(jval *v) const { sgb_free_jval(v); }
};
using tree = std::unique_ptr<jval, jval_deleter>;

struct read_result {
    std::string dump;
    long offset; // where cur stopped, from the start of the text
};

read_result read(const std::string &text) {
    exact_text t(text);
    j_reader r = {t.begin()};
    tree v(j_parse_val(&r));
    return {dump_jval(v.get()), r.cur - t.begin()};
}

struct reader_case {
    const char *name;
    std::string text;
    const char *dump;
    long offset;
};

// Names the row in failure reports instead of dumping its bytes.
void PrintTo(const reader_case &c, std::ostream *os) {
    *os << c.name;
}

class ReaderTable : public ::testing::TestWithParam<reader_case> {};

TEST_P(ReaderTable, TreeAndCursor) {
    const reader_case &c = GetParam();
    read_result got = read(c.text);
    EXPECT_EQ(got.dump, c.dump);
    EXPECT_EQ(got.offset, c.offset);
}

using namespace std::string_literals;

const reader_case kReaderCases[] = {
    // Whole values and the end of the text.
    {"empty", "", "0", 0},
    {"whitespace_only", " \t\n\v\f\r", "0", 6},
    {"nbsp_is_not_space",
     "\xa0"
     "1",
     "0", 0},
    {"nested", R"({"k":[1,{"x":null}],"b":false, "s" : "t"})",
     R"({"k":[1,{"x":null}],"b":false,"s":"t"})", 41},
    {"text_after_value_unread", "[1] trailing", "[1]", 3},
    // Arrays.
    {"empty_array", "[]", "[]", 2},
    {"empty_array_spaced", "[ ]", "[]", 3},
    {"trailing_comma_reads_zero", "[1,]", "[1,0]", 4},
    {"open_bracket_alone", "[", "[0]", 1},
    {"missing_comma_stops", "[1 2]", "[1]", 3},
    {"brace_closes_nothing", "[}", "[0]", 1},
    {"commas_only", "[,,", "[0,0,0]", 3},
    {"more_than_first_room", "[1,2,3,4,5,6,7,8,9,10]", "[1,2,3,4,5,6,7,8,9,10]", 22},
    // Objects.
    {"empty_object", "{}", "{}", 2},
    {"missing_colon", R"({"a" 1})", R"({"a":1})", 7},
    {"missing_value", R"({"a":})", R"({"a":0})", 6},
    {"unquoted_name", "{a:1}", R"({":1}":0})", 5},
    {"duplicates_kept", R"({"a":1,"a":2})", R"({"a":1,"a":2})", 13},
    {"trailing_comma_member", R"({"a":1,})", R"({"a":1,"":0})", 8},
    {"comma_at_end_of_text", R"({"a":1,)", R"({"a":1,"":0})", 7},
    {"open_brace_alone", "{", R"({"":0})", 1},
    {"nine_members", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9})",
     R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9})", 55},
    // Keywords: decided by the first byte, the rest not examined.
    {"true", "true", "true", 4},
    {"false", "false", "false", 5},
    {"null", "null", "null", 4},
    {"prose_is_null", "not json at all {{", "null", 4},
    {"keyword_bytes_unexamined", "txyz!", "true", 4},
    {"keyword_cut_by_end", "fa", "false", 2},
    {"keyword_cut_in_array", "[tru", "[true]", 4},
    {"nan_word_is_null", "nan", "null", 3},
    // Numbers, converted as the C library does.
    {"number_with_exponent", "-12.5e1x", "-125", 7},
    {"hex_float", "0x10", "16", 4},
    {"plus_sign", "+1", "1", 2},
    {"leading_dot", ".5", "0.5", 2},
    {"minus_alone_converts_nothing", "-", "0", 0},
    {"stray_close", "]", "0", 0},
    {"minus_zero", "-0", "-0", 2},
    {"overflow_is_infinity", "1e999", "inf", 5},
    {"infinity_word", "INFINITY", "inf", 8},
    {"inf", "inf", "inf", 3},
    {"minus_nan", "-nan", "-nan", 4},
    {"upper_nan", "NAN", "nan", 3},
    // Strings and escapes.
    {"escapes", R"("\b\f\n\r\t\"\\\/\q")", R"("\x08\x0c\x0a\x0d\x09\"\\/q")", 20},
    {"raw_bytes_kept", "\"\x01\x7f\xff\"", R"("\x01\x7f\xff")", 5},
    {"unterminated", "\"abc", R"("abc")", 4},
    {"final_lone_backslash", "\"ab\\", R"("ab\\")", 4},
    {"escaped_nul_ends_string", R"("a\u0000b")", R"("a")", 10},
    {"u_two_bytes", R"("\u00e9")", R"("\xc3\xa9")", 8},
    {"u_upper_hex", R"("\u00E9")", R"("\xc3\xa9")", 8},
    {"u_one_byte", R"("\u0041")", R"("A")", 8},
    {"u_two_byte_max", R"("\u07ff")", R"("\xdf\xbf")", 8},
    {"u_three_bytes", R"("\u0800\uffff")", R"("\xe0\xa0\x80\xef\xbf\xbf")", 14},
    {"u_pair", R"("\ud83d\ude00")", R"("\xf0\x9f\x98\x80")", 14},
    {"u_lone_high", R"("\ud83d")", R"("\xed\xa0\xbd")", 8},
    {"u_lone_high_then_byte", R"("\ud83dx")", R"("\xed\xa0\xbdx")", 9},
    {"u_high_then_non_low", R"("\ud83d\u0041")", R"("\xed\xa0\xbdA")", 14},
    {"u_high_high_low", R"("\ud83d\ud83d\ude00")", R"("\xed\xa0\xbd\xf0\x9f\x98\x80")", 20},
    {"u_lone_low", R"("\udc00")", R"("\xed\xb0\x80")", 8},
    {"u_digits_stop_at_non_hex", R"("\u12"x")", R"("\x12")", 8},
    {"u_no_digits_is_nul", R"("\uzz41")", R"("")", 8},
    {"u_cut_by_end", R"("\u12)", R"("\x12")", 5},
    {"u_low_cut_by_end", R"("\ud83d\ude0)", R"("\xed\xa0\xbd\xe0\xb7\xa0")", 12},
    {"u_after_backslash_at_end", R"("\u)", R"("")", 3},
};

INSTANTIATE_TEST_SUITE_P(Reader, ReaderTable, ::testing::ValuesIn(kReaderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// j_parse_str_raw on its own: the first byte is the opening quote whatever it
// is, except the terminating NUL, which is never stepped over.
TEST(ReaderString, OpeningByteIsTakenAsQuote) {
    struct {
        const char *text;
        const char *str;
        long offset;
    } cases[] = {
        {"xabc\"rest", "abc", 5},
        {"\"\"", "", 2},
        {"", "", 0},
        {"'", "", 1},
    };
    for (const auto &c : cases) {
        exact_text t(c.text);
        j_reader r = {t.begin()};
        char *s = j_parse_str_raw(&r);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.str) << c.text;
        EXPECT_EQ(r.cur - t.begin(), c.offset) << c.text;
        free(s);
    }
}

// Only the first J_STR_MAX decoded bytes are kept, cut byte by byte even in
// the middle of a UTF-8 sequence; the rest of the string is still consumed.
TEST(ReaderString, CutAtMaximum) {
    struct {
        std::string body;
        std::string kept;
    } cases[] = {
        {std::string(70000, 'x'), std::string(J_STR_MAX, 'x')},
        {std::string(J_STR_MAX, 'x'), std::string(J_STR_MAX, 'x')},
        {std::string(J_STR_MAX - 1, 'x') + "\\u00e9", std::string(J_STR_MAX - 1, 'x') + "\xc3"},
        {std::string(J_STR_MAX - 2, 'x') + "\\ud83d\\ude00",
         std::string(J_STR_MAX - 2, 'x') + "\xf0\x9f"},
    };
    for (const auto &c : cases) {
        exact_text t("[\"" + c.body + "\",7]");
        j_reader r = {t.begin()};
        tree v(j_parse_val(&r));
        ASSERT_EQ(v->count, 2);
        EXPECT_EQ(std::string(v->items[0]->str), c.kept);
        EXPECT_EQ(v->items[1]->num, 7);
        EXPECT_EQ(r.cur - t.begin(), static_cast<long>(t.len));
    }
}

// Counts the arrays along the chain of first elements.
int chain_depth(const jval *v, const jval **innermost) {
    int n = 0;
    while (v->kind == J_ARRAY && v->count > 0) {
        n++;
        v = v->items[0];
    }
    *innermost = v;
    return n;
}

// A million open brackets neither exhaust the stack nor build a million
// nodes: containers below J_MAX_DEPTH levels read as one null.
TEST(ReaderDepth, MillionOpenBrackets) {
    exact_text t(std::string(1000000, '['));
    j_reader r = {t.begin()};
    tree v(j_parse_val(&r));
    ASSERT_NE(v, nullptr);
    const jval *innermost = nullptr;
    EXPECT_EQ(chain_depth(v.get(), &innermost), J_MAX_DEPTH);
    EXPECT_EQ(innermost->kind, J_NULL);
    EXPECT_EQ(r.cur - t.begin(), static_cast<long>(t.len));
}

// The skipped text is balanced over brackets and strings, so the text after
// the deep container reads exactly as if the container had been null.
TEST(ReaderDepth, SkipResumesAfterBalancingBracket) {
    const std::string open(J_MAX_DEPTH, '['), close(J_MAX_DEPTH - 1, ']');
    const std::string deep_parts[] = {
        std::string(1000000, '[') + std::string(1000000, ']'),
        R"([")]\"}[",{"k]":"[[\\"},[[]]])",
        R"({"a":[1,2,{"b":"}"}]})",
    };
    for (const std::string &deep : deep_parts) {
        read_result got = read(open + deep + close + R"(,"after"])");
        read_result want = read(open + "null" + close + R"(,"after"])");
        EXPECT_EQ(got.dump, want.dump);
        EXPECT_EQ(got.offset - static_cast<long>(deep.size()), want.offset - 4);
    }
    // Within the depth limit the same containers are built as usual.
    read_result shallow = read(std::string(J_MAX_DEPTH - 1, '[') + "[1]" + close);
    EXPECT_NE(shallow.dump.find("[[1]]"), std::string::npos);
}

// A text of min_len to max_len bytes drawn from alphabet.
std::string random_text(std::mt19937 &rng, const std::string &alphabet, int min_len, int max_len) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (int n = std::uniform_int_distribution<int>(min_len, max_len)(rng); n > 0; n--)
        s += alphabet[pick(rng)];
    return s;
}

// Number texts at the edges of the conversion: signs, both notations, the words, the limits of
// the double range and the bytes a locale might take as part of a number.
const char *const kNumberTexts[] = {
    "0",
    "-0",
    "+0",
    "3.5",
    "3,5",
    "-12.5e1x",
    ".5",
    "5.",
    "-.5e-3",
    "1e",
    "1e+",
    "1e+x",
    "e5",
    ".",
    "-",
    "+",
    "+-1",
    "--1",
    "- 1",
    "1.5.5",
    "00012",
    "1E5",
    "0.1",
    "123456789012345678901234567890",
    "1e308",
    "1.7976931348623157e308",
    "1.7976931348623159e308",
    "1e309",
    "-1e99999999999999999999",
    "4.9406564584124654e-324",
    "2.4703282292062328e-324",
    "2.4e-324",
    "1e-400",
    "-1e-400",
    "0.00000000000000000000000000000000000000000000000000000000000000000000000000000001e-250",
    "100000000000000000000000000000000000000000000000000000000000000000000000000000000e250",
    "0x10",
    "0X1p4",
    "-0x1.8p1",
    "0x",
    "0xg",
    "0x.p1",
    "0x.8",
    "0x1p-1074",
    "0x1p-1076",
    "0x1p1024",
    "0x1P+3x",
    "0xfp",
    "inf",
    "-inf",
    "+INF",
    "infinity",
    "Infinit",
    "-nan",
    "NaN",
    "NAN(12_ab)",
    "NAN(",
    "\xa0"
    "3",
};

// Reads number text as strtod does in the "C" locale: the value (NaN by its sign) and the end.
struct number_read {
    double value;
    long offset;
    bool operator==(const number_read &o) const {
        if (std::isnan(value) || std::isnan(o.value))
            return std::isnan(value) && std::isnan(o.value) &&
                   std::signbit(value) == std::signbit(o.value) && offset == o.offset;
        return std::memcmp(&value, &o.value, sizeof value) == 0 && offset == o.offset;
    }
};
void PrintTo(const number_read &n, std::ostream *os) {
    *os << dump_json_number(n.value) << " ending at " << n.offset;
}

number_read by_strtod(const std::string &text) {
    char *end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    return {d, end - text.c_str()};
}

number_read by_reader(const std::string &text) {
    exact_text t(text);
    j_reader r = {t.begin()};
    tree v(j_parse_val(&r));
    EXPECT_EQ(v->kind, J_NUMBER) << text;
    return {v->num, r.cur - t.begin()};
}

// The C library in the "C" locale is the oracle: on the edge cases, and on random texts over the
// bytes of every number form.
TEST(ReaderNumbers, AsTheCLibraryReadsThemInTheCLocale) {
    for (const char *text : kNumberTexts) EXPECT_EQ(by_reader(text), by_strtod(text)) << text;
    std::mt19937 rng(2024);
    for (int i = 0; i < 200000; i++) {
        std::string s = random_text(rng, "0123456789.eEpP+-xXaAfFnNiItTyY()_,", 1, 24);
        // A first 'n', 't' or 'f' reads as a keyword, not a number.
        if (s[0] == 'n' || s[0] == 't' || s[0] == 'f') s[0] = static_cast<char>(s[0] - 'a' + 'A');
        ASSERT_EQ(by_reader(s), by_strtod(s)) << s;
    }
}

// A host that sets a comma-decimal LC_NUMERIC changes nothing: 3.5 is still 3.5 and "3,5" still
// reads as 3 ending at the comma.
TEST(ReaderNumbers, NoLocaleChangesThem) {
    std::vector<number_read> in_c;
    for (const char *text : kNumberTexts) in_c.push_back(by_strtod(text));
    std::string why_not;
    if (!use_comma_locale(&why_not)) GTEST_SKIP() << why_not;
    EXPECT_EQ(by_strtod("3,5").value, 3.5) << "the locale reads commas";
    for (size_t i = 0; i < std::size(kNumberTexts); i++)
        EXPECT_EQ(by_reader(kNumberTexts[i]), in_c[i]) << kNumberTexts[i];
    use_c_locale();
}

// Every allocation the reader makes may fail: the result is then null and
// everything already built is released, as the live-block count shows.
TEST(ReaderMemory, EveryAllocationFailure) {
    const std::string texts[] = {
        R"({"a":[1,"x",{"b":null}],"c":"yy","d":true})",
        "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]",
        R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9})",
    };
    for (const std::string &text : texts) {
        const std::string want = read(text).dump;
        for (long k = 1;; k++) {
            const long before = test_alloc::live();
            test_alloc::fail_nth(k);
            j_reader r = {text.c_str()};
            tree v(j_parse_val(&r));
            bool failed = test_alloc::failed();
            test_alloc::reset();
            if (!failed) {
                EXPECT_EQ(dump_jval(v.get()), want);
                EXPECT_GT(k, 2);
                break;
            }
            EXPECT_EQ(v, nullptr) << text << " failing allocation " << k;
            EXPECT_EQ(test_alloc::live(), before) << text << " failing allocation " << k;
        }
    }
}

// Random texts over the bytes that steer the reader: it always yields a tree
// and stops within the text (the sanitizer build checks every read).
TEST(ReaderFuzz, RandomTextsStayInBounds) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 20000; i++) {
        const std::string s =
            random_text(rng, "[]{}\",:\\u0123456789abcdefABDntr -+.eE\t\n\x01\x80", 0, 48);
        exact_text t(s);
        j_reader r = {t.begin()};
        tree v(j_parse_val(&r));
        ASSERT_NE(v, nullptr) << s;
        ASSERT_GE(r.cur, t.begin());
        ASSERT_LE(r.cur, t.begin() + t.len) << s;
    }
}

} // namespace
