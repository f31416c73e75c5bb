// Token masks: golden masks over a small vocabulary, accepting, end of text, rollback, fork,
// jump-forward, the batch call, the memory limit, and masks against per-token replay at the
// positions of real documents over the real vocabularies.
#include "tokens/tokens.h"
#include "engine/program_internal.h"
#include "schema/schema.h"
#include "jsonschema/jsonschema.h"
#include "testing/token_replay.h"
#include "testing/token_workloads.h"
#include "testing/vocab_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct Del {
    void operator()(gm_program *p) const { gm_program_free(p); }
    void operator()(gm_vocab *v) const { gm_vocab_free(v); }
    void operator()(gm_token_index *x) const { gm_token_index_free(x); }
    void operator()(gm_token_matcher *m) const { gm_token_matcher_free(m); }
    void operator()(gm_matcher *m) const { gm_matcher_free(m); }
};
template <class T> using Own = std::unique_ptr<T, Del>;

Own<gm_program> compile(const std::string &g) {
    gm_error e{};
    Own<gm_program> p(gm_compile(g.data(), g.size(), nullptr, &e));
    EXPECT_TRUE(p) << e.message << "\n" << g;
    return p;
}

Own<gm_program> compile_schema(const std::string &schema) {
    char err[256];
    char *g = schema_to_gbnf(schema.c_str(), err, sizeof err);
    EXPECT_TRUE(g) << err;
    if (!g) return nullptr;
    Own<gm_program> p = compile(g);
    free(g);
    return p;
}

// The small vocabulary of the golden tests; id 5 is the end of text, id 4 spells nothing.
Own<gm_vocab> small_vocab() {
    const gm_vocab_token list[] = {{"a", 1},     {"ab", 2}, {"abc", 3}, {"b", 1}, {"", 0},
                                   {nullptr, 0}, {"ac", 2}, {"bb", 2},  {"c", 1}, {"ab", 2}};
    uint32_t eos = 5;
    gm_vocab_options o;
    gm_vocab_options_init(&o);
    o.eos_ids = &eos;
    o.n_eos = 1;
    gm_error e{};
    Own<gm_vocab> v(gm_vocab_from_list(list, 10, &o, &e));
    EXPECT_TRUE(v) << e.message;
    return v;
}

std::set<uint32_t> ids(const std::vector<uint32_t> &mask) {
    std::set<uint32_t> s;
    for (size_t w = 0; w < mask.size(); w++)
        for (int b = 0; b < 32; b++)
            if (mask[w] >> b & 1) s.insert(static_cast<uint32_t>(w * 32 + b));
    return s;
}

std::vector<uint32_t> fill(gm_token_matcher *m, const gm_token_index *ix, long *count = nullptr) {
    std::vector<uint32_t> mask(gm_token_mask_words(ix), 0xdeadbeef);
    long n = gm_token_fill_mask(m, mask.data(), mask.size());
    if (count) *count = n;
    EXPECT_EQ(n, static_cast<long>(ids(mask).size()));
    return mask;
}

struct Small {
    Own<gm_program> p;
    Own<gm_vocab> v = small_vocab();
    Own<gm_token_index> ix;
    explicit Small(const char *grammar) : p(compile(grammar)) {
        gm_error e{};
        ix.reset(gm_token_index_new(p.get(), v.get(), nullptr, &e));
        EXPECT_TRUE(ix) << e.message;
    }
    Own<gm_token_matcher> matcher(size_t cache_bytes = size_t{1} << 20) {
        gm_token_matcher_options o;
        gm_token_matcher_options_init(&o);
        o.cache_bytes = cache_bytes;
        gm_error e{};
        Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), &o, &e));
        EXPECT_TRUE(m) << e.message;
        return m;
    }
};

using Ids = std::set<uint32_t>;

TEST(TokenMask, GoldenMasksAlongAText) {
    Small s(R"(root ::= "a" [bc] | "b"*)");
    for (size_t cache : {size_t{0}, size_t{1} << 20}) {
        auto m = s.matcher(cache);
        // Tokens a, ab (twice: ids 1 and 9), ac, b, bb, and the end (the text may be empty).
        EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{0, 1, 3, 5, 6, 7, 9}));
        EXPECT_EQ(gm_token_accept(m.get(), 8), 0); // "c" cannot start the text
        EXPECT_EQ(gm_token_accept(m.get(), 4), 0); // spells nothing: never allowed
        EXPECT_EQ(gm_token_accept(m.get(), 99), 0);
        EXPECT_EQ(gm_token_accept(m.get(), 0), 1);
        EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{3, 8}));
        EXPECT_EQ(gm_token_accept(m.get(), 5), 0); // the text may not end after "a"
        EXPECT_EQ(gm_token_accept(m.get(), 3), 1);
        EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{5}));
        EXPECT_EQ(gm_token_accept(m.get(), 5), 1);
        EXPECT_EQ(gm_token_finished(m.get()), 1);
        EXPECT_EQ(ids(fill(m.get(), s.ix.get())), Ids{});
        EXPECT_EQ(gm_token_accept(m.get(), 3), 0);
        // Back over the end, then over both tokens.
        EXPECT_EQ(gm_token_rollback(m.get(), 1), 0);
        EXPECT_EQ(gm_token_finished(m.get()), 0);
        EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{5}));
        EXPECT_EQ(gm_token_rollback(m.get(), 3), -1);
        EXPECT_EQ(gm_token_rollback(m.get(), 2), 0);
        EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{0, 1, 3, 5, 6, 7, 9}));
        // A long run of "b": each mask the same state, from the cache after the first.
        for (int i = 0; i < 20; i++) ASSERT_EQ(gm_token_accept(m.get(), i % 2 ? 3 : 7), 1);
        EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{3, 5, 7}));
        std::vector<uint32_t> tiny(0);
        EXPECT_EQ(gm_token_fill_mask(m.get(), tiny.data(), 0), -1);
    }
}

