// The strict JSON reader (base/json_internal.h) against a strict JSON parser: every file of the
// JSON Parsing Test Suite and the largest real tokenizer.json (10 MB) are read as the same value
// (the reader's events written back as JSON, parsed again, equal the parser's value of the file),
// and every file the suite says must be refused is refused, at an offset inside it.
#include "base/json_internal.h"
#include "testing/json_suite.h"
#include "testing/json_text.h"
#include "testing/vocab_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The events as JSON text again: strings escaped afresh, numbers as they were written.
struct rewrite final : gm_json::Sink {
    std::string out;
    std::vector<bool> first; // per open container: no item written yet

    void comma() {
        if (first.empty()) return;
        if (!first.back() && out.back() != ':') out += ',';
        first.back() = false;
    }
    bool open(gm_json::Kind k, size_t) override {
        comma();
        out += k == gm_json::OBJECT ? '{' : '[';
        first.push_back(true);
        return true;
    }
    bool key(const char *s, size_t n, size_t) override {
        comma();
        out += json_quoted(std::string(s, n));
        out += ':';
        return true;
    }
    bool scalar(gm_json::Kind k, const char *s, size_t n, size_t) override {
        comma();
        if (k == gm_json::STRING)
            out += json_quoted(std::string(s, n));
        else
            out.append(s, n);
        return true;
    }
    bool close(gm_json::Kind k, size_t) override {
        first.pop_back();
        out += k == gm_json::OBJECT ? '}' : ']';
        return true;
    }
};

// Members read as they come; a duplicate name keeps the last, as the parser does.
json reparse(const std::string &text) {
    return json::parse(text, nullptr, true, false);
}

TEST(JsonBase, ReadsEverySuiteFileAsTheStrictParserDoes) {
    const std::vector<suite_case> cases = load_json_suite();
    ASSERT_GT(cases.size(), 250u);
    for (const suite_case &c : cases) {
        SCOPED_TRACE(c.name);
        rewrite r;
        gm_json::Fault f;
        const gm_json::Result got = gm_json::read(c.bytes.data(), c.bytes.size(), 64, r, &f);
        if (c.name[0] == 'n') {
            EXPECT_EQ(got, gm_json::MALFORMED);
            EXPECT_LE(f.offset, c.bytes.size());
            EXPECT_NE(f.message[0], '\0');
        } else if (c.name[0] == 'y') {
            ASSERT_EQ(got, gm_json::READ) << f.message << " at " << f.offset;
            EXPECT_EQ(reparse(r.out), reparse(c.bytes)) << r.out;
        } else if (got == gm_json::READ) {
            // Either verdict is right for the implementation-defined files; what is read is read
            // as the parser reads it, where the parser reads it at all.
            json want;
            try {
                want = reparse(c.bytes);
            } catch (const json::exception &) {
                continue;
            }
            EXPECT_EQ(reparse(r.out), want);
        }
    }
}

TEST(JsonBase, ReadsARealTokenizerAsTheStrictParserDoes) {
    NEED_VOCAB(path, "llama3.json");
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    rewrite r;
    gm_json::Fault f;
    ASSERT_EQ(gm_json::read(text.data(), text.size(), 64, r, &f), gm_json::READ) << f.message;
    EXPECT_TRUE(reparse(r.out) == reparse(text));
}

} // namespace
