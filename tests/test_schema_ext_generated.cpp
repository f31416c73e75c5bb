// Documents drawn at random from the grammar of every schema of the JSON
// Schema Test Suite that the extended translator takes, each accepted by the
// core recogniser and then validated by python3-jsonschema as the oracle: a
// document the grammar admits and the schema rejects is the fault this test
// exists to find.
#include "grammar/grammar.h"
#include "schema/schema_ext.h"
#include "testing/schema_suite.h"
#include "tools/sample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

int draft_number(const std::string &d) {
    if (d == "draft4") return 4;
    if (d == "draft6") return 6;
    if (d == "draft7") return 7;
    if (d == "draft2019-09") return 2019;
    return 2020;
}

bool oracle_present() {
    return std::system("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1") == 0;
}

TEST(SchemaExtGenerated, DocumentsDrawnFromEachGrammarAreValid) {
    const std::string dir = schema_suite_dir();
    if (dir.empty()) GTEST_SKIP() << "needs the package json-schema-test-suite";
    if (!oracle_present())
        GTEST_SKIP() << "needs /usr/bin/python3 with the package python3-jsonschema";
    const std::string cases = testing::TempDir() + "grammask_generated.jsonl";
    std::ofstream out(cases);
    std::mt19937_64 rng(2026);
    int schemas = 0, docs = 0;
    for (const suite_group &g : load_schema_suite(dir)) {
        sx_options o;
        sx_options_init(&o);
        o.draft = static_cast<sx_draft>(draft_number(g.draft));
        const std::string schema = g.schema.dump();
        sx_error err;
        char *text = sx_schema_to_gbnf(schema.data(), schema.size(), &o, &err);
        if (text == nullptr) continue;
        auto gr = std::make_unique<gr_grammar>();
        const bool ok = gr_parse(gr.get(), text) == 0;
        std::free(text);
        if (!ok) {
            gr_free(gr.get());
            continue;
        }
        schemas++;
        sampler s(*gr);
        for (int i = 0; i < 20 && s.productive(); i++) {
            const std::string doc = s.draw(rng, 60);
            // the core recogniser takes what the derivation wrote (where its limits allow)
            auto st = std::make_unique<gr_state>();
            gr_state_init(st.get(), gr.get());
            int rc = 1;
            for (size_t k = 0; k < doc.size() && rc == 1; k++)
                rc = gr_accept(st.get(), uint8_t(doc[k]));
            EXPECT_NE(rc, 0) << doc << "\n" << schema;
            ojson line;
            line["draft"] = draft_number(g.draft);
            line["schema"] = g.schema;
            line["doc"] = doc;
            out << line.dump() << "\n";
            docs++;
        }
        gr_free(gr.get());
    }
    out.close();
    std::printf("%d documents from %d schemas\n", docs, schemas);
    const std::string cmd = "/usr/bin/python3 " GRAMMASK_ORACLE " < " + cases;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string report;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) report.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(report, "");
    std::remove(cases.c_str());
}

} // namespace
