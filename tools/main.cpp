// grammask: the command-line front end. Translates schemas, checks documents byte by byte and
// shows what may come next, printing what the library itself never prints. Uses only the public
// headers: the engine by default, the fixed recogniser with --fixed. This file reads the line
// and hands it to the command's file (commands.h); a Stop from anywhere ends the run.
#include "engine/engine.h"
#include "tools/commands.h"
#include "tools/render.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

int run(int argc, char **argv) {
    using namespace cli;
    // Asking for help wins over any mistake elsewhere on the line.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            put(help_text);
            return exit_accepted;
        }
        if (std::string_view(argv[i]) == "--version") {
            put(std::string("grammask ") + gm_version() + "\n");
            return exit_accepted;
        }
    }
    const Options o = parse_args(argc, argv);
    switch (o.command) {
    case Command::schema: return run_schema(o);
    case Command::check: return run_check(o);
    case Command::next: return run_next(o);
    case Command::sample: return run_sample(o);
    case Command::masks: return run_masks(o);
    }
    return exit_unusable;
}

} // namespace

int main(int argc, char **argv) {
    int status;
    try {
        status = run(argc, argv);
    } catch (const cli::Stop &stop) {
        std::fwrite(stop.text.data(), 1, stop.text.size(), stderr);
        status = stop.status;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "grammask: cannot write standard output: %s\n", std::strerror(errno));
        return cli::exit_unusable;
    }
    return status;
}
