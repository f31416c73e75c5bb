// The JSON Parsing Test Suite through the reader and the translator: no file
// of any verdict crashes, reads past its end or leaks, and every valid file is
// read to its end.
#include "schema/json_reader_internal.h"
#include "schema/schema.h"
#include "testing/exact_text.h"
#include "testing/json_suite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

TEST(JsonSuite, EveryCasePresent) {
    std::map<char, int> verdicts;
    for (const suite_case &c : load_json_suite()) verdicts[c.name[0]]++;
    EXPECT_EQ(verdicts['y'], 95);
    EXPECT_EQ(verdicts['n'], 188);
    EXPECT_EQ(verdicts['i'], 35);
}

// The reader sees a file up to its first NUL byte, as the translator would.
TEST(JsonSuite, ReaderOnEveryFile) {
    for (const suite_case &c : load_json_suite()) {
        exact_text t(c.bytes);
        j_reader r = {t.begin()};
        jval *v = j_parse_val(&r);
        EXPECT_NE(v, nullptr) << c.name;
        EXPECT_LE(r.cur, t.begin() + std::strlen(t.begin())) << c.name;
        sgb_free_jval(v);
        if (c.name[0] != 'y') continue;
        // A valid text is one value, so only whitespace may follow it.
        EXPECT_EQ(std::strspn(r.cur, " \t\n\r"), std::strlen(r.cur)) << c.name;
    }
}

// None of these texts is a schema of the accepted subset except by accident;
// each either translates or is refused with a message, never both.
TEST(JsonSuite, TranslatorOnEveryFile) {
    for (const suite_case &c : load_json_suite()) {
        exact_text t(c.bytes);
        char err[160] = "";
        char *out = schema_to_gbnf(t.begin(), err, sizeof err);
        EXPECT_NE(out == nullptr, err[0] == '\0') << c.name;
        if (out == nullptr) {
            EXPECT_EQ(std::strncmp(err, "unsupported schema: ", 20), 0) << c.name;
        }
        free(out);
    }
}

} // namespace
