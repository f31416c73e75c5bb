// Fuzz target: schema text through schema_to_gbnf, then gr_parse.
//
// Accepted text must compile, or fail only at the compiler's size limits
// (nested arrays multiply groups and rules); a refusal must carry one of the
// translator's two message families, cut to the caller's buffer exactly.
#include "grammar/grammar.h"
#include "schema/schema.h"
#include "testing/invariants.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "fuzz_schema: %s\n", what.c_str());
    std::abort();
}

bool starts_with(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

void check_compiles(const char *gbnf) {
    if (!starts_with(gbnf, "root ::= jws ")) fault(std::string("odd grammar text: ") + gbnf);
    auto g = std::make_unique<gr_grammar>();
    if (gr_parse(g.get(), gbnf) == 0) {
        std::string f = grammar_faults(*g);
        if (!f.empty()) fault("compiled grammar: " + f);
        auto s = std::make_unique<gr_state>();
        gr_state_init(s.get(), g.get());
        f = s->live ? state_faults(*s) : "";
        if (!f.empty()) fault("state: " + f);
    } else if (std::strcmp(g->err, "too many rules") != 0 &&
               std::strcmp(g->err, "grammar is too large") != 0 &&
               std::strcmp(g->err, "groups are nested too deeply") != 0) {
        fault(std::string("translated grammar fails with \"") + g->err + "\":\n" + gbnf);
    }
    gr_free(g.get());
}

// A smaller buffer must get the same message, cut to fit and terminated, and
// nothing past its end.
void check_cut(const char *schema, const char *full, size_t errlen) {
    char err[GR_ERR_MAX + 8];
    std::memset(err, 0x5A, sizeof err);
    char *out = schema_to_gbnf(schema, err, errlen);
    if (out != nullptr) fault("second translation succeeded");
    for (size_t i = errlen; i < sizeof err; i++)
        if (err[i] != 0x5A) fault("message written past errlen");
    if (errlen == 0) return;
    std::string want(full, std::min(std::strlen(full), errlen - 1));
    if (want != err) fault("cut message differs: \"" + std::string(err) + "\"");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    char err[GR_ERR_MAX];
    std::memset(err, 0x5A, sizeof err);
    char *gbnf = schema_to_gbnf(text.c_str(), err, sizeof err);
    if (gbnf != nullptr) {
        check_compiles(gbnf);
        std::free(gbnf);
        return 0;
    }
    if (std::memchr(err, 0, sizeof err) == nullptr) fault("message not terminated");
    if (!starts_with(err, "unsupported schema: ") && !starts_with(err, "schema: "))
        fault(std::string("unknown message: ") + err);
    // The input's first byte picks the smaller buffer, 0 included.
    check_cut(text.c_str(), err, size > 0 ? data[0] % 40 : 0);
    return 0;
}