TEST(TokenMask, AVocabularyOfNoTextStillAllowsTheEnd) {
    // No token spells a byte, so the walk has nothing to walk; a state open to every byte is
    // still tried for a loop class, one byte at a time.
    const gm_vocab_token list[] = {{"", 0}, {nullptr, 0}};
    uint32_t eos = 1;
    gm_vocab_options vo;
    gm_vocab_options_init(&vo);
    vo.eos_ids = &eos;
    vo.n_eos = 1;
    gm_error ve{};
    Own<gm_vocab> v(gm_vocab_from_list(list, 2, &vo, &ve));
    ASSERT_TRUE(v) << ve.message;
    Own<gm_program> p = compile("root ::= [^]*");
    gm_error e{};
    Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
    ASSERT_TRUE(ix) << e.message;
    Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), nullptr, &e));
    ASSERT_TRUE(m) << e.message;
    EXPECT_EQ(ids(fill(m.get(), ix.get())), (Ids{1}));
    EXPECT_EQ(gm_token_status(m.get()), GM_LIVE);
}

TEST(TokenMask, ForkAndResetAreIndependent) {
    Small s(R"(root ::= "a" [bc] | "b"*)");
    auto m = s.matcher();
    ASSERT_EQ(gm_token_accept(m.get(), 0), 1);
    Own<gm_token_matcher> f(gm_token_matcher_fork(m.get()));
    ASSERT_TRUE(f);
    ASSERT_EQ(gm_token_accept(f.get(), 8), 1);
    EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{3, 8}));
    EXPECT_EQ(ids(fill(f.get(), s.ix.get())), (Ids{5}));
    EXPECT_EQ(gm_token_rollback(f.get(), 2), 0);
    EXPECT_EQ(ids(fill(f.get(), s.ix.get())), (Ids{0, 1, 3, 5, 6, 7, 9}));
    gm_token_matcher_reset(m.get());
    EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{0, 1, 3, 5, 6, 7, 9}));
    EXPECT_EQ(gm_token_rollback(m.get(), 1), -1);
    // Text given as bytes is one step, taken whole or not at all.
    EXPECT_EQ(gm_token_accept_text(m.get(), "ac", 2), 1);
    EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{5}));
    EXPECT_EQ(gm_token_accept_text(m.get(), "b", 1), 0);
    EXPECT_EQ(gm_token_rollback(m.get(), 1), 0);
    EXPECT_EQ(gm_token_accept_text(m.get(), "bbbc", 4), 0);
    EXPECT_EQ(ids(fill(m.get(), s.ix.get())), (Ids{0, 1, 3, 5, 6, 7, 9}));
}

TEST(TokenMask, JumpForwardSpellsTheForcedBytesWithTheLongestTokens) {
    const gm_vocab_token list[] = {{"{", 1},  {"{\"", 2}, {"\"", 1}, {"na", 2}, {"name", 4},
                                   {"me", 2}, {"\":", 2}, {":", 1},  {"n", 1},  {"a", 1},
                                   {"m", 1},  {"e", 1},   {" ", 1},  {"x", 1}};
    gm_error ve{};
    Own<gm_vocab> v(gm_vocab_from_list(list, 14, nullptr, &ve));
    ASSERT_TRUE(v);
    auto p = compile(R"(root ::= "{\"name\": " [a-z]+ "}")");
    gm_error e{};
    Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
    Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), nullptr, &e));
    char bytes[64];
    size_t n = gm_token_forced_bytes(m.get(), bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, n), "{\"name\": ");
    uint32_t toks[8];
    n = gm_token_forced_tokens(m.get(), toks, 8);
    EXPECT_EQ(std::vector<uint32_t>(toks, toks + n), (std::vector<uint32_t>{1, 4, 6, 12}));
    EXPECT_EQ(gm_token_forced_tokens(m.get(), toks, 2), 2u);
    for (size_t i = 0; i < 4; i++) ASSERT_EQ(gm_token_accept(m.get(), toks[i]), 1);
    EXPECT_EQ(gm_token_forced_tokens(m.get(), toks, 8), 0u); // a choice of letters now
}

