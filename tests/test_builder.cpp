// The GBNF text builder: growth of its buffer, its failure rules and the
// literal it writes for a JSON string.
#include "schema/builder_internal.h"
#include "testing/test_alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace {

struct builder {
    sgb b = {};
    ~builder() { free(b.buf); }
    std::string text() const { return b.buf == nullptr ? "<null>" : std::string(b.buf, b.len); }
};

// The first append allocates 1024 bytes, or the first doubling of that which
// holds the text and its NUL; an empty text still yields an empty buffer.
TEST(BuilderPut, FirstCapacity) {
    struct {
        size_t len;
        uint64_t cap;
    } cases[] = {{0, 1024}, {1023, 1024}, {1024, 2048}, {2000, 2048}, {5000, 8192}};
    for (const auto &c : cases) {
        builder t;
        std::string s(c.len, 'a');
        sgb_put(&t.b, s.c_str());
        EXPECT_EQ(t.b.cap, c.cap) << c.len;
        EXPECT_EQ(t.b.len, c.len);
        EXPECT_EQ(t.text(), s);
        EXPECT_EQ(t.b.buf[t.b.len], '\0');
        EXPECT_EQ(t.b.failed, 0);
    }
}

TEST(BuilderPut, AppendsAndDoubles) {
    builder t;
    sgb_put(&t.b, "root ::= ");
    sgb_put(&t.b, std::string(1014, 'x').c_str());
    EXPECT_EQ(t.b.cap, 1024u);
    sgb_put(&t.b, "y");
    EXPECT_EQ(t.b.cap, 2048u);
    EXPECT_EQ(t.text(), "root ::= " + std::string(1014, 'x') + "y");
}

// A failed reallocation keeps the text and capacity, sets failed for good,
// and a later append that fits still takes place.
TEST(BuilderPut, FailedGrowthKeepsText) {
    builder t;
    sgb_put(&t.b, "abc");
    test_alloc::fail_nth(1);
    sgb_put(&t.b, std::string(2000, 'z').c_str());
    test_alloc::reset();
    EXPECT_EQ(t.b.failed, 1);
    EXPECT_EQ(t.text(), "abc");
    EXPECT_EQ(t.b.cap, 1024u);
    EXPECT_STREQ(t.b.err, "");
    sgb_put(&t.b, "de");
    EXPECT_EQ(t.text(), "abcde");
    EXPECT_EQ(t.b.failed, 1);

    builder first;
    test_alloc::fail_nth(1);
    sgb_put(&first.b, "x");
    test_alloc::reset();
    EXPECT_EQ(first.b.buf, nullptr);
    EXPECT_EQ(first.b.cap, 0u);
    EXPECT_EQ(first.b.failed, 1);
}

// The text with its NUL fills SGB_MAX_TEXT at most; an append past that is
// refused with a message, and the text stays as it was.
TEST(BuilderPut, TextLimit) {
    builder t;
    sgb_put(&t.b, std::string(SGB_MAX_TEXT - 2, 'a').c_str());
    sgb_put(&t.b, "b");
    EXPECT_EQ(t.b.failed, 0);
    EXPECT_EQ(t.b.len, SGB_MAX_TEXT - 1u);
    EXPECT_EQ(t.b.cap, SGB_MAX_TEXT);
    sgb_put(&t.b, "c");
    EXPECT_EQ(t.b.failed, 1);
    EXPECT_STREQ(t.b.err, "unsupported schema: grammar text too large");
    EXPECT_EQ(t.b.len, SGB_MAX_TEXT - 1u);
    EXPECT_EQ(t.b.buf[t.b.len - 1], 'b');

    builder fresh;
    sgb_put(&fresh.b, std::string(SGB_MAX_TEXT, 'a').c_str());
    EXPECT_EQ(fresh.b.buf, nullptr);
    EXPECT_EQ(fresh.b.failed, 1);
}

TEST(BuilderRefuse, FirstMessageStays) {
    builder t;
    sgb_refuse(&t.b, "oneOf");
    sgb_refuse(&t.b, "pattern");
    EXPECT_STREQ(t.b.err, "unsupported schema: oneOf");
    EXPECT_EQ(t.b.failed, 1);
    EXPECT_EQ(t.b.buf, nullptr);
}

struct literal_case {
    const char *name;
    std::string in;
    const char *gbnf;
};

// Names the row in failure reports instead of dumping its bytes.
void PrintTo(const literal_case &c, std::ostream *os) {
    *os << c.name;
}

class JsonStringLiteral : public ::testing::TestWithParam<literal_case> {};

TEST_P(JsonStringLiteral, Bytes) {
    builder t;
    sgb_put_json_string_lit(&t.b, GetParam().in.c_str());
    EXPECT_EQ(t.text(), GetParam().gbnf);
}

// Each row: the string, and the GBNF literal, whose matched bytes are the
// string's JSON encoding with minimal escapes.
const literal_case kLiteralCases[] = {
    {"plain", "score", R"("\"score\"")"},
    {"empty", "", R"("\"\"")"},
    {"quote", "k\"x", R"("\"k\\\"x\"")"},
    {"backslash", "a\\b", R"("\"a\\\\b\"")"},
    {"line_feed", "\n", R"("\"\\n\"")"},
    {"named_control_escapes", "\b\t\n\f\r", R"("\"\\b\\t\\n\\f\\r\"")"},
    {"other_controls_as_u", "\x01\x0b\x1b\x1f", R"("\"\\u0001\\u000b\\u001b\\u001f\"")"},
    {"delete", "\x7f", R"("\"\x7f\"")"},
    {"space_and_slash", " /", R"("\" /\"")"},
    {"utf8_copied", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"\\\"caf\xc3\xa9 \xf0\x9f\x98\x80\\\"\""},
    {"high_bytes_copied", "\x80\xff", "\"\\\"\x80\xff\\\"\""},
};

INSTANTIATE_TEST_SUITE_P(Builder, JsonStringLiteral, ::testing::ValuesIn(kLiteralCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
