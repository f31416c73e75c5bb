// Token masks from many threads over one vocabulary: each thread its own families, over one index
// or an index of its own, the vocabulary's unit tables made while others read them, and the batch
// call; every mask equal to the one a single thread computes. Run under ThreadSanitizer by
// `make test-tsan`.
#include "tokens/tokens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A grammar with two unit forms (string content, an identifier) and structure between them.
const char *const GRAMMAR = R"(root ::= ( "{" id ":" str "}" )+
id ::= [a-zA-Z_] [a-zA-Z0-9_]*
str ::= "\"" [^"\\]* "\"")";
const char *const TEXT = "{key:\"some value, with spaces\"}{k2:\"\"}{name_x:\"z\"}";

struct Shared {
    gm_vocab *v = nullptr;
    gm_program *p = nullptr;
    gm_token_index *ix = nullptr;
    std::vector<std::string> toks;
    Shared() {
        std::mt19937 rng(7);
        const std::string alphabet = "abcdekmnxyzAB_019 ,.:{}\"\\";
        for (int i = 0; i < 3000; i++) {
            std::string t;
            // Mostly short, some long: a unit table needs tokens longer than the units it compares.
            for (int n = 1 + static_cast<int>(rng() % (i % 10 ? 6 : 24)); n > 0; n--)
                t += alphabet[rng() % alphabet.size()];
            toks.push_back(t);
        }
        for (char c : std::string(TEXT)) toks.push_back(std::string(1, c));
        std::vector<gm_vocab_token> list;
        for (const std::string &t : toks) list.push_back({t.data(), t.size()});
        v = gm_vocab_from_list(list.data(), list.size(), nullptr, nullptr);
        gm_error e{};
        p = gm_compile(GRAMMAR, strlen(GRAMMAR), nullptr, &e);
        ix = v && p ? gm_token_index_new(p, v, nullptr, &e) : nullptr;
    }
    ~Shared() {
        gm_token_index_free(ix);
        gm_program_free(p);
        gm_vocab_free(v);
    }
    // The ids spelling TEXT one byte at a time.
    std::vector<uint32_t> spelling() const {
        std::vector<uint32_t> ids;
        for (char c : std::string(TEXT))
            for (uint32_t i = 3000; i < toks.size(); i++)
                if (toks[i][0] == c) {
                    ids.push_back(i);
                    break;
                }
        return ids;
    }
    // The masks at every position of TEXT, one after another, over ix or an index of its own.
    std::vector<uint32_t> walk(bool own_index = false) const {
        gm_token_index *x = own_index ? gm_token_index_new(p, v, nullptr, nullptr) : ix;
        gm_token_matcher *m = gm_token_matcher_new(x, nullptr, nullptr);
        size_t nw = gm_token_mask_words(x);
        std::vector<uint32_t> all, mask(nw);
        for (uint32_t id : spelling()) {
            gm_token_fill_mask(m, mask.data(), nw);
            all.insert(all.end(), mask.begin(), mask.end());
            gm_token_accept(m, id);
        }
        gm_token_matcher_free(m);
        if (own_index) gm_token_index_free(x);
        return all;
    }
};

TEST(TokenThreads, ThreadsOverOneIndexGetTheMasksOfOne) {
    Shared s;
    ASSERT_TRUE(s.ix);
    std::vector<std::vector<uint32_t>> got(6);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < got.size(); k++)
        threads.emplace_back([&s, &got, k] { got[k] = s.walk(k % 2 == 1); });
    for (auto &t : threads) t.join();
    const std::vector<uint32_t> want = s.walk();
    for (const auto &g : got) EXPECT_EQ(g, want);
}

TEST(TokenThreads, BatchOfForkedFamiliesOnFourThreads) {
    Shared s;
    ASSERT_TRUE(s.ix);
    std::vector<uint32_t> ids = s.spelling();
    std::vector<gm_token_matcher *> ms;
    for (int fam = 0; fam < 5; fam++) {
        gm_token_matcher *base = gm_token_matcher_new(s.ix, nullptr, nullptr);
        ms.push_back(base);
        for (size_t k = 0; k < 6; k++) {
            gm_token_matcher *f = gm_token_matcher_fork(base);
            for (size_t i = 0; i < (k * 7 + fam * 3) % ids.size(); i++) gm_token_accept(f, ids[i]);
            ms.push_back(f);
        }
    }
    size_t nw = gm_token_mask_words(s.ix);
    std::vector<uint32_t> want(ms.size() * nw), got(ms.size() * nw);
    for (size_t i = 0; i < ms.size(); i++) gm_token_fill_mask(ms[i], want.data() + i * nw, nw);
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(gm_token_fill_masks(ms.data(), ms.size(), got.data(), nw, 4), 0);
        EXPECT_EQ(got, want);
        for (gm_token_matcher *m : ms) gm_token_accept(m, ids[0]); // some take it, some refuse
        for (size_t i = 0; i < ms.size(); i++) gm_token_fill_mask(ms[i], want.data() + i * nw, nw);
    }
    for (gm_token_matcher *m : ms) gm_token_matcher_free(m);
}

} // namespace