TEST(TokenMask, BatchMasksEqualSingleMasksOnAnyNumberOfThreads) {
    Small s(R"(root ::= ( "a" [bc] | "b" )* "c"?)");
    std::vector<Own<gm_token_matcher>> own;
    std::vector<gm_token_matcher *> ms;
    for (int fam = 0; fam < 3; fam++) {
        own.push_back(s.matcher());
        for (int k = 0; k < 4; k++) {
            gm_token_matcher *base = own[own.size() - 1].get();
            own.emplace_back(gm_token_matcher_fork(base));
            ASSERT_TRUE(own.back());
            for (int t = 0; t <= k + fam; t++)
                gm_token_accept(own.back().get(), t % 3 == 2 ? 8 : 1);
        }
    }
    for (auto &m : own) ms.push_back(m.get());
    size_t nw = gm_token_mask_words(s.ix.get());
    std::vector<uint32_t> want;
    for (auto *m : ms) {
        auto one = fill(m, s.ix.get());
        want.insert(want.end(), one.begin(), one.end());
    }
    for (unsigned threads : {0u, 1u, 2u, 3u, 8u}) {
        std::vector<uint32_t> got(ms.size() * nw, 0xffffffff);
        ASSERT_EQ(gm_token_fill_masks(ms.data(), ms.size(), got.data(), nw, threads), 0);
        EXPECT_EQ(got, want) << threads << " threads";
    }
    EXPECT_EQ(gm_token_fill_masks(ms.data(), ms.size(), want.data(), 0, 2), -1);
}

TEST(TokenMask, MemoryIsCountedAndBoundedByTheIndexLimit) {
    Small s(R"(root ::= "a")");
    // The first matcher makes the index's walker, which stays with the index.
    (void)s.matcher(0);
    size_t base = gm_token_index_bytes(s.ix.get());
    {
        auto m = s.matcher(size_t{1} << 16);
        const size_t one = gm_token_index_bytes(s.ix.get());
        EXPECT_GT(one, base + (size_t{1} << 16));
        Own<gm_token_matcher> f(gm_token_matcher_fork(m.get()));
        // One mask cache and one engine cache for the two: the fork adds nothing counted.
        EXPECT_EQ(gm_token_index_bytes(s.ix.get()), one);
    }
    EXPECT_EQ(gm_token_index_bytes(s.ix.get()), base);
    // An index whose limit holds its walker and one small matcher: a mask cache is refused.
    gm_token_index_options io;
    gm_token_index_options_init(&io);
    io.walk_cache_bytes = size_t{64} << 10;
    gm_error e{};
    Own<gm_token_index> probe(gm_token_index_new(s.p.get(), s.v.get(), &io, &e));
    ASSERT_TRUE(probe);
    gm_token_matcher_options o;
    gm_token_matcher_options_init(&o);
    o.cache_bytes = 0;
    (void)Own<gm_token_matcher>(gm_token_matcher_new(probe.get(), &o, &e));
    const size_t walker = gm_token_index_bytes(probe.get());
    size_t one;
    {
        Own<gm_token_matcher> m(gm_token_matcher_new(probe.get(), &o, &e));
        ASSERT_TRUE(m) << e.message;
        one = gm_token_index_bytes(probe.get()) - walker;
    }
    io.max_bytes = walker + one + 4096;
    Own<gm_token_index> ix(gm_token_index_new(s.p.get(), s.v.get(), &io, &e));
    ASSERT_TRUE(ix);
    o.cache_bytes = 1 << 20;
    EXPECT_FALSE(Own<gm_token_matcher>(gm_token_matcher_new(ix.get(), &o, &e)));
    EXPECT_EQ(e.code, GM_E_TOO_LARGE);
    o.cache_bytes = 0;
    Own<gm_token_matcher> fits(gm_token_matcher_new(ix.get(), &o, &e));
    EXPECT_TRUE(fits) << e.message;
    EXPECT_FALSE(Own<gm_token_matcher>(gm_token_matcher_new(ix.get(), &o, &e)));
    EXPECT_EQ(e.code, GM_E_TOO_LARGE);
}

// Masks against replay at the positions of a workload's document, spelled in the vocabulary:
// every position of the small documents (the tool call, the enums), and every k-th of the large
// ones (the array and the record, a few hundred tokens each), with k = every.
void replay_one(const gm_vocab *v, const token_workloads::workload &w,
                const std::vector<uint32_t> &eos, size_t every) {
    auto p = compile_schema(w.schema);
    ASSERT_TRUE(p);
    gm_error e{};
    Own<gm_token_index> ix(gm_token_index_new(p.get(), v, nullptr, &e));
    ASSERT_TRUE(ix) << e.message;
    Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), nullptr, &e));
    ASSERT_TRUE(m) << e.message;
    std::vector<uint32_t> toks = token_workloads::tokenize(v, w.document);
    ASSERT_FALSE(toks.empty());
    if (w.name == "tool_call" || w.name == "enums") every = 1;
    for (size_t i = 0; i <= toks.size(); i++) {
        if (i % every == 0 || i == toks.size()) {
            auto got = fill(m.get(), ix.get());
            auto want = token_replay::mask(m.get(), v);
            ASSERT_EQ(got, want) << "at token " << i << ":" << token_replay::diff(got, want);
        }
        if (i < toks.size()) {
            ASSERT_EQ(gm_token_accept(m.get(), toks[i]), 1) << "token " << i;
        }
    }
    // The document is complete: the end of text is allowed (and trailing whitespace).
    Ids last = ids(fill(m.get(), ix.get()));
    for (uint32_t id : eos) EXPECT_TRUE(last.count(id)) << id;
    EXPECT_EQ(gm_token_accept(m.get(), eos[0]), 1);
}

