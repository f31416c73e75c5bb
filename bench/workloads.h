// The schemas, documents, regular expressions and grammar the benchmarks run on, written out in
// full so every figure can be traced to its input.
#pragma once

#include <string>
#include <vector>

namespace bench {

// One schema with a document of its shape, and the same shape as a regular expression.
struct workload {
    std::string name;     // short label used in benchmark names, e.g. "case3"
    std::string schema;   // JSON Schema text for schema_to_gbnf
    std::string document; // a document the schema accepts
    std::string regex;    // PCRE2 pattern for exactly the documents the translated grammar takes
    // The schema as RapidJSON 1.1 should read it: that version predates "const", so a const
    // becomes an enum of one member there.
    std::string peer_schema;
};

// The documents walked by the per-byte benchmarks, in the order they are reported.
const std::vector<workload> &workloads();
// Documents only the engine walks whole: a 100 KB one with long strings and a long array, past
// the fixed recogniser's frames.
const std::vector<workload> &long_workloads();

// The string-enum schema and the point where the rest of one member is forced.
extern const char *const case2_schema;
extern const char *const case2_prefix;

// A hand-written grammar of a few hundred rules, for compile speed.
extern const char *const large_grammar;

} // namespace bench
