// The states behind the slowest masks of the cold corpus, against per-token replay: real schemas
// whose strings begin narrower than they go on (a searched pattern's first character, a key that
// must not spell a declared name, a member name that some declared names begin like), each with a
// random document of a thousand tokens or more drawn from its grammar, every position masked.
// Such a state takes its successor's unit table but for some first bytes, walked from the state.
//
// Needs the vocabularies (tools/fetch-vocabularies.sh) and the real-schema corpus
// (tools/fetch-schemas.sh); skipped, naming what to fetch, without them.
#include "tokens/tokens.h"
#include "jsonschema/jsonschema.h"
#include "testing/sanitized.h"
#include "testing/schema_corpus.h"
#include "testing/token_replay.h"
#include "testing/token_workloads.h"
#include "testing/vocab_files.h"
#include "tools/sample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Del {
    void operator()(gm_program *p) const { gm_program_free(p); }
    void operator()(gm_vocab *v) const { gm_vocab_free(v); }
    void operator()(gm_token_index *x) const { gm_token_index_free(x); }
    void operator()(gm_token_matcher *m) const { gm_token_matcher_free(m); }
};
template <class T> using Own = std::unique_ptr<T, Del>;

// Positions masked per document: every one, as many as a long generation has (fewer under the
// sanitizers, where replay is some ten times slower).
constexpr size_t kMinTokens = testing_build::sanitized ? 200 : 1000;

struct Case {
    const char *file; // under the corpus folder
    const char *what; // the states it has
};

const Case kCases[] = {
    {"pkgs/rushstack-heft-1.3.0/package/lib-commonjs/schemas/"
     "set-environment-variables-plugin.schema.json",
     "values of the searched pattern .+ (one character, then any)"},
    {"pkgs/angular-devkit-build-angular-22.2.7/package/src/builders/ssr-dev-server/schema.json",
     "values of the searched pattern .+:.+(:.+)? and declared keys"},
    {"pkgs/angular-devkit-build-angular-22.2.7/package/src/builders/prerender/schema.json",
     "keys with declared names beginning alike, target strings of a searched pattern"},
    {"pkgs/openapitools-openapi-generator-cli-2.44.1/package/config.schema.json",
     "keys and values of a generator configuration"},
    {"pkgs/nx-workspace-24.1.1/package/dist/src/generators/new/schema.json",
     "keys of an options object with enums and patterns"},
};

Own<gm_program> compile_corpus_schema(const std::string &text, std::string *why) {
    sx_options so;
    sx_options_init(&so);
    so.ignore_unique_items = 1;
    gm_error se{};
    char *g = sx_schema_to_gbnf(text.data(), text.size(), &so, &se);
    if (!g) {
        *why = se.message;
        return nullptr;
    }
    gm_error e{};
    Own<gm_program> p(gm_compile(g, std::strlen(g), nullptr, &e));
    std::free(g);
    if (!p) *why = e.message;
    return p;
}

// A document of at least kMinTokens tokens drawn from p, spelled with the longest tokens; empty
// when a few draws find none.
std::vector<uint32_t> long_document(const gm_program *p, const gm_vocab *v, uint64_t seed) {
    sampler s(p);
    if (!s.ok()) return {};
    std::mt19937_64 rng(seed);
    std::string doc;
    for (size_t soft = 600; soft <= 19200; soft *= 2)
        for (int tries = 0; tries < 8; tries++)
            if (s.draw(rng, doc, soft)) {
                std::vector<uint32_t> toks = token_workloads::tokenize(v, doc);
                if (toks.size() >= kMinTokens) return toks;
            }
    return {};
}

class TailStates : public testing::TestWithParam<std::tuple<size_t, const vocab_files::fetched *>> {
};

TEST_P(TailStates, EveryMaskOfALongDocumentEqualsReplay) {
    const Case &c = kCases[std::get<0>(GetParam())];
    const vocab_files::fetched &vf = *std::get<1>(GetParam());
    NEED_VOCAB(path, vf.file);
    if (schema_corpus::files(schema_corpus::list::all).empty())
        GTEST_SKIP() << schema_corpus::FETCH_HINT;
    std::string text;
    try {
        text = schema_corpus::read(schema_corpus::dir() + "/" + c.file);
    } catch (const std::runtime_error &) {
        GTEST_SKIP() << c.file << " is not in the corpus: " << schema_corpus::FETCH_HINT;
    }
    SCOPED_TRACE(std::string(c.file) + " (" + c.what + ") over " + vf.label);
    std::string why;
    Own<gm_program> p = compile_corpus_schema(text, &why);
    ASSERT_TRUE(p) << why;
    gm_error ve{};
    Own<gm_vocab> v(vocab_files::load(path, vf, &ve));
    ASSERT_TRUE(v) << ve.message;
    std::vector<uint32_t> toks = long_document(p.get(), v.get(), 7 + std::get<0>(GetParam()));
    ASSERT_FALSE(toks.empty()) << "no document of " << kMinTokens << " tokens drawn";
    gm_error e{};
    Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
    ASSERT_TRUE(ix) << e.message;
    Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), nullptr, &e));
    ASSERT_TRUE(m) << e.message;
    std::vector<uint32_t> got(gm_token_mask_words(ix.get()));
    for (size_t i = 0; i <= toks.size(); i++) {
        // A reported limit is an answer too; the document stops there.
        if (gm_token_fill_mask(m.get(), got.data(), got.size()) < 0) {
            EXPECT_EQ(gm_token_status(m.get()), GM_DEAD_CACHE);
            break;
        }
        std::vector<uint32_t> want = token_replay::mask(m.get(), v.get());
        ASSERT_EQ(got, want) << "at token " << i << " of " << toks.size() << ":"
                             << token_replay::diff(got, want);
        if (i < toks.size()) {
            ASSERT_EQ(gm_token_accept(m.get(), toks[i]), 1) << "token " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, TailStates,
                         testing::Combine(testing::Range(size_t{0}, std::size(kCases)),
                                          testing::Values(&vocab_files::LLAMA3,
                                                          &vocab_files::O200K)),
                         [](const testing::TestParamInfo<TailStates::ParamType> &info) {
                             return std::string(std::get<1>(info.param)->label) + "_" +
                                    std::to_string(std::get<0>(info.param));
                         });

} // namespace
