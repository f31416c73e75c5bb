// A text in a heap block of exactly its size plus the terminating NUL, so that
// the sanitizer build catches any read past the end.
#pragma once

#include <cstring>
#include <memory>
#include <string>

struct exact_text {
    std::unique_ptr<char[]> bytes;
    size_t len;

    explicit exact_text(const std::string &s) : bytes(new char[s.size() + 1]), len(s.size()) {
        std::memcpy(bytes.get(), s.c_str(), s.size() + 1);
    }
    const char *begin() const { return bytes.get(); }
    const char *end() const { return bytes.get() + len; }
};
