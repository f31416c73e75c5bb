// The tool's commands, one file each (NAME_command.cpp): each runs on the parsed command line,
// prints its answer and returns the exit status, or throws a Stop.
#pragma once

#include "tools/options.h"
#include "tools/stop.h"
#include "tools/token_commands.h"

#include <stdexcept>
#include <string>

namespace cli {

int run_schema(const Options &o);
int run_check(const Options &o);
int run_next(const Options &o);
int run_sample(const Options &o);
int run_masks(const Options &o);

// A token view's error as the tool reports it.
template <class F> std::string tokens_or_stop(F &&f) {
    try {
        return f();
    } catch (const token_commands::limit_reached &e) {
        throw Stop{exit_limit, "grammask: " + std::string(e.what()) + "\n"};
    } catch (const std::runtime_error &e) {
        throw Stop{exit_unusable, "grammask: " + std::string(e.what()) + "\n"};
    }
}

} // namespace cli
