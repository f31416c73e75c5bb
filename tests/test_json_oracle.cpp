// The reader against a strict JSON parser: every file of the JSON Parsing
// Test Suite that is valid JSON must read as the same tree. The two known
// differences are applied to the strict parser's side: a decoded string ends
// at its first zero byte, and keeps at most J_STR_MAX bytes.
#include "schema/json_reader_internal.h"
#include "testing/exact_text.h"
#include "testing/json_suite.h"
#include "testing/jval_dump.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Writes the strict parser's events in the canonical text of jval_dump.h.
class canonical_sax : public nlohmann::json_sax<json> {
  public:
    std::string out;
    int cut_strings = 0; // strings that the known differences shortened

    bool null() override { return value("null"); }
    bool boolean(bool b) override { return value(b ? "true" : "false"); }
    // Only negative integers arrive here, so 0 can only have been "-0".
    bool number_integer(number_integer_t v) override {
        return value(dump_json_number(v == 0 ? -0.0 : static_cast<double>(v)));
    }
    bool number_unsigned(number_unsigned_t v) override {
        return value(dump_json_number(static_cast<double>(v)));
    }
    bool number_float(number_float_t v, const string_t &) override {
        return value(dump_json_number(v));
    }
    bool string(string_t &s) override { return value(dump_json_string(cut(s))); }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return open("{"); }
    bool end_object() override { return close("}"); }
    bool start_array(std::size_t) override { return open("["); }
    bool end_array() override { return close("]"); }
    bool key(string_t &s) override {
        separate();
        out += dump_json_string(cut(s)) + ":";
        after_key_ = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &) override {
        return false;
    }

  private:
    std::vector<bool> first_; // per open container: nothing written in it yet
    bool after_key_ = false;

    std::string cut(const std::string &s) {
        std::string kept = s.substr(0, s.find('\0')).substr(0, J_STR_MAX);
        if (kept.size() != s.size()) cut_strings++;
        return kept;
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_.empty() && !first_.back()) out += ',';
        if (!first_.empty()) first_.back() = false;
    }
    bool value(const std::string &text) {
        separate();
        out += text;
        return true;
    }
    bool open(const char *bracket) {
        separate();
        out += bracket;
        first_.push_back(true);
        return true;
    }
    bool close(const char *bracket) {
        first_.pop_back();
        out += bracket;
        return true;
    }
};

TEST(JsonOracle, ValidFilesReadAsTheStrictParserReads) {
    int compared = 0, cut_files = 0;
    for (const suite_case &c : load_json_suite()) {
        if (c.name[0] != 'y') continue;
        canonical_sax strict;
        ASSERT_TRUE(json::sax_parse(c.bytes, &strict)) << c.name;
        exact_text t(c.bytes);
        j_reader r = {t.begin()};
        jval *v = j_parse_val(&r);
        EXPECT_EQ(dump_jval(v), strict.out) << c.name;
        sgb_free_jval(v);
        compared++;
        cut_files += strict.cut_strings > 0;
    }
    EXPECT_EQ(compared, 95);
    // The escaped-NUL cases: a string value and an object key.
    EXPECT_EQ(cut_files, 2);
}

} // namespace
