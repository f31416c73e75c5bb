// The tool's command line: which command, its grammar or schema, its input and its options.
// A line that makes no sense ends the run with a usage error.
#pragma once

#include "tools/compile.h"
#include "tools/token_commands.h"

#include <cstdint>
#include <string>

namespace cli {

enum class Command { schema, check, next, sample, masks };

struct Options {
    Command command;
    std::string grammar;
    bool from_schema = false;
    bool verbose = false;
    bool fixed = false;
    token_commands::Tokenizer tokenizer;
    std::string input = "-";
    SchemaMode mode;
    uint64_t count = 10; // sample
    uint64_t seed = 1;   // sample
};

// The text of `grammask --help`.
extern const char *const help_text;

// The command line after the program's name, read and checked.
Options parse_args(int argc, char **argv);

} // namespace cli
