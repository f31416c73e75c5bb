// The extended translator against the JSON Schema Test Suite: for every
// group it translates, each valid instance (in canonical form, with random
// whitespace, and pretty-printed through the pretty layout's grammar) is
// accepted and each invalid one refused. Accepting an
// invalid instance is the one thing the translator must never do; refusing
// a whole group is allowed, and the groups translated are reported per draft.
// The remote documents the refRemote groups name come through the resolver.
// With the option approximate, the grammars are supersets: every valid
// instance is accepted, and an invalid one only where a widening is reported.
#include "jsonschema/jsonschema.h"
#include "testing/schema_suite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

struct tally {
    int groups = 0, translated = 0, widened = 0, valid = 0, invalid = 0, no_verdict = 0;
};

// The valid instances the grammars refuse on purpose, each explained in
// docs/schema.md ("What the grammar leaves out"): a file, and the part of a
// group's or test's description that names the case.
struct narrowing {
    const char *file;
    const char *description;
};
const narrowing kNarrowings[] = {
    // leap seconds: validators disagree on them
    {"format/date-time.json", "leap second"},
    {"format/time.json", "leap second"},
    // hostnames: no A-label (its Punycode is beyond a grammar), labels of at most 62
    {"format/hostname.json", "A-label"},
    {"format/hostname.json", "punycode"},
    {"format/hostname.json", "consecutive hyphens"},
    {"format/hostname.json", "maximum label length"},
    // e-mail: dot-atom local parts at a hostname
    {"format/email.json", "quoted"},
    {"format/email.json", "address-literal"},
    // formats are asserted in every draft, where 2019-09 on make them annotations
    {"format.json", "only an annotation by default"},
    // meta-schemas are not read: their vocabularies cannot turn validation off
    {"vocabulary.json", "no validation vocabulary"},
    // formats kept as sound subsets of their standards: idn-hostname's labels of
    // ASCII or Hangul syllables, idn-email's local parts of those, IRIs without
    // IPvFuture hosts, regex's expressions that engines read alike
    {"format/idn-hostname.json", ""},
    {"format/idn-email.json", ""},
    {"format/iri.json", "IPvFuture"},
    {"format/ecmascript-regex.json", ""},
    // uri-template: RFC 6570's grammar leaves the apostrophe out of literals, as
    // validators do that check it; the suite takes it
    {"format/uri-template.json", "apostrophe"},
    // relative JSON pointers: python3-jsonschema refuses an empty pointer after
    // the number, and a "0" followed by a digit in it
    {"format/relative-json-pointer.json", "a valid upwards RJP"},
    {"format/relative-json-pointer.json", "zero followed by another digit"},
};

