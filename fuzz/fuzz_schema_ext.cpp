// Fuzz target: schema text through the extended translator, with options
// taken from the first byte (and the text itself as every other document a
// $ref names), then gr_parse and a few random documents.
//
// A translation must be the same twice; its text must compile in the engine,
// and in the fixed record or fail only at its size limits; every document
// the engine's walk draws must be JSON text, which the strict reader checks
// by reading it as a const. A refusal must carry a
// known code, a place within the text (line and column those of its offset)
// and its message family.
#include "engine/engine.h"
#include "grammar/grammar.h"
#include "jsonschema/jsonschema.h"
#include "testing/error_place.h"
#include "testing/invariants.h"
#include "tools/sample.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "fuzz_schema_ext: %s\n", what.c_str());
    std::abort();
}

bool starts_with(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The codes the translator reports (jsonschema/jsonschema.h).
bool translator_code(gm_code c) {
    switch (c) {
    case GM_E_SYNTAX:
    case GM_E_SCHEMA:
    case GM_E_UNSUPPORTED:
    case GM_E_EMPTY:
    case GM_E_TOO_LARGE:
    case GM_E_NOMEM:
    case GM_E_ARG: return true;
    default: return false;
    }
}

void check_refusal(const gm_error &e, const std::string &schema) {
    if (!translator_code(e.code)) fault("unknown code");
    const std::string place = error_place_fault(schema, e);
    if (!place.empty()) fault("misplaced refusal: " + place);
    const char *family = e.code == GM_E_SYNTAX        ? "invalid JSON: "
                         : e.code == GM_E_UNSUPPORTED ? "unsupported schema: "
                         : e.code == GM_E_SCHEMA      ? "invalid schema: "
                                                      : "";
    if (!starts_with(e.message, family) || e.message[0] == '\0')
        fault(std::string("odd message: ") + e.message);
}

void check_documents(const gm_program *p, uint64_t seed) {
    sampler s(p);
    if (!s.ok()) return;
    std::mt19937_64 rng(seed);
    std::string doc;
    for (int i = 0; i < 3; i++) {
        if (!s.draw(rng, doc, 80)) continue; // a walk into a dead end, or a limit
        const std::string wrapped = "{\"const\":" + doc + "}";
        gm_error e;
        char *t = sx_schema_to_gbnf(wrapped.data(), wrapped.size(), nullptr, &e);
        std::free(t);
        // a free-form object may repeat a name, which JSON allows and the
        // schema reader alone refuses
        if (t == nullptr && e.code == GM_E_SYNTAX && !std::strstr(e.message, "duplicate member"))
            fault("drawn document is not JSON: " + doc);
    }
}

// Every other document a $ref names is the input again: references across
// documents, their cycles and bounds, with offsets that stay within the text.
int serve_input(void *user, const char *, const char **text, size_t *len) {
    const std::string &input = *static_cast<const std::string *>(user);
    *text = input.data();
    *len = input.size();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    sx_options o;
    sx_options_init(&o);
    const uint8_t knobs = data[0];
    o.whitespace = static_cast<sx_whitespace>(knobs % 4);
    o.allow_additional = (knobs >> 2) & 1;
    o.strict_formats = o.strict_keywords = (knobs >> 3) & 1;
    o.ignore_unique_items = (knobs >> 4) & 1;
    o.integer_digits = (knobs >> 5) & 1 ? 6 : 0;
    const sx_draft kDialects[] = {SX_DRAFT_7, SX_DRAFT_2020_12, SX_DRAFT_OPENAPI_3_0, SX_DRAFT_4};
    o.draft = kDialects[knobs >> 6];
    o.max_text = 1u << 20; // keeps each run quick
    const std::string schema(reinterpret_cast<const char *>(data + 1), size - 1);
    o.resolver = serve_input;
    o.resolver_user = const_cast<std::string *>(&schema);
    o.max_documents = 4;
    gm_error e1, e2;
    char *a = sx_schema_to_gbnf(schema.data(), schema.size(), &o, &e1);
    char *b = sx_schema_to_gbnf(schema.data(), schema.size(), &o, &e2);
    if ((a == nullptr) != (b == nullptr)) fault("two runs differ");
    if (a == nullptr) {
        if (e1.code != e2.code || std::strcmp(e1.message, e2.message) != 0)
            fault("refusals differ");
        check_refusal(e1, schema);
        // widened instead, the grammar compiles all the same
        sx_options wo = o;
        wo.approximate = 1;
        sx_result *w = sx_translate(schema.data(), schema.size(), &wo);
        if (w != nullptr && sx_result_gbnf(w) != nullptr) {
            const char *t = sx_result_gbnf(w);
            gm_error we;
            gm_program *wp = gm_compile(t, std::strlen(t), nullptr, &we);
            if (wp == nullptr && we.code != GM_E_TOO_LARGE && we.code != GM_E_NOMEM)
                fault(std::string("engine refuses a widened grammar: ") + we.message);
            gm_program_free(wp);
        } else if (w != nullptr) {
            check_refusal(*sx_result_error(w), schema);
        }
        sx_result_free(w);
        return 0;
    }
    if (std::strcmp(a, b) != 0) fault("texts differ");
    std::free(b);
    // what translates exactly translates alike when widening is allowed: the
    // option changes only what would be refused
    {
        sx_options wo = o;
        wo.approximate = 1;
        sx_result *w = sx_translate(schema.data(), schema.size(), &wo);
        sx_result *x = sx_translate(schema.data(), schema.size(), &o);
        if (w != nullptr && x != nullptr &&
            (sx_result_gbnf(w) == nullptr || std::strcmp(sx_result_gbnf(w), a) != 0 ||
             sx_result_approximation_count(w) != sx_result_approximation_count(x)))
            fault("widening changes an exact translation");
        sx_result_free(w);
        sx_result_free(x);
    }
    if (!starts_with(a, "root ::= ")) fault(std::string("odd grammar text: ") + a);
    // the engine takes every translation; the fixed record those that fit it
    gm_error ge;
    gm_program *prog = gm_compile(a, std::strlen(a), nullptr, &ge);
    if (prog == nullptr && ge.code != GM_E_TOO_LARGE && ge.code != GM_E_NOMEM)
        fault(std::string("engine refuses the grammar: ") + ge.message + ":\n" + a);
    if (prog != nullptr) check_documents(prog, size);
    gm_program_free(prog);
    auto g = std::make_unique<gr_grammar>();
    if (gr_parse(g.get(), a) == 0) {
        std::string f = grammar_faults(*g);
        if (!f.empty()) fault("compiled grammar: " + f);
    } else if (std::strcmp(g->err, "too many rules") != 0 &&
               std::strcmp(g->err, "grammar is too large") != 0 &&
               std::strcmp(g->err, "groups are nested too deeply") != 0) {
        fault(std::string("translated grammar fails with \"") + g->err + "\":\n" + a);
    }
    gr_free(g.get());
    std::free(a);
    return 0;
}
