// The tool's token views: what `next --tokenizer` adds, and the `masks` command. Errors are
// thrown as std::runtime_error with the message to print (limit_reached for a matcher's limit).
#pragma once

#include "engine/engine.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace token_commands {

// A mask or a token that reached a limit of the matcher: the tool's exit status for a limit.
struct limit_reached : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The vocabulary the options name: a tokenizer.json or tiktoken file, the end-of-text ids (none:
// the file's) and the model's vocabulary size (0: the file's), which a tiktoken rank file does
// not hold.
struct Tokenizer {
    std::string path;
    std::vector<uint32_t> eos;
    uint32_t size = 0;
};

// Lines for `next`: how many tokens of the vocabulary are allowed after `prefix`, and a few of
// them.
std::string next_lines(const gm_program *p, const Tokenizer &tokenizer, const std::string &prefix);

// The `masks` command: `doc` spelled in the vocabulary's tokens (at each point the longest allowed
// token that the document continues with), a mask at every token position of a new index and
// matcher, and the cold figures: compile_ms (the caller's compile of p), the index's and the
// matcher's making, the time to the first mask, each mask's time, and the memory taken.
std::string mask_timings(const gm_program *p, const Tokenizer &tokenizer, const std::string &doc,
                         double compile_ms);

} // namespace token_commands