// The suite's remote documents, http://localhost:1234/PATH, served from its
// remotes/ folder beside tests/ (the refRemote groups name them): a map from
// URI to text filled on first use.
struct remotes {
    std::string dir;
    std::map<std::string, std::string> loaded;
    static int resolve(void *user, const char *uri, const char **text, size_t *len) {
        remotes &r = *static_cast<remotes *>(user);
        const std::string prefix = "http://localhost:1234/", u = uri;
        if (u.rfind(prefix, 0) != 0 || u.find("..") != std::string::npos) return 1;
        auto it = r.loaded.find(u);
        if (it == r.loaded.end()) {
            std::ifstream f(r.dir + "/" + u.substr(prefix.size()), std::ios::binary);
            if (!f) return 1;
            std::string t((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            it = r.loaded.emplace(u, std::move(t)).first;
        }
        *text = it->second.data();
        *len = it->second.size();
        return 0;
    }
};

bool explained(const suite_group &g, const std::string &test) {
    for (const narrowing &n : kNarrowings) {
        const std::string f = n.file;
        const bool in_file =
            g.file.size() >= f.size() && g.file.compare(g.file.size() - f.size(), f.size(), f) == 0;
        if (in_file && (g.description.find(n.description) != std::string::npos ||
                        test.find(n.description) != std::string::npos))
            return true;
    }
    return false;
}

const char kNoSuite[] = "needs the JSON Schema Test Suite: a checkout at "
                        "../shared/json-schema-test-suite beside the repository, or the "
                        "package json-schema-test-suite";

// The whole suite through the translator, exact (approximate false) or
// widening. Exact: no invalid instance accepted, no valid one refused.
// Widening: no valid instance refused, and an invalid one accepted only by a
// grammar whose translation reported a widening.
void run_suite(bool approximate) {
    const std::string dir = schema_suite_dir();
    if (dir.empty()) GTEST_SKIP() << kNoSuite;
    std::vector<suite_group> groups = load_schema_suite(dir);
    ASSERT_FALSE(groups.empty());
    remotes served{dir + "/../remotes", {}};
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
    const char *dump = approximate ? nullptr : std::getenv("SX_SUITE_DUMP");
    int ndump = 0;
    for (const suite_group &g : groups) {
        tally &t = per_draft[g.draft];
        t.groups++;
        sx_options o;
        sx_options_init(&o);
        o.allow_additional = 1;
        o.approximate = approximate;
        o.draft = static_cast<sx_draft>(draft_number(g.draft));
        o.resolver = remotes::resolve;
        o.resolver_user = &served;
        // the format files ask formats to be asserted: only the known ones translate
        o.strict_formats = g.file.rfind("optional/format/", 0) == 0;
        const std::string schema = g.schema.dump();
        std::unique_ptr<sx_result, void (*)(sx_result *)> res(
            sx_translate(schema.data(), schema.size(), &o), sx_result_free);
        ASSERT_NE(res, nullptr);
        const gm_error &err = *sx_result_error(res.get());
        const char *text = sx_result_gbnf(res.get());
        const bool widened = sx_result_approximation_count(res.get()) > 0;
        if (text == nullptr && err.code == GM_E_EMPTY) {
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
        // the same schema in the pretty layout, indented by 2
        sx_options po = o;
        po.whitespace = SX_WS_PRETTY;
        gm_error perr;
        char *ptext = sx_schema_to_gbnf(schema.data(), schema.size(), &po, &perr);
        ASSERT_NE(ptext, nullptr) << perr.message;
        recogniser pr(ptext);
        std::free(ptext);
        if (!r.error().empty()) {
            refusals["engine: " + r.error()]++;
            continue;
        }
        t.translated++;
        t.widened += widened;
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
                if (valid && v == 0 && !explained(g, g.names[i]))
                    valid_refused.push_back(where + g.names[i] + ": " + doc);
                if (!valid && v == 1 && !widened)
                    invalid_accepted.push_back(where + g.names[i] + ": " + doc);
                (valid ? t.valid : t.invalid)++;
            }
        }
    }
    for (const auto &[draft, t] : per_draft)
        std::printf("%-14s groups %4d translated %4d (widened %3d)   checked: valid %5d invalid "
                    "%5d   no verdict %d\n",
                    draft.c_str(), t.groups, t.translated, t.widened, t.valid, t.invalid,
                    t.no_verdict);
    if (std::getenv("SX_SUITE_REFUSALS"))
        for (const auto &[m, n] : refusals) std::printf("  refused %4d  %s\n", n, m.c_str());
    for (const std::string &s : valid_refused) ADD_FAILURE() << "valid refused: " << s;
    for (const std::string &s : invalid_accepted) ADD_FAILURE() << "invalid accepted: " << s;
    EXPECT_TRUE(invalid_accepted.empty());
    EXPECT_TRUE(valid_refused.empty());
}

TEST(SchemaExtSuite, TranslatedGroupsAcceptExactlyTheirValidInstances) {
    run_suite(false);
}

TEST(SchemaExtSuite, WideningsAdmitEveryValidInstanceAndAreReported) {
    run_suite(true);
}

} // namespace
