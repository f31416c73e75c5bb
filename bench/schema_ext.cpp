// The extended translator over a large schema of the kind API definitions
// hold: 90 definitions of ten properties each (strings with lengths, bounded
// integers, nullable numbers, enums, formats, arrays, maps, references and
// nullable references), about 90 KB of text. Translation alone: the grammar
// it writes passes the fixed record's rule table, and compiling it is the
// engine's part. And the paths whose time must stay linear in their input,
// each at two sizes ten times apart: the translation of an enum and of an
// object of many properties, and an array under a count far above its
// length, checked byte by byte.
#include "bench/bench.h"
#include "engine/engine.h"
#include "jsonschema/jsonschema.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace bench {
namespace {

std::string large_schema() {
    std::mt19937 rng(1);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const int n = 90;
    std::string s = R"({"$schema":"https://json-schema.org/draft/2020-12/schema","$defs":{)";
    for (int i = 0; i < n; i++) {
        s += (i ? ",\"D" : "\"D") + std::to_string(i) + R"(":{"type":"object","title":"D)" +
             std::to_string(i) + R"(","properties":{)";
        for (int j = 0; j < 10; j++) {
            const std::string k = "p" + std::to_string(j);
            s += (j ? ",\"" : "\"") + k + "\":";
            switch (pick(10)) {
            case 0: s += R"({"type":"string","maxLength":255,"description":"a name"})"; break;
            case 1: s += R"({"type":"integer","minimum":0,"maximum":65535})"; break;
            case 2: s += R"({"type":["number","null"],"minimum":0})"; break;
            case 3: s += R"({"enum":["alpha","beta","gamma","delta"]})"; break;
            case 4: s += R"({"type":"string","format":"date-time"})"; break;
            case 5: s += R"({"type":"array","items":{"type":"string"},"maxItems":50})"; break;
            case 6: s += R"({"$ref":"#/$defs/D)" + std::to_string(pick(n)) + "\"}"; break;
            case 7: s += R"({"type":"object","additionalProperties":{"type":"string"}})"; break;
            case 8: s += R"({"type":"boolean","default":false})"; break;
            default:
                s += R"({"anyOf":[{"$ref":"#/$defs/D)" + std::to_string(pick(n)) +
                     R"("},{"type":"null"}]})";
            }
        }
        s += R"(},"required":["p0","p3"],"additionalProperties":false})";
    }
    return s + R"(},"$ref":"#/$defs/D0"})";
}

std::string enum_schema(int members) {
    std::string s = R"({"enum":[)";
    for (int i = 0; i < members; i++) s += (i ? ",\"m" : "\"m") + std::to_string(i) + "\"";
    return s + "]}";
}

// The grammar of schema compiled, or an error naming why not.
gm_program *compiled(const std::string &schema) {
    gm_error err;
    char *text = sx_schema_to_gbnf(schema.data(), schema.size(), nullptr, &err);
    if (text == nullptr) wrong(std::string("translation: ") + err.message);
    gm_error e;
    gm_program *p = gm_compile(text, std::strlen(text), nullptr, &e);
    std::free(text);
    if (p == nullptr) wrong(std::string("compilation: ") + e.message);
    return p;
}

void add_translate(const std::string &name, const std::string &schema) {
    add(name, 1, [schema](benchmark::State &st) {
        for (auto _ : st) {
            gm_error err;
            char *text = sx_schema_to_gbnf(schema.data(), schema.size(), nullptr, &err);
            if (text == nullptr) {
                st.SkipWithError(err.message);
                break;
            }
            std::free(text);
        }
    });
}

// An object of n properties, each required, beside undeclared members of another type: every
// property looked up in the required list, and the undeclared keys a trie of all the names.
std::string object_schema(int properties) {
    std::string s = R"({"type":"object","properties":{)", required;
    for (int i = 0; i < properties; i++) {
        const std::string name = "\"p" + std::to_string(i) + "\"";
        s += (i ? "," : "") + name + R"(:{"type":"integer"})";
        required += (i ? "," : "") + name;
    }
    return s + R"(},"required":[)" + required + R"(],"additionalProperties":{"type":"string"}})";
}

// A fresh matcher per pass, so every pass fills the cache from the start.
void add_counted_array(const std::string &name, int items) {
    gm_program *p = compiled(R"({"type":"array","items":{"type":"integer"},"maxItems":1000000})");
    std::string doc = "[";
    for (int i = 0; i < items; i++) doc += (i ? "," : "") + std::to_string(i % 1000);
    doc += "]";
    add(name, 1, [p, doc](benchmark::State &st) {
        gm_matcher *m = nullptr;
        timed_passes(
            st, double(doc.size()),
            [&] {
                gm_matcher_free(m);
                m = gm_matcher_new(p, nullptr, nullptr);
            },
            [&] {
                uint8_t mask[32];
                int can_end = 0;
                return m != nullptr && gm_accept_bytes(m, doc.data(), doc.size()) == doc.size() &&
                       gm_admissible(m, mask, &can_end) >= 0 && can_end;
            });
        gm_matcher_free(m);
    })->UseManualTime();
}

} // namespace

void register_schema_ext() {
    add_translate("schema_ext/enum_10k_members", enum_schema(10000));
    add_translate("schema_ext/enum_100k_members", enum_schema(100000));
    add_translate("schema_ext/object_1k_properties", object_schema(1000));
    add_translate("schema_ext/object_10k_properties", object_schema(10000));
    add_counted_array("schema_ext/array_10k_items_max_1m", 10000);
    add_counted_array("schema_ext/array_100k_items_max_1m", 100000);
    const std::string schema = large_schema();
    add("schema_ext/translate_large", 1, [schema](benchmark::State &st) {
        for (auto _ : st) {
            gm_error err;
            char *text = sx_schema_to_gbnf(schema.data(), schema.size(), nullptr, &err);
            if (text == nullptr) {
                st.SkipWithError(err.message);
                break;
            }
            std::free(text);
        }
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * schema.size()));
    });
}

} // namespace bench
