// The tool's input: files and standard input read in chunks, and the places in them that
// diagnostics name (FILE:LINE:COLUMN).
#pragma once

#include "base/error.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace cli {

// How a path appears in messages; "-" is standard input.
std::string shown_name(const std::string &path);

// Where a byte stands in its file, both counted from 1, the column in bytes.
struct Position {
    uint64_t line = 1;
    uint64_t column = 1;

    void advance(uint8_t b) {
        if (b == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
};

// A named file or standard input ("-"), read in chunks so a document of any size streams
// through without being held whole. A file that cannot be opened or read ends the run.
class Source {
  public:
    explicit Source(const std::string &path);
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source();

    const std::string &shown() const { return shown_; }

    // The next chunk of bytes; empty once the input is exhausted.
    std::span<const uint8_t> next();

    std::string read_all();

  private:
    [[noreturn]] void fail(const char *what);

    std::string shown_;
    std::FILE *file_ = nullptr;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 16);
};

// A diagnostic line: NAME:LINE:COLUMN: message.
std::string located(const std::string &name, const Position &at, const std::string &message);
// The library's refusal as a diagnostic line: at the place its record names, or NAME: message
// when it names none.
std::string located(const std::string &name, const gm_error &err);

// The whole text of a grammar or schema file (kind names which), refused where it holds a NUL.
std::string read_source_text(const std::string &path, const char *kind);

} // namespace cli
