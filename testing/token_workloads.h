// The token-mask workloads shared by tests and benchmarks: four schemas with a valid document
// each (a tool call with a 300-character free-text field, an array of 50 small objects, an
// enum-heavy object, a 1 KB record), and a plain tokenizer that spells a document in a
// vocabulary's tokens.
#pragma once

#include "tokens/vocab.h"

#include <string>
#include <vector>

namespace token_workloads {

struct workload {
    std::string name;     // "tool_call", "array50", "enums", "record"
    std::string schema;   // JSON Schema text for schema_to_gbnf
    std::string document; // a document the schema accepts
};

const std::vector<workload> &all();

// Spell text in v's tokens, each the longest token that is a prefix of what is left (the way a
// generator's output reads back, near enough for benchmarks and replay). Empty when some byte is
// in no token.
std::vector<uint32_t> tokenize(const gm_vocab *v, const std::string &text);

} // namespace token_workloads
