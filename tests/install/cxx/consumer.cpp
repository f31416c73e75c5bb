// Built against the installed package through find_package: translates a schema, walks a
// document, and asks for the forced continuation of a prefix.
#include <grammar/grammar.h>
#include <schema/schema.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

struct GrammarRelease {
    void operator()(gr_grammar *g) const {
        gr_free(g);
        delete g;
    }
};

constexpr const char *schema =
    R"({"type":"object","properties":{"score":{"type":"integer"},"verdict":{"type":"string"}},)"
    R"("required":["score","verdict"]})";

// Feeds text to a fresh state; false when a byte is refused or the state dies.
bool feed(gr_state &s, const gr_grammar &g, std::string_view text) {
    gr_state_init(&s, &g);
    if (!s.live) return false;
    for (const char c : text)
        if (gr_accept(&s, static_cast<uint8_t>(c)) != 1) return false;
    return true;
}

} // namespace

int main() {
    char err[GR_ERR_MAX];
    std::unique_ptr<char, decltype(&std::free)> gbnf(schema_to_gbnf(schema, err, sizeof err),
                                                     &std::free);
    if (!gbnf) {
        std::fprintf(stderr, "%s\n", err);
        return 1;
    }
    std::unique_ptr<gr_grammar, GrammarRelease> g(new gr_grammar);
    if (gr_parse(g.get(), gbnf.get()) != 0) {
        std::fprintf(stderr, "%s\n", g->err);
        return 1;
    }
    auto s = std::make_unique<gr_state>();
    const std::string_view doc = R"({"score": 7, "verdict": "fits"})";
    if (!feed(*s, *g, doc)) return 1;
    uint8_t mask[32];
    int can_end = 0;
    gr_admissible(s.get(), mask, &can_end);

    if (!feed(*s, *g, R"({"s)")) return 1;
    char forced[256];
    const int n = gr_forced(s.get(), forced, sizeof forced);
    std::printf("accepted %zu bytes, %s; forced after {\"s: %.*s\n", doc.size(),
                can_end ? "can end" : "cannot end", n, forced);
    return can_end ? 0 : 1;
}
