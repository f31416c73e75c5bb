// A JSON Schema through the extended translator, for the translator's tests: the grammar text
// or the refusal, and the same compiled by the engine with a matcher that walks documents.
#ifndef GRAMMASK_TESTING_TRANSLATED_H
#define GRAMMASK_TESTING_TRANSLATED_H

#include "base/alloc_internal.h"
#include "engine/engine.h"
#include "jsonschema/jsonschema.h"

#include <cstring>
#include <string>

struct outcome {
    std::string text; // the grammar, or "" on refusal
    gm_error err{};
};

// The text is released through the allocation door, where the test allocator sees it go
// (free() would do as well for a caller).
inline outcome translate(const std::string &schema, const sx_options *o = nullptr) {
    outcome r;
    char *t = sx_schema_to_gbnf(schema.data(), schema.size(), o, &r.err);
    if (t != nullptr) {
        r.text = t;
        gr__mem_release(t);
    }
    return r;
}

// A translated schema compiled by the engine, with a matcher; error holds the refusal's or
// the compiler's message when there is none.
struct grammar {
    gm_program *p = nullptr;
    gm_matcher *m = nullptr;
    std::string error;
    gm_error err{};
    explicit grammar(const std::string &schema, sx_whitespace ws = SX_WS_NONE) {
        sx_options o;
        sx_options_init(&o);
        o.whitespace = ws;
        outcome r = translate(schema, &o);
        err = r.err;
        if (r.text.empty()) {
            error = err.message;
            return;
        }
        gm_error e;
        p = gm_compile(r.text.data(), r.text.size(), nullptr, &e);
        if (p != nullptr) m = gm_matcher_new(p, nullptr, &e);
        if (m == nullptr) error = e.message;
    }
    ~grammar() {
        gm_matcher_free(m);
        gm_program_free(p);
    }
    grammar(const grammar &) = delete;
    grammar &operator=(const grammar &) = delete;
    // 1 accepted whole and may end, 0 refused or not complete, -1 a limit.
    int accepts(const std::string &doc) const {
        gm_matcher_reset(m);
        if (gm_accept_bytes(m, doc.data(), doc.size()) < doc.size())
            return gm_status(m) == GM_LIVE ? 0 : -1;
        return gm_can_end(m);
    }
};

#endif
