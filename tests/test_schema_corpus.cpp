// The large real-world schemas of the corpus (tools/fetch-schemas.sh) through the extended
// translator and the engine: each either translates into a grammar that compiles, starts live
// and reaches an end, or is refused with a proper error; and the documents drawn from each
// grammar are valid under the schema, by python3-jsonschema as the oracle. These are the
// schemas users bring, ten times the size of any hand-written case, so a crash, a grammar the
// compiler rejects or one that admits what the schema does not shows here first.
#include "engine/engine.h"
#include "jsonschema/jsonschema.h"
#include "testing/error_place.h"
#include "testing/json_text.h"
#include "testing/schema_corpus.h"
#include "testing/schema_oracle.h"
#include "tools/sample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct free_text {
    void operator()(char *p) const { std::free(p); }
};
struct free_program {
    void operator()(gm_program *p) const { gm_program_free(p); }
};
struct free_matcher {
    void operator()(gm_matcher *m) const { gm_matcher_free(m); }
};

TEST(SchemaCorpus, LargeSchemasTranslateToLiveProgramsOrAreRefusedProperly) {
    const std::vector<std::string> files = schema_corpus::files(schema_corpus::list::large);
    if (files.empty()) GTEST_SKIP() << schema_corpus::FETCH_HINT;
    int translated = 0;
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        const std::string schema = schema_corpus::read(path);
        gm_error err;
        std::unique_ptr<char, free_text> text(
            sx_schema_to_gbnf(schema.data(), schema.size(), nullptr, &err));
        if (!text) {
            // The corpus holds only strict JSON, so the reader has no reason to refuse one.
            EXPECT_NE(err.code, GM_E_SYNTAX) << err.message;
            EXPECT_NE(err.code, GM_E_NOMEM);
            EXPECT_NE(err.code, GM_E_ARG);
            EXPECT_NE(err.code, GM_OK);
            EXPECT_EQ(error_place_fault(schema, err), "");
            EXPECT_GT(std::strlen(err.message), 0u);
            continue;
        }
        gm_error gerr;
        std::unique_ptr<gm_program, free_program> p(
            gm_compile(text.get(), std::strlen(text.get()), nullptr, &gerr));
        ASSERT_TRUE(p) << gerr.message << " at " << gerr.offset;
        std::unique_ptr<gm_matcher, free_matcher> m(gm_matcher_new(p.get(), nullptr, &gerr));
        ASSERT_TRUE(m) << gerr.message;
        ASSERT_EQ(gm_status(m.get()), GM_LIVE) << gm_status_text(gm_status(m.get()));
        // A schema that admits no document is refused as empty, so the grammar has an end, and
        // the way there is a text the matcher takes whole.
        std::string doc(1 << 16, '\0');
        const long n = gm_shortest_end(m.get(), doc.data(), doc.size());
        ASSERT_GT(n, 0);
        doc.resize(static_cast<size_t>(n));
        EXPECT_EQ(gm_accept_bytes(m.get(), doc.data(), doc.size()), doc.size()) << doc;
        EXPECT_EQ(gm_can_end(m.get()), 1) << doc;
        translated++;
    }
    std::printf("%d of %zu large schemas translate\n", translated, files.size());
}

// Cut short two thirds of the way, each large schema is malformed JSON, refused where the
// reader stopped: its line and column, deep in a pretty-printed file of thousands of lines, are
// those of its offset.
TEST(SchemaCorpus, CutSchemasAreRefusedAtTheLineAndColumnOfTheirOffset) {
    const std::vector<std::string> files = schema_corpus::files(schema_corpus::list::large);
    if (files.empty()) GTEST_SKIP() << schema_corpus::FETCH_HINT;
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        const std::string whole = schema_corpus::read(path);
        const std::string schema = whole.substr(0, whole.size() * 2 / 3);
        gm_error err;
        std::unique_ptr<char, free_text> text(
            sx_schema_to_gbnf(schema.data(), schema.size(), nullptr, &err));
        ASSERT_FALSE(text);
        EXPECT_EQ(err.code, GM_E_SYNTAX) << err.message;
        EXPECT_NE(err.line, 0u);
        EXPECT_EQ(error_place_fault(schema, err), "");
    }
}

TEST(SchemaCorpus, DocumentsDrawnFromLargeSchemasAreValid) {
    const std::vector<std::string> files = schema_corpus::files(schema_corpus::list::large);
    if (files.empty()) GTEST_SKIP() << schema_corpus::FETCH_HINT;
    if (!schema_oracle::present()) GTEST_SKIP() << schema_oracle::SKIP_HINT;
    const std::string cases = schema_oracle::cases_file("corpus_docs");
    std::ofstream out(cases);
    std::mt19937_64 rng(2026);
    int docs = 0;
    for (const std::string &path : files) {
        std::string schema = schema_corpus::read(path);
        std::unique_ptr<char, free_text> text(
            sx_schema_to_gbnf(schema.data(), schema.size(), nullptr, nullptr));
        if (!text) continue;
        std::unique_ptr<gm_program, free_program> p(
            gm_compile(text.get(), std::strlen(text.get()), nullptr, nullptr));
        ASSERT_TRUE(p) << path;
        sampler s(p.get());
        ASSERT_TRUE(s.ok());
        // Raw line breaks in JSON text are whitespace: as spaces, the schema fits on one line.
        for (char &c : schema)
            if (c == '\n' || c == '\r') c = ' ';
        std::string doc;
        // Short walks end on the shortest way out; long ones reach deep into the schema.
        for (const size_t soft_limit : {0, 200, 2000, 2000}) {
            if (!s.draw(rng, doc, soft_limit)) continue;
            out << "{\"schema\": " << schema << ", \"doc\": " << json_quoted(doc) << "}\n";
            docs++;
        }
    }
    out.close();
    std::printf("%d documents checked\n", docs);
    const std::string report = schema_oracle::run(GRAMMASK_ORACLE, cases);
    EXPECT_TRUE(report.empty()) << report.substr(0, 20000);
}

} // namespace
