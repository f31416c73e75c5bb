// The corpus of real-world JSON Schemas that tools/fetch-schemas.sh leaves in
// $GRAMMASK_SCHEMA_DIR (default ~/.cache/grammask/schemas): its lists and a reader for their
// files. Tests and benchmarks that need it skip without it.
#pragma once

#include <string>
#include <vector>

namespace schema_corpus {

enum class list {
    large,      // large.txt: the schemas of 20 to 100 KiB
    all,        // all.txt: every schema found in the packages
    translates, // translates.txt: those the extended translator takes with its defaults
};

// The cache directory, whether or not it exists.
std::string dir();

// The full paths of the list's schemas in the list's order; empty when the list is absent.
std::vector<std::string> files(list which);

// The whole file; throws std::runtime_error when it cannot be read.
std::string read(const std::string &path);

constexpr const char *FETCH_HINT = "schema corpus absent: run tools/fetch-schemas.sh";

} // namespace schema_corpus
