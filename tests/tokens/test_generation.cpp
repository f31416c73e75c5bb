// Generation under the mask: tokens sampled at random (weighted by fake logits) over a real
// vocabulary, each from the tokens the mask allows, until the end of text. Every document must
// finish, parse as strict JSON, be valid UTF-8 and match its schema. Under the strict translator
// the fake model emits only tokens that are whole UTF-8 on their own (its grammar takes any byte
// in a string); under the extended one it emits any token, and the grammar must keep the UTF-8.
#include "tokens/tokens.h"
#include "schema/schema.h"
#include "jsonschema/jsonschema.h"
#include "testing/token_workloads.h"
#include "testing/vocab_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

bool utf8_whole(const char *s, size_t n) {
    for (size_t i = 0; i < n;) {
        unsigned c = static_cast<unsigned char>(s[i]);
        size_t k = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!k || i + k > n) return false;
        for (size_t j = 1; j < k; j++)
            if ((static_cast<unsigned char>(s[i + j]) >> 6) != 2) return false;
        i += k;
    }
    return true;
}

// The strict subset's validation: type, properties and required, enum, const, items, minItems.
bool matches(const json &doc, const json &schema, std::string &why) {
    if (schema.contains("const") && doc != schema["const"]) return why = "const", false;
    if (schema.contains("enum")) {
        bool any = false;
        for (const json &e : schema["enum"]) any |= doc == e;
        if (!any) return why = "enum " + doc.dump(), false;
    }
    if (!schema.contains("type")) return true;
    std::string t = schema["type"];
    if (t == "object") {
        if (!doc.is_object()) return why = "not an object", false;
        for (const json &r : schema.value("required", json::array()))
            if (!doc.contains(r.get<std::string>())) return why = "missing " + r.dump(), false;
        for (auto &[k, v] : doc.items()) {
            if (!schema["properties"].contains(k)) return why = "unknown key " + k, false;
            if (!matches(v, schema["properties"][k], why)) return why = k + ": " + why, false;
        }
        return true;
    }
    if (t == "array") {
        if (!doc.is_array()) return why = "not an array", false;
        if (doc.size() < schema.value("minItems", 0u)) return why = "too few items", false;
        for (const json &x : doc)
            if (!matches(x, schema["items"], why)) return false;
        return true;
    }
    if (t == "string") return doc.is_string() || (why = "not a string", false);
    // A long integer reads back as a double.
    if (t == "integer")
        return doc.is_number_integer() ||
               (doc.is_number_float() && std::floor(doc.get<double>()) == doc.get<double>()) ||
               (why = "not an integer", false);
    if (t == "number") return doc.is_number() || (why = "not a number", false);
    if (t == "boolean") return doc.is_boolean() || (why = "not a boolean", false);
    if (t == "null") return doc.is_null() || (why = "not null", false);
    return why = "type " + t, false;
}

constexpr uint32_t NONE = 0xffffffffu;

// The longest allowed token that spells a prefix of the shortest continuation to an end.
uint32_t toward_end(const gm_token_matcher *m, const gm_vocab *v,
                    const std::vector<uint32_t> &mask) {
    gm_matcher *f = gm_matcher_fork(gm_token_byte_matcher(m));
    char buf[4096];
    long n = gm_shortest_end(f, buf, sizeof buf);
    gm_matcher_free(f);
    uint32_t best = NONE;
    size_t best_len = 0;
    for (uint32_t id = 0; n > 0 && id < gm_vocab_size(v); id++) {
        size_t k;
        const char *b = gm_vocab_token_bytes(v, id, &k);
        if (b && k > best_len && k <= static_cast<size_t>(n) && memcmp(b, buf, k) == 0 &&
            (mask[id >> 5] >> (id & 31) & 1))
            best = id, best_len = k;
    }
    return best;
}

// The translator under test: the strict one, or the extended one (whose strings take only
// valid UTF-8, so there the fake model may emit any token, a piece of a character included).
enum class Translator { strict, extended };

char *translate(Translator t, const std::string &schema, std::string *err) {
    if (t == Translator::strict) {
        char buf[256];
        char *g = schema_to_gbnf(schema.c_str(), buf, sizeof buf);
        if (!g) *err = buf;
        return g;
    }
    gm_error e{};
    char *g = sx_schema_to_gbnf(schema.data(), schema.size(), nullptr, &e);
    if (!g) *err = e.message;
    return g;
}