void replay_workloads(const vocab_files::fetched &s, size_t every) {
    NEED_VOCAB(path, s.file);
    const char *file = s.file;
    const std::vector<uint32_t> &eos = s.eos;
    gm_error ve{};
    Own<gm_vocab> v(vocab_files::load(path, s, &ve));
    ASSERT_TRUE(v) << ve.message;
    for (const auto &w : token_workloads::all()) {
        SCOPED_TRACE(std::string(file) + " " + w.name);
        replay_one(v.get(), w, eos, every);
    }
}

TEST(TokenMaskReplay, O200k) {
    replay_workloads(vocab_files::O200K, 4);
}
TEST(TokenMaskReplay, Llama3) {
    replay_workloads(vocab_files::LLAMA3, 4);
}
TEST(TokenMaskReplay, Qwen3) {
    replay_workloads({"qwen3", "qwen3.json", 0, {151643, 151645}}, 16);
}
TEST(TokenMaskReplay, Cl100k) {
    replay_workloads({"cl100k", "cl100k_base.tiktoken", 100277, {100257}}, 16);
}
TEST(TokenMaskReplay, Llama2) {
    replay_workloads({"llama2", "llama2.json", 0, {2}}, 1);
}

} // namespace

// Single-byte loops, each a unit form of its own: a wide class (string content, its few leaving
// nodes) and a narrower one (an identifier: most nodes leave it), with the plain walk below the
// form threshold (digits), each against replay at every position.
TEST(TokenMaskReplay, ByteLoopsOverLlama3) {
    NEED_VOCAB(path, "llama3.json");
    gm_error ve{};
    Own<gm_vocab> v(gm_vocab_load(path.c_str(), nullptr, &ve));
    ASSERT_TRUE(v) << ve.message;
    const char *grammar = R"(root ::= "<" [a-zA-Z0-9_]* ">" [0-9]+ "\"" [^"\\]* "\"")";
    auto p = compile(grammar);
    gm_error e{};
    Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
    ASSERT_TRUE(ix) << e.message;
    for (const char *text :
         {"<Hello_World42>2026\"caf\xc3\xa9 au lait, s'il vous pla\xc3\xaet\"", "<x>0\"\""}) {
        Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), nullptr, &e));
        std::vector<uint32_t> toks = token_workloads::tokenize(v.get(), text);
        for (size_t i = 0; i <= toks.size(); i++) {
            auto got = fill(m.get(), ix.get());
            auto want = token_replay::mask(m.get(), v.get());
            ASSERT_EQ(got, want) << text << " at " << i << ":" << token_replay::diff(got, want);
            if (i < toks.size()) {
                ASSERT_EQ(gm_token_accept(m.get(), toks[i]), 1) << text << " at " << i;
            }
        }
    }
}

