// How a run of the tool ends: its exit statuses, and the Stop a command throws to end the run
// with a message.
#pragma once

#include <string>

namespace cli {

constexpr int exit_accepted = 0;
constexpr int exit_refused = 1;
constexpr int exit_unusable = 2;
constexpr int exit_limit = 3;

// Thrown to end the run: main prints the text on standard error and exits with the status.
struct Stop {
    int status;
    std::string text;
};

[[noreturn]] inline void usage_error(const std::string &what) {
    throw Stop{exit_unusable, "grammask: " + what + "\nTry 'grammask --help'.\n"};
}

} // namespace cli
