// Where the real vocabularies are: $GRAMMASK_VOCAB_DIR, else ~/.cache/grammask/vocab, as
// tools/fetch-vocabularies.sh leaves them. Tests and benchmarks that need one skip without it.
#pragma once

#include "tokens/vocab.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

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

// A fetched vocabulary as its model uses it: the file, the model's size (0: the file's; a
// tiktoken rank file lists no special tokens) and its end-of-text ids.
struct fetched {
    const char *label, *file;
    uint32_t size;
    std::vector<uint32_t> eos;
};
inline const fetched LLAMA3{"llama3", "llama3.json", 0, {128001, 128009}};
inline const fetched O200K{"o200k", "o200k_base.tiktoken", 200019, {199999}};

// The vocabulary at path loaded as s says, or NULL with err filled.
inline gm_vocab *load(const std::string &path, const fetched &s, gm_error *err) {
    gm_vocab_options o;
    gm_vocab_options_init(&o);
    o.size = s.size;
    o.eos_ids = s.eos.data();
    o.n_eos = s.eos.size();
    return gm_vocab_load(path.c_str(), &o, err);
}

// For the benchmarks: s from the fetched files, or NULL when it is absent or (with a line on
// stderr) does not load.
inline gm_vocab *load_fetched(const fetched &s) {
    const std::string p = path(s.file);
    if (p.empty()) return nullptr;
    gm_error e{};
    gm_vocab *v = load(p, s, &e);
    if (!v) std::fprintf(stderr, "%s: %s\n", s.file, e.message);
    return v;
}

} // namespace vocab_files

// In a GoogleTest body: skip unless the vocabulary file NAME is present; else bind its path.
#define NEED_VOCAB(var, name)                                                                      \
    const std::string var = vocab_files::path(name);                                               \
    if (var.empty()) GTEST_SKIP() << vocab_files::FETCH_HINT << " (" << name << ")"