// Unit tables: strings of the extended translator (exact UTF-8, counted lengths, patterns), where
// a state's successors share its form for a few units or for many, against replay at every
// position. The documents reach their maxLength exactly, so the last masks of a string see its
// successors' forms change one unit away; the texts mix ASCII, accents, CJK, emoji and escapes.
// A grammar whose multi-byte unit leads elsewhere than the loop has tokens leaving the form
// mid-unit. Each row is run twice over one vocabulary: the second index meets its tables made.
TEST(TokenMaskReplay, UnitTablesOverLlama3AndO200k) {
    struct Row {
        const char *schema, *document;
    };
    const Row rows[] = {
        {R"({"type":"string","maxLength":12})", "\"caf\xc3\xa9 na\xc3\xafve!\""},
        {R"({"type":"string","minLength":3,"maxLength":24})",
         "\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80 and some more\""},
        {R"({"type":"string"})", "\"He said \\\"hi\\\"\\n \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac "
                                 "\xf0\x9f\x9a\x80 \\u00e9t\xc3\xa9, fine\""},
        {R"({"type":"string","maxLength":2000})",
         "\"The committee met on Tuesday to review the caf\xc3\xa9 budget; na\xc3\xafve "
         "estimates were revised, \xe6\x97\xa5\xe6\x9c\xac figures added. The committee met on "
         "Tuesday to review the budget once more, and closed at ten.\""},
        {R"({"type":"array","items":{"type":"string","minLength":1,"maxLength":5}})",
         "[\"ab\", \"cdefg\", \"\xc3\xa9\", \"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\"]"},
        {R"({"type":"string","pattern":"^[a-z]{2,10}$"})", "\"abcdefghij\""},
        // Unbounded after a first unit: from the second state on the string is its own successor,
        // so tokens of any length stay in the table and only the ones leaving it are walked.
        {R"({"type":"string","minLength":1})",
         "\"\xe6\x97\xa5\xe6\x9c\xac internationalization responsibilities, \xc3\xa9t\xc3\xa9 "
         "\\\"quoted\\\"\""},
        // A first character narrower than the rest: its state takes some of its successor's units.
        {R"({"type":"string","pattern":"^[a-zA-Z][a-zA-Z0-9 ]*$"})", "\"hello World 42 times\""},
        // Undeclared keys, which must not spell a declared one: the first key character's state
        // takes fewer units than the string after it.
        {R"({"type":"object","properties":{"http":{"type":"integer"},"ws":{"type":"integer"},)"
         R"("kafka":{"type":"integer"}},"additionalProperties":{"type":"integer"}})",
         "{\"http\": 2, \"hello world\": 1, \"wx\": 3, \"k\": 4, \"kafkaesque\": 5, "
         "\"\xc3\xa9t\xc3\xa9\": 6}"},
        // Searched patterns (no anchors): the first character's state leads to the string's
        // loop but takes a few of its units otherwise (a line or paragraph separator, which '.'
        // does not match, only continues the search), so its first bytes there are walked.
        {R"({"type":"string","pattern":".+"})",
         "\"\xe2\x80\xa8 line\xe2\x80\xa9 \xe2\x80\x94 caf\xc3\xa9\""},
        {R"({"type":"string","pattern":".+:.+(:.+)?"})",
         "\"\xe2\x80\xa8host:port \xe6\x97\xa5:\xe6\x9c\xac:configuration\""},
        {R"({"type":"object","additionalProperties":{"type":"string","pattern":".+"}})",
         "{\"PATH\": \"\xe2\x80\xa9/usr/bin\", \"\xe2\x80\xa8\": \"x\"}"},
        // A unit that ends elsewhere than the loop: 'é' must be followed by '!'.
        {"root ::= \"<\" ( [a-z0-9 ] | \"\xc3\xa9!\" | \"\xc3\xa8\" )* \">\"",
         "<caf\xc3\xa9! cr\xc3\xa8me \xc3\xa9!\xc3\xa9!>"},
        {R"({"type":"object","properties":{"id":{"type":"string","maxLength":40},)"
         R"("n":{"type":"integer"}},"required":["id","n"]})",
         "{\"id\": \"                                 spaces\", \"n\": 12}"},
    };
    for (const vocab_files::fetched *s : {&vocab_files::LLAMA3, &vocab_files::O200K}) {
        NEED_VOCAB(path, s->file);
        gm_error ve{};
        Own<gm_vocab> v(vocab_files::load(path, *s, &ve));
        ASSERT_TRUE(v) << ve.message;
        for (int round = 0; round < 2; round++)
            for (const Row &r : rows) {
                SCOPED_TRACE(std::string(s->file) + " " + r.schema);
                Own<gm_program> p;
                if (strncmp(r.schema, "root ::=", 8) == 0) {
                    p = compile(r.schema);
                } else {
                    gm_error se{};
                    char *g = sx_schema_to_gbnf(r.schema, strlen(r.schema), nullptr, &se);
                    ASSERT_TRUE(g) << se.message;
                    p = compile(g);
                    free(g);
                }
                gm_error e{};
                Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
                ASSERT_TRUE(ix) << e.message;
                Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), nullptr, &e));
                ASSERT_TRUE(m) << e.message;
                std::vector<uint32_t> toks = token_workloads::tokenize(v.get(), r.document);
                ASSERT_FALSE(toks.empty());
                for (size_t i = 0; i <= toks.size(); i++) {
                    auto got = fill(m.get(), ix.get());
                    auto want = token_replay::mask(m.get(), v.get());
                    ASSERT_EQ(got, want)
                        << "at token " << i << ":" << token_replay::diff(got, want);
                    if (i < toks.size()) {
                        ASSERT_EQ(gm_token_accept(m.get(), toks[i]), 1) << "token " << i;
                    }
                }
            }
    }
}

