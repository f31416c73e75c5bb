// Documents drawn at random, by walks of the engine, from the grammar of
// every schema of the JSON Schema Test Suite that the extended translator
// takes (in the default and the pretty layout), each validated by
// python3-jsonschema as the oracle: a document the grammar admits and the
// schema rejects is the fault this test exists to find.
#include "engine/engine.h"
#include "jsonschema/jsonschema.h"
#include "testing/schema_suite.h"
#include "testing/schema_oracle.h"
#include "tools/sample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

TEST(SchemaExtGenerated, DocumentsDrawnFromEachGrammarAreValid) {
    const std::string dir = schema_suite_dir();
    if (dir.empty())
        GTEST_SKIP() << "needs the JSON Schema Test Suite: a checkout at "
                        "../shared/json-schema-test-suite beside the repository, or the "
                        "package json-schema-test-suite";
    if (!schema_oracle::present()) GTEST_SKIP() << schema_oracle::SKIP_HINT;
    const std::string cases = schema_oracle::cases_file("generated");
    std::ofstream out(cases);
    std::mt19937_64 rng(2026);
    int schemas = 0, docs = 0;
    for (const suite_group &g : load_schema_suite(dir)) {
        for (const sx_whitespace ws : {SX_WS_BOUNDED, SX_WS_PRETTY}) {
            sx_options o;
            sx_options_init(&o);
            o.whitespace = ws;
            o.draft = static_cast<sx_draft>(draft_number(g.draft));
            // the oracle asserts the formats it knows: so do the grammars
            o.strict_formats = 1;
            const std::string schema = g.schema.dump();
            gm_error err;
            char *text = sx_schema_to_gbnf(schema.data(), schema.size(), &o, &err);
            if (text == nullptr) continue;
            gm_error gerr;
            gm_program *p = gm_compile(text, std::strlen(text), nullptr, &gerr);
            std::free(text);
            ASSERT_NE(p, nullptr) << gerr.message << "\n" << schema;
            schemas++;
            {
                sampler s(p);
                ASSERT_TRUE(s.ok());
                std::string doc;
                for (int i = 0; i < 20; i++) {
                    if (!s.draw(rng, doc, 60)) continue;
                    ojson line;
                    line["draft"] = draft_number(g.draft);
                    line["schema"] = g.schema;
                    line["doc"] = doc;
                    out << line.dump() << "\n";
                    docs++;
                }
            }
            gm_program_free(p);
        }
    }
    out.close();
    std::printf("%d documents from %d schemas\n", docs, schemas);
    EXPECT_EQ(schema_oracle::run(GRAMMASK_ORACLE, cases), "");
}

} // namespace
