// Reading the lists of the schema corpus (see schema_corpus.h).
#include "testing/schema_corpus.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace schema_corpus {

// Picks the corpus folder, which files joins with a list's name and with each line of that list;
// the resulting paths suit read. An environment variable set to an empty text counts as unset.
std::string dir() {
    if (const char *d = std::getenv("GRAMMASK_SCHEMA_DIR"); d && *d) return d;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/grammask/schemas";
}

std::vector<std::string> files(list which) {
    const char *name = which == list::large ? "large.txt"
                       : which == list::all ? "all.txt"
                                            : "translates.txt";
    const std::string base = dir();
    std::ifstream in(base + "/" + name);
    std::vector<std::string> out;
    // If the list could not be opened, the first getline fails and the result stays empty.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(base + "/" + line);
    return out;
}

std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A missing schema throws, unlike a missing list, so callers can tell it from an empty file.
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

} // namespace schema_corpus