// Strings whose length is counted, filled to their bound (or stopped short of their minLength)
// with the characters that cost most to count: runs that long tokens spell whole, multi-byte
// characters and escapes (each one character, a surrogate pair too). Bounds sit around the
// chains a table follows (16 units read byte by byte; from the stacks, as far as the longest
// token, 128 bytes in both vocabularies, past which every position shares one mask); every mask
// against replay. Rows marked tight run again under the depth, stacks and work the document
// needs and no more, where a claimed unit must still be the engine's answer.
TEST(TokenMaskReplay, CountedStringsNearTheirBounds) {
    struct Row {
        uint32_t min, max; // characters; max 0: no maxLength
        uint32_t chars;    // the document's
        bool tight;        // also under tight limits
    };
    const Row rows[] = {
        {0, 1, 1, false},       {0, 16, 16, false},         {0, 17, 17, false},
        {2, 40, 40, true},      {0, 128, 128, false},       {0, 129, 129, true},
        {130, 200, 200, false}, {0, 1000000000, 200, true}, {140, 0, 150, false},
        {17, 1000, 120, false},
    };
    // Units the documents are made of, in turn: a run of spaces, one of dashes, accents, CJK, an
    // emoji, and the escapes (\n, \", \u00e9, a surrogate pair).
    const char *const units[] = {"The ",
                                 "                                ",
                                 "caf\xc3\xa9 ",
                                 "----------------------------------------",
                                 "\xe6\x97\xa5\xe6\x9c\xac",
                                 "\xf0\x9f\x98\x80",
                                 "\\n",
                                 "\\\"",
                                 "\\u00e9",
                                 "\\ud83d\\ude00",
                                 "na\xc3\xafve"};
    // Characters of one unit: a byte that does not continue UTF-8 begins one, an escape is one.
    auto chars_of = [](const std::string &u) {
        uint32_t n = 0;
        for (size_t i = 0; i < u.size(); i++) {
            if (u[i] == '\\') {
                i += u[i + 1] == 'u' ? (u.compare(i + 6, 2, "\\u") == 0 ? 11 : 5) : 1;
                n++;
            } else if ((static_cast<unsigned char>(u[i]) & 0xc0) != 0x80) {
                n++;
            }
        }
        return n;
    };
    // plain: without the escapes, so that tokens with one may pass a limit the document does not.
    auto document = [&](uint32_t want, bool plain) {
        std::string body;
        uint32_t have = 0;
        for (size_t k = 0; have < want; k++) {
            std::string u = units[k % (sizeof units / sizeof *units)];
            if (plain && u[0] == '\\') continue;
            uint32_t n = chars_of(u);
            if (have + n > want) {
                u = std::string(want - have, 'x');
                n = want - have;
            }
            body += u;
            have += n;
        }
        return "\"" + body + "\"";
    };
    // Each row as a grammar and a document, under the default limits and (tight) tight ones.
    struct Case {
        std::string label, grammar, document;
        bool tight;
    };
    std::vector<Case> cases;
    for (int tight = 0; tight < 2; tight++)
        for (const Row &r : rows) {
            if (tight && !r.tight) continue;
            std::string schema = R"({"type":"string")";
            if (r.min) schema += ",\"minLength\":" + std::to_string(r.min);
            if (r.max) schema += ",\"maxLength\":" + std::to_string(r.max);
            schema += "}";
            gm_error se{};
            char *g = sx_schema_to_gbnf(schema.data(), schema.size(), nullptr, &se);
            ASSERT_TRUE(g) << se.message;
            cases.push_back(
                {schema + (tight ? " tight" : ""), g, document(r.chars, tight != 0), tight != 0});
            free(g);
        }
    // Two long strings one after the other: their positions look alike but for what follows the
    // closing quote, so a mask kept for the first must not serve the second.
    {
        const char *schema = R"({"type":"object","properties":{"a":{"type":"string","maxLength":)"
                             R"(500},"b":{"type":"string","maxLength":500}},"required":["a","b"]})";
        gm_error se{};
        char *g = sx_schema_to_gbnf(schema, strlen(schema), nullptr, &se);
        ASSERT_TRUE(g) << se.message;
        cases.push_back(
            {"two strings", g,
             "{\"a\": " + document(150, false) + ", \"b\": " + document(150, false) + "}", false});
        free(g);
    }
    // Plain words to the bound: whole tokens of the string's form one after the other, so the
    // masks after a kept one take it as they go, until the bound is nearer than the longest token.
    {
        const char *schema = R"({"type":"string","maxLength":300})";
        gm_error se{};
        char *g = sx_schema_to_gbnf(schema, strlen(schema), nullptr, &se);
        ASSERT_TRUE(g) << se.message;
        std::string words;
        while (words.size() < 300) words += "the quick brown fox jumps over a lazy dog ";
        cases.push_back({"plain words to the bound", g, "\"" + words.substr(0, 300) + "\"", false});
        free(g);
    }
    // Forty characters counted by nesting, then a close that begins with one of them: 'a' both
    // goes on inside and leaves, so no table may claim it ("a!>" is taken only by leaving).
    {
        std::string g = "root ::= \"<\" s0 \"a!>\"\nu ::= [a-zA-Z0-9 ] | [\\xc3] [\\xa0-\\xbf]\n";
        for (int k = 0; k < 40; k++)
            g += "s" + std::to_string(k) + " ::= ( u s" + std::to_string(k + 1) + " )?\n";
        g += "s40 ::= \"\"\n";
        cases.push_back(
            {"nested, leaving on a unit's byte", g, "<Hello w\xc3\xb6rld 42 and more a!>", false});
    }
    struct VocabCase {
        const char *file;
        uint32_t size, eos;
    };
    for (const VocabCase &s :
         {VocabCase{"llama3.json", 0, 128001}, VocabCase{"o200k_base.tiktoken", 200019, 199999}}) {
        NEED_VOCAB(path, s.file);
        gm_vocab_options vo;
        gm_vocab_options_init(&vo);
        vo.size = s.size;
        vo.eos_ids = &s.eos;
        vo.n_eos = 1;
        gm_error ve{};
        Own<gm_vocab> v(gm_vocab_load(path.c_str(), &vo, &ve));
        ASSERT_TRUE(v) << ve.message;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(s.file) + " " + c.label);
            Own<gm_program> p(compile(c.grammar));
            const bool tight = c.tight;
            const std::string &doc = c.document;
            gm_error e{};
            Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
            ASSERT_TRUE(ix) << e.message;
            gm_token_matcher_options mo;
            gm_token_matcher_options_init(&mo);
            if (tight) {
                // What the walk to the end of the document needs, and little more: an
                // escape pushes frames and its steps visit more than a plain character's,
                // so a token with one may pass a limit the document does not.
                Own<gm_matcher> probe(gm_matcher_new(p.get(), nullptr, &e));
                ASSERT_TRUE(probe) << e.message;
                uint32_t stacks = 0, depth = 0;
                for (char c : doc) {
                    ASSERT_EQ(gm_accept(probe.get(), static_cast<uint8_t>(c)), 1);
                    stacks = std::max(stacks, gm__stack_count(probe.get()));
                    for (uint32_t k = 0; k < gm__stack_count(probe.get()); k++)
                        depth = std::max(
                            depth, gm__node_depth(probe.get(), gm__stack_top(probe.get(), k)));
                }
                mo.matcher.max_stacks = stacks;
                mo.matcher.max_depth = depth;
                // The least work bound (in steps of a stack's worth) the document passes.
                for (uint32_t f = 1;; f++) {
                    gm_matcher_options o = mo.matcher;
                    // A plain matcher's cache: the token matcher's own starts small and grows.
                    o.cache_bytes = size_t{4} << 20;
                    o.work_bound = f * stacks;
                    Own<gm_matcher> w(gm_matcher_new(p.get(), &o, &e));
                    ASSERT_TRUE(w) << e.message;
                    if (gm_accept_bytes(w.get(), doc.data(), doc.size()) == doc.size()) {
                        mo.matcher.work_bound = o.work_bound;
                        break;
                    }
                }
            }
            Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), &mo, &e));
            ASSERT_TRUE(m) << e.message;
            std::vector<uint32_t> toks = token_workloads::tokenize(v.get(), doc);
            ASSERT_FALSE(toks.empty());
            for (size_t i = 0; i <= toks.size(); i++) {
                auto got = fill(m.get(), ix.get());
                auto want = token_replay::mask(m.get(), v.get());
                ASSERT_EQ(got, want) << "at token " << i << ":" << token_replay::diff(got, want);
                if (i == toks.size() || gm_token_status(m.get()) != GM_LIVE) break;
                ASSERT_EQ(gm_token_accept(m.get(), toks[i]), 1) << "token " << i;
            }
        }
    }
}