void sample_documents(Translator t) {
    NEED_VOCAB(path, "llama3.json");
    gm_error ve{};
    gm_vocab *v = gm_vocab_load(path.c_str(), nullptr, &ve);
    ASSERT_TRUE(v) << ve.message;
    uint32_t size = gm_vocab_size(v);
    std::vector<char> whole(size), blank(size), digits(size);
    for (uint32_t id = 0; id < size; id++) {
        size_t n;
        const char *b = gm_vocab_token_bytes(v, id, &n);
        whole[id] = b && (t == Translator::extended || utf8_whole(b, n));
        digits[id] = b != nullptr;
        for (size_t i = 0; b && i < n; i++) digits[id] &= b[i] >= '0' && b[i] <= '9';
        blank[id] = b != nullptr;
        for (size_t i = 0; b && i < n; i++) blank[id] &= std::strchr(" \t\n\r", b[i]) && b[i];
    }
    std::mt19937_64 rng(20261220);
    std::normal_distribution<double> logit(0.0, 2.0);
    for (const auto &w : token_workloads::all()) {
        std::string err;
        char *g = translate(t, w.schema, &err);
        ASSERT_TRUE(g) << err;
        gm_error e{};
        gm_program *p = gm_compile(g, strlen(g), nullptr, &e);
        free(g);
        ASSERT_TRUE(p) << e.message;
        gm_token_index *ix = gm_token_index_new(p, v, nullptr, &e);
        ASSERT_TRUE(ix) << e.message;
        std::vector<uint32_t> mask(gm_token_mask_words(ix));
        const json schema = json::parse(w.schema);
        for (int doc = 0; doc < 2; doc++) {
            gm_token_matcher *m = gm_token_matcher_new(ix, nullptr, &e);
            ASSERT_TRUE(m) << e.message;
            std::string text;
            size_t eos_n;
            const uint32_t *eos = gm_vocab_eos(v, &eos_n);
            for (int step = 0; step < 4000 && !gm_token_finished(m); step++) {
                ASSERT_GT(gm_token_fill_mask(m, mask.data(), mask.size()), 0)
                    << w.name << ": " << text;
                size_t run = 0; // digits at the end of the text
                while (run < text.size() && text[text.size() - 1 - run] >= '0' &&
                       text[text.size() - 1 - run] <= '9')
                    run++;
                std::vector<uint32_t> allowed;
                for (uint32_t id = 0; id < size; id++)
                    if (mask[id >> 5] >> (id & 31) & 1) allowed.push_back(id);
                uint32_t pick = allowed[0];
                // Past a few hundred tokens the model heads for the end: the end of text when it
                // may come, else the longest allowed token along the shortest way to the end.
                bool can_end = mask[eos[0] >> 5] >> (eos[0] & 31) & 1;
                uint32_t toward = step > 300 && !can_end ? toward_end(m, v, mask) : NONE;
                if (step > 300 && can_end)
                    pick = eos[0];
                else if (toward != NONE)
                    pick = toward;
                else {
                    double best = -1e300;
                    for (uint32_t id : allowed) {
                        bool end = false;
                        for (size_t k = 0; k < eos_n; k++) end |= eos[k] == id;
                        double l = end ? (step > 60 ? 4.0 : -4.0) : whole[id] ? logit(rng) : -50.0;
                        // Models seldom write long runs of blanks or of digits (and a number
                        // past a double's range would not read back).
                        l -= blank[id] ? 6.0 : digits[id] ? 3.0 + 2.0 * run : 0.0;
                        // Gumbel-max: a sample from the softmax of the logits.
                        double u = std::uniform_real_distribution<double>(1e-12, 1.0)(rng);
                        double s = l - std::log(-std::log(u));
                        if (s > best) best = s, pick = id;
                    }
                }
                size_t n;
                const char *b = gm_vocab_token_bytes(v, pick, &n);
                ASSERT_EQ(gm_token_accept(m, pick), 1) << w.name << " token " << pick;
                if (b) text.append(b, n);
            }
            EXPECT_TRUE(gm_token_finished(m)) << w.name << ": " << text;
            EXPECT_TRUE(utf8_whole(text.data(), text.size())) << w.name;
            json parsed;
            ASSERT_NO_THROW(parsed = json::parse(text)) << w.name << ": " << text;
            std::string why;
            EXPECT_TRUE(matches(parsed, schema, why)) << w.name << ": " << why << "\n" << text;
            gm_token_matcher_free(m);
        }
        gm_token_index_free(ix);
        gm_program_free(p);
    }
    gm_vocab_free(v);
}

TEST(TokenGeneration, StrictSchemasOverLlama3) {
    sample_documents(Translator::strict);
}
TEST(TokenGeneration, ExtendedSchemasOverLlama3) {
    sample_documents(Translator::extended);
}

} // namespace
