// The extended translator against the JSON Schema Test Suite: for every
// group it translates, each valid instance (in canonical form, with random
// whitespace, and pretty-printed through the pretty layout's grammar) is
// accepted and each invalid one refused. Accepting an
// invalid instance is the one thing the translator must never do; refusing
// a whole group is allowed, and the groups translated are reported per draft.
#include "schema/schema_ext.h"
#include "testing/schema_suite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

// Valid instances a format's grammar leaves out by design, being narrower
// than the standard where exactness would need more than a grammar: a
// punycode label ("xn--") is written nowhere, since whether its encoding
// decodes cannot be told by a grammar, and accepting an invalid one would
// be worse.
const char *const kNarrowerByDesign[] = {
    "hostname.json: validation of host names: a valid punycoded IDN hostname",
};

bool narrower_by_design(const std::string &where) {
    for (const char *k : kNarrowerByDesign)
        if (where.find(k) != std::string::npos) return true;
    return false;
}

struct tally {
    int groups = 0, translated = 0, valid = 0, invalid = 0, no_verdict = 0;
};

TEST(SchemaExtSuite, TranslatedGroupsAcceptExactlyTheirValidInstances) {
    const std::string dir = schema_suite_dir();
    if (dir.empty()) GTEST_SKIP() << "needs the package json-schema-test-suite";
    std::vector<suite_group> groups = load_schema_suite(dir);
    ASSERT_FALSE(groups.empty());
    std::mt19937 rng(12);
    auto random_ws = [&]() {
        static const char kWs[] = " \t\n\r";
        std::string s;
        for (int n = static_cast<int>(rng() % 4); n > 0; n--) s += kWs[rng() % 4];
        return s;
    };
    auto no_ws = []() { return std::string(); };
    std::map<std::string, tally> per_draft;
    std::map<std::string, int> refusals;
    std::vector<std::string> invalid_accepted, valid_refused;
    // SX_SUITE_DUMP=DIR writes each translated group's grammar and instances there.
    const char *dump = std::getenv("SX_SUITE_DUMP");
    int ndump = 0;
    for (const suite_group &g : groups) {
        tally &t = per_draft[g.draft];
        t.groups++;
        sx_options o;
        sx_options_init(&o);
        o.allow_additional = 1;
        o.draft = static_cast<sx_draft>(draft_number(g.draft));
        const std::string schema = g.schema.dump();
        sx_error err;
        char *text = sx_schema_to_gbnf(schema.data(), schema.size(), &o, &err);
        if (text == nullptr && err.code == SX_E_EMPTY) {
            // refused as admitting no document: then no instance may be valid
            t.translated++;
            for (size_t i = 0; i < g.tests.size(); i++)
                if (g.tests[i].second)
                    invalid_accepted.push_back(g.draft + "/" + g.file + ": " + g.description +
                                               ": refused as empty, yet valid: " + g.names[i]);
            continue;
        }
        if (text == nullptr) {
            std::string m = err.message;
            refusals[m.substr(0, m.find(" at "))]++;
            continue;
        }
        if (dump != nullptr) { // the cases as files, for a second recogniser to replay
            std::ofstream(std::string(dump) + "/" + std::to_string(ndump) + ".gbnf") << text;
            for (size_t i = 0; i < g.tests.size(); i++)
                std::ofstream(std::string(dump) + "/" + std::to_string(ndump) + "-" +
                              std::to_string(i) +
                              (g.tests[i].second ? "-valid.json" : "-invalid.json"))
                    << canonical_text(g.tests[i].first, g.schema, g.schema, draft_number(g.draft),
                                      no_ws);
            ndump++;
        }
        recogniser r(text);
        std::free(text);
        // the same schema in the pretty layout, indented by 2
        sx_options po = o;
        po.whitespace = SX_WS_PRETTY;
        char *ptext = sx_schema_to_gbnf(schema.data(), schema.size(), &po, &err);
        ASSERT_NE(ptext, nullptr) << err.message;
        recogniser pr(ptext);
        std::free(ptext);
        if (!r.error().empty()) {
            refusals["engine: " + r.error()]++;
            continue;
        }
        t.translated++;
        const std::string where = g.draft + "/" + g.file + ": " + g.description + ": ";
        for (size_t i = 0; i < g.tests.size(); i++) {
            const auto &[data, valid] = g.tests[i];
            const int d = draft_number(g.draft);
            std::vector<std::pair<const recogniser *, std::string>> forms = {
                {&r, canonical_text(data, g.schema, g.schema, d, no_ws)},
                {&r, canonical_text(data, g.schema, g.schema, d, random_ws)},
                {&pr, canonical_text(data, g.schema, g.schema, d, no_ws, 2)}};
            if (!valid) {
                forms.push_back({&r, data.dump()});
                forms.push_back({&pr, data.dump(2)});
                forms.push_back({&pr, canonical_text(data, g.schema, g.schema, d, no_ws)});
            }
            for (const auto &[rec, doc] : forms) {
                if (!rec->error().empty()) {
                    ADD_FAILURE() << where << "the engine refuses the grammar: " << rec->error();
                    break;
                }
                int v = rec->accepts(doc);
                if (v < 0) {
                    t.no_verdict++;
                    continue;
                }
                if (valid && v == 0 && !narrower_by_design(where + g.names[i]))
                    valid_refused.push_back(where + g.names[i] + ": " + doc);
                if (!valid && v == 1) invalid_accepted.push_back(where + g.names[i] + ": " + doc);
                (valid ? t.valid : t.invalid)++;
            }
        }
    }
    for (const auto &[draft, t] : per_draft)
        std::printf("%-14s groups %4d translated %4d   checked: valid %5d invalid %5d   no "
                    "verdict %d\n",
                    draft.c_str(), t.groups, t.translated, t.valid, t.invalid, t.no_verdict);
    if (std::getenv("SX_SUITE_REFUSALS"))
        for (const auto &[m, n] : refusals) std::printf("  refused %4d  %s\n", n, m.c_str());
    for (const std::string &s : valid_refused) std::printf("valid refused: %s\n", s.c_str());
    for (const std::string &s : invalid_accepted) ADD_FAILURE() << "invalid accepted: " << s;
    EXPECT_TRUE(invalid_accepted.empty());
    EXPECT_TRUE(valid_refused.empty());
}

} // namespace