// A counted string's form, read from its stacks, is one table over a vocabulary whatever order
// the program numbers its byte classes in: the same string after a rule whose sets split the
// UTF-8 lead bytes first adds no table (it added one per program, 1.2 MB over Llama 3), and every
// mask of both equals replay.
TEST(TokenMaskReplay, OneCountedFormIsOneTableWhateverTheByteClasses) {
    NEED_VOCAB(path, vocab_files::LLAMA3.file);
    gm_error ve{};
    Own<gm_vocab> v(vocab_files::load(path, vocab_files::LLAMA3, &ve));
    ASSERT_TRUE(v) << ve.message;
    const char *schema = R"({"type":"string","maxLength":300})";
    gm_error se{};
    char *g = sx_schema_to_gbnf(schema, strlen(schema), nullptr, &se);
    ASSERT_TRUE(g) << se.message;
    const std::string plain = g;
    free(g);
    ASSERT_EQ(plain.rfind("root ::=", 0), 0u);
    const std::string split =
        "root ::= ( \"~\" [\\xf0-\\xf4] [\\xe0-\\xef] [\\xc2-\\xdf] )? orig\n" +
        ("orig" + plain.substr(4));
    const std::string doc = "\"Caf\xc3\xa9 na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 "
                            "\\\"quoted\\\"\\n and a long run of plain words to count, then "
                            "more of them, well past the longest token of the vocabulary, so "
                            "that its positions share one mask.\"";
    size_t after_first = 0;
    for (const std::string *grammar : {&plain, &split}) {
        SCOPED_TRACE(grammar == &plain ? "plain" : "after the split");
        Own<gm_program> p(compile(*grammar));
        gm_error e{};
        Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
        ASSERT_TRUE(ix) << e.message;
        Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), nullptr, &e));
        ASSERT_TRUE(m) << e.message;
        std::vector<uint32_t> toks = token_workloads::tokenize(v.get(), doc);
        ASSERT_FALSE(toks.empty());
        for (size_t i = 0; i <= toks.size(); i++) {
            auto got = fill(m.get(), ix.get());
            auto want = token_replay::mask(m.get(), v.get());
            ASSERT_EQ(got, want) << "at token " << i << ":" << token_replay::diff(got, want);
            if (i < toks.size()) {
                ASSERT_EQ(gm_token_accept(m.get(), toks[i]), 1) << "token " << i;
            }
        }
        if (grammar == &plain) {
            after_first = gm_vocab_bytes(v.get());
        } else {
            EXPECT_EQ(gm_vocab_bytes(v.get()), after_first) << "a second table of one form";
        }
    }
}

