// Reading the tool's files and standard input (see source.h).
#include "tools/source.h"
#include "tools/stop.h"

#include <cerrno>
#include <cstring>

namespace cli {

// Reads named files or standard input in chunks and words the diagnostics about them. Source::next
// does the reading for read_all too, and failures leave as a Stop carrying the shown name, so
// callers check no error codes.
std::string shown_name(const std::string &path) {
    return path == "-" ? "<stdin>" : path;
}

Source::Source(const std::string &path) : shown_(shown_name(path)) {
    if (path == "-") {
        file_ = stdin;
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) fail("cannot open");
    }
}

Source::~Source() {
    // Standard input is not opened here, so it is left open.
    if (file_ && file_ != stdin) std::fclose(file_);
}

std::span<const uint8_t> Source::next() {
    const size_t n = std::fread(buf_.data(), 1, buf_.size(), file_);
    // A short read is still returned; just an empty one needs telling apart, as error or end of
    // input.
    if (n == 0 && std::ferror(file_)) fail("cannot read");
    return {buf_.data(), n};
}

std::string Source::read_all() {
    std::string text;
    for (auto chunk = next(); !chunk.empty(); chunk = next())
        text.append(reinterpret_cast<const char *>(chunk.data()), chunk.size());
    return text;
}

void Source::fail(const char *what) {
    // Taken first, before building the message can change errno.
    const std::string reason = std::strerror(errno);
    throw Stop{exit_unusable,
               "grammask: " + std::string(what) + " '" + shown_ + "': " + reason + "\n"};
}

std::string located(const std::string &name, const Position &at, const std::string &message) {
    return name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + message +
           "\n";
}

std::string located(const std::string &name, const gm_error &err) {
    // Lines count from 1, so 0 marks an error without a place.
    if (err.line == 0) return name + ": " + err.message + "\n";
    return located(name, Position{err.line, err.column}, err.message);
}

// Both library entry points take NUL-terminated text, so a NUL inside would silently cut the
// grammar or schema short; refuse it where it stands instead.
std::string read_source_text(const std::string &path, const char *kind) {
    Source src(path);
    std::string text = src.read_all();
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        Position at;
        // For "ab\nc" followed by a NUL, this walks four bytes and reports 2:2.
        for (size_t i = 0; i < nul; ++i) at.advance(uint8_t(text[i]));
        throw Stop{exit_unusable,
                   located(src.shown(), at, std::string(kind) + " text holds a NUL byte")};
    }
    return text;
}

} // namespace cli
