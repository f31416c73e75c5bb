// Where the real vocabularies are: $GRAMMASK_VOCAB_DIR, else ~/.cache/grammask/vocab, as
// tools/fetch-vocabularies.sh leaves them. Tests and benchmarks that need one skip without it.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace vocab_files {

inline std::string dir() {
    if (const char *d = std::getenv("GRAMMASK_VOCAB_DIR"); d && *d) return d;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/grammask/vocab";
}

// The path of NAME in the cache, or "" when it is absent.
inline std::string path(const char *name) {
    std::string p = dir() + "/" + name;
    struct stat st;
    return stat(p.c_str(), &st) == 0 && st.st_size > 0 ? p : std::string();
}

constexpr const char *FETCH_HINT = "real vocabularies absent: run tools/fetch-vocabularies.sh";

} // namespace vocab_files

// In a GoogleTest body: skip unless the vocabulary file NAME is present; else bind its path.
#define NEED_VOCAB(var, name)                                                                      \
    const std::string var = vocab_files::path(name);                                               \
    if (var.empty()) GTEST_SKIP() << vocab_files::FETCH_HINT << " (" << name << ")"