// Units whose steps take more work than the advance byte (the byte a form's successor is found
// with): rules of nothing run after a two-byte unit's last byte (its end), or between its bytes
// (a step into it, which costs as much over every counting frame). Under each work bound from
// the least a one-byte unit passes to the least the two-byte one does, only the engine says
// which units pass: every mask along the text against replay.
TEST(TokenMaskReplay, UnitStepsPastTheAdvanceBytesWorkAreTheEnginesAnswer) {
    std::vector<std::string> words = {" ",         "\xc3\xa9",  "\xc3\xa8",          "<",
                                      ">",         "a\xc3\xa9", "\xc3\xa9t\xc3\xa9", "caf\xc3\xa9",
                                      "abcdefghij"};
    for (char c = 'a'; c <= 'z'; c++) words.push_back(std::string(1, c));
    for (char c = 'A'; c <= 'Z'; c++) words.push_back(std::string(1, c));
    std::vector<gm_vocab_token> list;
    for (const std::string &w : words) list.push_back({w.c_str(), w.size()});
    gm_error ve{};
    Own<gm_vocab> v(gm_vocab_from_list(list.data(), list.size(), nullptr, &ve));
    ASSERT_TRUE(v) << ve.message;
    const std::string doc = "<caf\xc3\xa9 \xc3\xa9t\xc3\xa9 abcdefghij>";
    for (const char *unit : {"[\\xc3] [\\xa0-\\xbf] n", "[\\xc3] n [\\xa0-\\xbf]"}) {
        SCOPED_TRACE(unit);
        std::string g = "root ::= \"<\" s0 \">\"\nu ::= [a-zA-Z ] | " + std::string(unit) +
                        "\nn ::= m m m m m m m m\nm ::= z z | z\nz ::= \"\"\n";
        for (int k = 0; k < 30; k++)
            g += "s" + std::to_string(k) + " ::= ( u s" + std::to_string(k + 1) + " )?\n";
        g += "s30 ::= \"\"\n";
        auto p = compile(g);
        ASSERT_TRUE(p);
        auto least = [&](const std::string &text) {
            for (uint32_t wb = 1;; wb++) {
                gm_matcher_options o;
                gm_matcher_options_init(&o);
                o.work_bound = wb;
                gm_error e{};
                Own<gm_matcher> m(gm_matcher_new(p.get(), &o, &e));
                if (gm_accept_bytes(m.get(), text.data(), text.size()) == text.size()) return wb;
            }
        };
        const uint32_t lo = least("<a"), hi = least("<\xc3\xa9");
        ASSERT_LT(lo, hi) << "the two-byte unit must take more work than a one-byte one";
        for (uint32_t wb = lo; wb <= hi; wb++) {
            SCOPED_TRACE("work bound " + std::to_string(wb));
            gm_error e{};
            Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
            ASSERT_TRUE(ix) << e.message;
            gm_token_matcher_options mo;
            gm_token_matcher_options_init(&mo);
            mo.matcher.work_bound = wb;
            Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), &mo, &e));
            ASSERT_TRUE(m) << e.message;
            std::vector<uint32_t> toks = token_workloads::tokenize(v.get(), doc);
            ASSERT_FALSE(toks.empty());
            for (size_t i = 0; i <= toks.size(); i++) {
                auto got = fill(m.get(), ix.get());
                auto want = token_replay::mask(m.get(), v.get());
                ASSERT_EQ(got, want) << "at token " << i << ":" << token_replay::diff(got, want);
                if (i == toks.size() || gm_token_accept(m.get(), toks[i]) != 1) break;
            }
        }
    }
}

// The oracle itself after a limit: where a token's first byte reaches the stack limit, replay
// must go on from the matcher's position, live, for the tokens after it. Here "(" doubles the
// stacks past the limit while "x" closes them; found by the token fuzzer.
TEST(TokenMaskReplay, ReplayGoesOnAfterAFirstByteAtALimit) {
    const gm_vocab_token list[] = {{"(", 1}, {"((", 2}, {")", 1}, {"))", 2}, {"x", 1}};
    gm_error ve{};
    Own<gm_vocab> v(gm_vocab_from_list(list, 5, nullptr, &ve));
    ASSERT_TRUE(v) << ve.message;
    auto p = compile("root ::= e\ne ::= \"(\" e \")\" | \"(\" e \")\" | \"x\"");
    gm_error e{};
    Own<gm_token_index> ix(gm_token_index_new(p.get(), v.get(), nullptr, &e));
    ASSERT_TRUE(ix) << e.message;
    gm_token_matcher_options o;
    gm_token_matcher_options_init(&o);
    o.matcher.max_stacks = 64;
    Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), &o, &e));
    ASSERT_TRUE(m) << e.message;
    for (uint32_t id : {0u, 1u, 0u}) ASSERT_EQ(gm_token_accept(m.get(), id), 1);
    auto got = fill(m.get(), ix.get());
    EXPECT_EQ(ids(got), Ids({4}));
    EXPECT_EQ(got, token_replay::mask(m.get(), v.get()))
        << token_replay::diff(got, token_replay::mask(m.get(), v.get()));
}
