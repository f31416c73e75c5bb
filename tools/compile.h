// Turning the tool's grammar and schema files into something to match with: a schema translated
// to GBNF, a grammar compiled for the fixed recogniser or for the engine. Each failure ends the
// run with its message, placed in its file where the library gives a place.
#pragma once

#include "engine/engine.h"
#include "grammar/grammar.h"
#include "jsonschema/jsonschema.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace cli {

struct GrammarRelease {
    void operator()(gr_grammar *g) const {
        gr_free(g);
        delete g;
    }
};
using Grammar = std::unique_ptr<gr_grammar, GrammarRelease>;

struct TextRelease {
    void operator()(char *p) const { std::free(p); }
};
using Translated = std::unique_ptr<char, TextRelease>;

// How a schema is translated: the strict subset, or the extended translator
// with its options.
struct SchemaMode {
    bool strict = false;
    sx_options ext;
    std::string schema_dir; // --schema-dir: the folder other documents may come from
    std::string catalog;    // --schema-catalog: files for absolute URIs
    SchemaMode() { sx_options_init(&ext); }
};

struct ProgramRelease {
    void operator()(gm_program *p) const { gm_program_free(p); }
};
using Program = std::unique_ptr<gm_program, ProgramRelease>;
struct MatcherRelease {
    void operator()(gm_matcher *m) const { gm_matcher_free(m); }
};
using Matcher = std::unique_ptr<gm_matcher, MatcherRelease>;

// The schema's GBNF, or the translator's message as a Stop with the given status. The extended
// translator's refusals stand at the schema's line and column.
Translated translate(const std::string &path, int refusal_status, const SchemaMode &mode);

// The grammar, or the schema's, compiled for the fixed recogniser.
Grammar compile(const std::string &path, bool from_schema, const SchemaMode &mode);

// The grammar compiled by the engine; its errors are placed in the grammar file, or (for a
// translated schema) reported against the schema as a whole.
Program compile_engine(const std::string &path, bool from_schema, const SchemaMode &mode);

} // namespace cli
