// The JSON Schema Test Suite for the extended translator's checks: its
// groups (one schema, many instances with their verdicts), the canonical
// text of an instance as the translated grammars write it (members in the
// schema's order of properties, minimal string escapes, plain numbers), and
// the engine run over a translated grammar.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <random>
#include <string>
#include <vector>

using ojson = nlohmann::ordered_json;

struct suite_group {
    std::string draft;       // "draft4", ..., "draft2020-12"
    std::string file;        // "minLength.json", "optional/format/date.json"
    std::string description; // the group's
    ojson schema;
    std::vector<std::pair<ojson, bool>> tests; // instance, valid
    std::vector<std::string> names;            // each test's description
};

// The folder of the suite's tests/ (drafts below it), or "" when absent: the
// folder SX_SCHEMA_SUITE names, the checkout beside the repository
// (../shared/json-schema-test-suite), or Debian's package.
std::string schema_suite_dir();
// Every group of the drafts from 4 on, format files included, other optional
// files left out (they test what validators may decline).
std::vector<suite_group> load_schema_suite(const std::string &dir);

// A group's draft as the translator's option counts it: 4, 6, 7, 2019 or 2020.
int draft_number(const std::string &draft);

// The instance written as the grammars write it. sep() is called between
// every two tokens and returns the whitespace to put there; with indent > 0
// the text takes the pretty layout instead (JSON.stringify(v, null, indent)).
std::string canonical_text(const ojson &instance, const ojson &schema, const ojson &root, int draft,
                           const std::function<std::string()> &sep, int indent = 0);

// A grammar compiled by the engine, with one matcher to walk documents.
struct gm_program;
struct gm_matcher;
class recogniser {
  public:
    explicit recogniser(const std::string &gbnf);
    ~recogniser();
    recogniser(const recogniser &) = delete;
    recogniser &operator=(const recogniser &) = delete;
    // "" when the grammar compiled, or the compiler's message
    const std::string &error() const { return error_; }
    // 1 accepted, 0 refused, -1 the matcher reached one of its limits
    int accepts(const std::string &doc) const;

  private:
    gm_program *p_ = nullptr;
    gm_matcher *m_ = nullptr;
    std::string error_;
};
