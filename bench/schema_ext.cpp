// The extended translator over a large schema of the kind API definitions
// hold: 90 definitions of ten properties each (strings with lengths, bounded
// integers, nullable numbers, enums, formats, arrays, maps, references and
// nullable references), about 90 KB of text. Translation alone: the grammar
// it writes passes the fixed record's rule table, and compiling it is the
// engine's part.
#include "bench/bench.h"
#include "schema/schema_ext.h"

#include <cstdlib>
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

} // namespace

void register_schema_ext() {
    const std::string schema = large_schema();
    add("schema_ext/translate_large", 1, [schema](benchmark::State &st) {
        for (auto _ : st) {
            sx_error err;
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
