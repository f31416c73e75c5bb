// grammask: the command-line front end. Translates schemas, checks documents byte by byte and
// shows what may come next, printing what the library itself never prints. Uses only the public
// headers: the engine by default, the fixed recogniser with --fixed.
#include "engine/engine.h"
#include "grammar/grammar.h"
#include "schema/schema.h"
#include "schema/schema_ext.h"
#include "tools/sample.h"
#include "tokens/vocab.h"
#include "tools/token_commands.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int exit_accepted = 0;
constexpr int exit_refused = 1;
constexpr int exit_unusable = 2;
// Covers the limits of the engine and of the token views. The fixed recogniser ends with
// exit_refused when a limit is hit inside the text and with exit_unusable when it is hit before
// the first byte.
constexpr int exit_limit = 3;

// Thrown to end the run: main prints the text on standard error and exits with the status.
struct Stop {
    int status;
    // The complete message with its final newline; main writes it unchanged.
    std::string text;
};

// Being noreturn, it lets the option parsers call it in the middle of a branch and go on without a
// return of their own.
[[noreturn]] void usage_error(const std::string &what) {
    throw Stop{exit_unusable, "grammask: " + what + "\nTry 'grammask --help'.\n"};
}

// Kept in step by hand with parse_args, schema_option and tokenizer_option, and with the defaults
// in Options (count is 10). The fixed recogniser's 64 stacks and 64 frames are typed out here,
// while limits_text builds its numbers from the GR_MAX constants.
constexpr const char *help_text =
    "usage: grammask schema [SCHEMA-OPTIONS] [FILE|-]\n"
    "       grammask check (--grammar FILE | --schema FILE) [SCHEMA-OPTIONS] [--fixed] [-v] "
    "[DOC|-]\n"
    "       grammask next (--grammar FILE | --schema FILE) [SCHEMA-OPTIONS]\n"
    "                     [--fixed | --tokenizer FILE [TOKENIZER-OPTIONS]] [PREFIX|-]\n"
    "       grammask sample (--grammar FILE | --schema FILE) [SCHEMA-OPTIONS] [-n N] [--seed S]\n"
    "       grammask masks (--grammar FILE | --schema FILE) [SCHEMA-OPTIONS] --tokenizer FILE\n"
    "                      [TOKENIZER-OPTIONS] [DOC|-]\n"
    "       grammask --help | --version\n"
    "\n"
    "  schema  print the GBNF grammar translated from a JSON Schema\n"
    "  check   feed a document byte by byte; report where and why it is refused\n"
    "          (-v: print a summary line when it is accepted)\n"
    "  next    after a prefix, print the admissible bytes, whether the text may end\n"
    "          there and the forced continuation; with --tokenizer also how many\n"
    "          tokens are allowed, and a few of them\n"
    "  sample  print N random texts the grammar accepts, one per line (default 10;\n"
    "          with --ws=pretty each keeps its lines, and a blank line follows it)\n"
    "  masks   spell a document in the tokenizer's tokens and time a token mask at\n"
    "          every token position of a new matcher: compile time, time to the first\n"
    "          mask, average, p50, p99 and max per mask, memory of the index\n"
    "  --tokenizer  a tokenizer.json or tiktoken rank file, with the options\n"
    "    --eos=ID[,ID...]        the end-of-text ids (default: a tokenizer.json's own;\n"
    "                            a tiktoken file has none); an id that spells text\n"
    "                            is refused\n"
    "    --vocab-size=N          the model's vocabulary size, when larger than the\n"
    "                            file's (a tiktoken file lists no special tokens)\n"
    "  --fixed use the fixed-record recogniser instead of the engine (its limits:\n"
    "          64 stacks of 64 frames)\n"
    "\n"
    "Schema options (the extended translator; see docs/schema.md):\n"
    "  --strict                  the strict subset of schema_to_gbnf instead\n"
    "  --ws=none|bounded|pretty|any   whitespace between tokens (default bounded)\n"
    "  --ws-max=N                longest bounded whitespace run (default 24)\n"
    "  --indent=N                spaces per level of the pretty layout (default 2)\n"
    "  --exponent-digits=N       longest number exponent, 0 for none (default 3)\n"
    "  --integer-digits=N        longest integer part, 0 for no bound (default 0)\n"
    "  --draft=4|6|7|2019-09|2020-12|openapi-3.0   the dialect of a schema without\n"
    "                            $schema (default 2020-12)\n"
    "  --allow-additional        admit undeclared members where additionalProperties\n"
    "                            is absent\n"
    "  --strict-formats          refuse a format the translator does not know\n"
    "                            (default: an annotation)\n"
    "  --strict-keywords         refuse a keyword the dialect does not define\n"
    "                            (default: an annotation)\n"
    "  --ignore-unique-items     ignore uniqueItems (repeated items then pass)\n"
    "  --approximate             widen what cannot be kept exactly to a superset, with\n"
    "                            a warning on standard error for each widening\n"
    "\n"
    "A missing file name or '-' reads standard input.\n"
    "Diagnostics are FILE:LINE:COLUMN: message, the column counted in bytes.\n"
    "Exit status: 0 accepted; 1 document refused, or schema refused by 'schema'\n"
    "(with --fixed also a recogniser limit reached); 2 usage error, unreadable file,\n"
    "or a grammar or schema that does not compile; 3 an engine limit reached (nesting\n"
    "depth, parse stacks, work per byte or cache size), named in the message.\n";

// ---- Rendering bytes -----------------------------------------------------------------------

bool in_set(const uint8_t set[32], int b) {
    // Bit b & 7, counted from the lowest, of byte b >> 3. For 'a', 97 = 12 * 8 + 1, so it is bit 1
    // of set[12]. b must lie in 0 to 255, or the index leaves the 32 bytes.
    return (set[b >> 3] >> (b & 7)) & 1;
}

// The prefixes passed here, "0x" and "\x", are two characters long, so with two hex digits and the
// NUL the result takes 5 of the 8 bytes. A longer prefix would be cut by snprintf, not overflow.
std::string hex_escape(const char *prefix, uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%s%02x", prefix, b);
    return buf;
}

// A single byte in a diagnostic: quoted when printable, 0xNN otherwise.
std::string show_byte(uint8_t b) {
    // Space counts as printable and shows as ' ' in quotes; 0x7f and every byte from 0x80 up come
    // out in hex, so a UTF-8 character is reported by the single byte that went wrong.
    if (b >= 0x20 && b < 0x7f) return std::string{'\'', char(b), '\''};
    return hex_escape("0x", b);
}

// One member of a class, escaped so the class reads back as the same set.
std::string class_member(uint8_t b) {
    // Inside brackets ']' would close the class, '^' in front would negate it and '-' would form a
    // range, so these get a backslash. The double quote needs none here, unlike in render_literal.
    switch (b) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\\':
    case ']':
    case '^':
    case '-': return std::string{'\\', char(b)};
    }
    if (b >= 0x20 && b < 0x7f) return std::string(1, char(b));
    return hex_escape("\\x", b);
}

// A byte set in class notation, runs of three or more as ranges. A set of more than half the
// bytes is written as the complement of the rest, which is the shorter and more telling text
// (inside a JSON string it gives [^\x00-\x1f]).
std::string render_class(const uint8_t set[32]) {
    int count = 0;
    for (int i = 0; i < 32; ++i) count += std::popcount(unsigned(set[i]));
    // With negate set, the loop below writes the bytes that are not in the set. A set of exactly
    // 128 bytes is still written plainly. The full set gives "[^]" and the empty set "[]";
    // expectation words the empty case itself.
    const bool negate = count > 128;
    std::string out = negate ? "[^" : "[";
    for (int b = 0; b < 256;) {
        if (in_set(set, b) == negate) {
            ++b;
            continue;
        }
        // Extends the run while the next byte belongs to the same side. The test against 255 comes
        // first, because in_set(set, 256) would read past the 32 bytes.
        int last = b;
        while (last < 255 && in_set(set, last + 1) != negate) ++last;
        out += class_member(uint8_t(b));
        // A range pays only from three bytes on: a to c has last - b == 2 and prints "a-c", a and
        // b have last - b == 1 and print "ab", and a lone a skips both lines.
        if (last - b >= 2) out += '-';
        if (last > b) out += class_member(uint8_t(last));
        b = last + 1;
    }
    return out + "]";
}

// A byte string as a double-quoted literal of the grammar notation.
std::string render_literal(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        // char may be signed, so the byte is made unsigned before the range test and the hex. The
        // two bytes of a UTF-8 é come out as \xc3\xa9, never with sign-extended digits.
        const uint8_t b = uint8_t(c);
        switch (b) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += (b >= 0x20 && b < 0x7f) ? std::string(1, c) : hex_escape("\\x", b);
        }
    }
    return out + "\"";
}

// ---- Input ---------------------------------------------------------------------------------

// How a path appears in messages; "-" is standard input.
std::string shown_name(const std::string &path) {
    return path == "-" ? "<stdin>" : path;
}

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
// through without being held whole.
class Source {
  public:
    // shown_ is set before the body runs, because fail names the input by it. If opening fails,
    // the constructor throws with file_ still null, so there is nothing to close.
    explicit Source(const std::string &path) : shown_(shown_name(path)) {
        if (path == "-") {
            file_ = stdin;
        } else {
            // Binary mode, so that no platform translates line ends: byte counts, columns and
            // offsets must match the file as it is stored.
            file_ = std::fopen(path.c_str(), "rb");
            if (!file_) fail("cannot open");
        }
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source() {
        // stdin belongs to the C library and stays open; only a file opened here is closed.
        if (file_ && file_ != stdin) std::fclose(file_);
    }

    const std::string &shown() const { return shown_; }

    // The next chunk of bytes; empty once the input is exhausted.
    std::span<const uint8_t> next() {
        // The span points into buf_, so each call overwrites the chunk returned before. Use up or
        // copy a chunk before asking for the next.
        const size_t n = std::fread(buf_.data(), 1, buf_.size(), file_);
        // fread returns 0 both at the end of the input and on an error. Without this test a failed
        // read would look like the end, and a document cut short could be accepted. Bytes that
        // arrived before an error are still handed out.
        if (n == 0 && std::ferror(file_)) fail("cannot read");
        return {buf_.data(), n};
    }

    // For callers that need the text in one piece, such as the translators and compilers. It goes
    // on from wherever next() has got to, so call it on a fresh Source to get the whole input.
    std::string read_all() {
        std::string text;
        for (auto chunk = next(); !chunk.empty(); chunk = next())
            text.append(reinterpret_cast<const char *>(chunk.data()), chunk.size());
        return text;
    }

  private:
    [[noreturn]] void fail(const char *what) {
        // Taken first, since building the message allocates and could change errno. For the same
        // reason fail must follow the failed call directly.
        const std::string reason = std::strerror(errno);
        throw Stop{exit_unusable,
                   "grammask: " + std::string(what) + " '" + shown_ + "': " + reason + "\n"};
    }

    std::string shown_;
    std::FILE *file_ = nullptr;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 16);
};

// Gives the form the help text promises, FILE:LINE:COLUMN: message, for example "doc.json:2:4:
// unexpected 'x'" and a newline. The newline is added here, so message should not end with one.
std::string located(const std::string &name, const Position &at, const std::string &message) {
    return name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + message +
           "\n";
}

// Both library entry points take NUL-terminated text, so a NUL inside would silently cut the
// grammar or schema short; refuse it where it stands instead.
std::string read_source_text(const std::string &path, const char *kind) {
    Source src(path);
    std::string text = src.read_all();
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        Position at;
        for (size_t i = 0; i < nul; ++i) at.advance(uint8_t(text[i]));
        throw Stop{exit_unusable,
                   located(src.shown(), at, std::string(kind) + " text holds a NUL byte")};
    }
    return text;
}

// ---- Compiling -----------------------------------------------------------------------------

struct GrammarRelease {
    // gr_free releases what the grammar holds and delete the record itself, which compile makes
    // with new. It also runs for a grammar whose parse failed.
    void operator()(gr_grammar *g) const {
        gr_free(g);
        delete g;
    }
};
using Grammar = std::unique_ptr<gr_grammar, GrammarRelease>;

struct TextRelease {
    // The text comes from schema_to_gbnf or strdup_or_stop and is released with free(), so it must
    // never be memory from new.
    void operator()(char *p) const { std::free(p); }
};
using Translated = std::unique_ptr<char, TextRelease>;

struct ResultRelease {
    void operator()(sx_result *r) const { sx_result_free(r); }
};

// A copy of text the caller releases with free().
char *strdup_or_stop(const char *s) {
    const size_t n = std::strlen(s) + 1;
    // malloc, because the pointer ends up in a Translated, whose deleter calls free().
    char *p = static_cast<char *>(std::malloc(n));
    if (p == nullptr) throw Stop{exit_unusable, "grammask: out of memory\n"};
    std::memcpy(p, s, n);
    return p;
}

// How a schema is translated: the strict subset, or the extended translator
// with its options.
struct SchemaMode {
    bool strict = false;
    sx_options ext;
    // Fills ext with the library's defaults before any option is applied, so parse_args only has
    // to write the fields the user names.
    SchemaMode() { sx_options_init(&ext); }
};

// The schema's GBNF, or the translator's message as a Stop with the given status. The extended
// translator's refusals stand at the schema's line and column.
Translated translate(const std::string &path, int refusal_status, const SchemaMode &mode) {
    // Strict mode ignores mode.ext altogether: schema options given next to --strict are parsed
    // and checked but have no effect. The text goes through read_source_text because
    // schema_to_gbnf takes a C string.
    if (mode.strict) {
        const std::string schema = read_source_text(path, "schema");
        char err[GR_ERR_MAX] = "";
        Translated gbnf(schema_to_gbnf(schema.c_str(), err, sizeof err));
        if (!gbnf) throw Stop{refusal_status, shown_name(path) + ": " + err + "\n"};
        return gbnf;
    }
    Source src(path);
    const std::string schema = src.read_all();
    std::unique_ptr<sx_result, ResultRelease> r(
        sx_translate(schema.data(), schema.size(), &mode.ext));
    // No result at all means memory ran out. A schema that was refused does give a result, with a
    // null GBNF and an error in it, and is handled below.
    if (!r) throw Stop{exit_unusable, src.shown() + ": out of memory\n"};
    // each widening on a line of its own, before the grammar is used
    for (size_t i = 0; i < sx_result_approximation_count(r.get()); ++i) {
        const sx_approximation *a = sx_result_approximation(r.get(), i);
        std::fprintf(stderr, "%s: warning: approximated: %s at %s admits %s\n", src.shown().c_str(),
                     a->keyword, a->pointer, a->what);
    }
    if (sx_result_gbnf(r.get()) == nullptr) {
        const sx_error &err = *sx_result_error(r.get());
        Position at;
        for (size_t i = 0; i < err.offset && i < schema.size(); ++i) at.advance(uint8_t(schema[i]));
        throw Stop{refusal_status, located(src.shown(), at, err.message)};
    }
    // r releases its GBNF when this function returns, so the text has to be copied out first.
    return Translated(strdup_or_stop(sx_result_gbnf(r.get())));
}

Grammar compile(const std::string &path, bool from_schema, const SchemaMode &mode) {
    const std::string shown = shown_name(path);
    // Owned from the start, so each Stop thrown below releases the grammar. The messages copy
    // g->err while they are built, before unwinding frees it.
    Grammar g(new gr_grammar);
    if (from_schema) {
        // Passes exit_unusable even for a refused schema: here the schema is only the means to
        // judge another text, whereas run_schema passes exit_refused because the schema is its
        // input.
        const Translated gbnf = translate(path, exit_unusable, mode);
        if (gr_parse(g.get(), gbnf.get()) != 0)
            throw Stop{exit_unusable,
                       shown + ": translated grammar does not compile: " + g->err + "\n"};
    } else if (gr_parse(g.get(), read_source_text(path, "grammar").c_str()) != 0) {
        throw Stop{exit_unusable, shown + ": " + g->err + "\n"};
    }
    return g;
}

// ---- Recognising ---------------------------------------------------------------------------

std::string limits_text() {
    // Built from the recogniser's own constants, so the message follows when one of them changes.
    return "(" + std::to_string(GR_MAX_STACKS) + " stacks, " + std::to_string(GR_MAX_FRAMES) +
           " frames, " + std::to_string(GR_MAX_EXPAND) + " nested expansions)";
}

std::unique_ptr<gr_state> start(const gr_grammar &g, const std::string &grammar_shown) {
    auto s = std::make_unique<gr_state>();
    gr_state_init(s.get(), &g);
    // A grammar can use up the stacks or frames while it is expanded for the first byte. No text
    // has been read by then, so the failure is put down to the grammar and ends with
    // exit_unusable.
    if (!s->live)
        throw Stop{exit_unusable, grammar_shown +
                                      ": recogniser limits reached before the first byte " +
                                      limits_text() + "\n"};
    return s;
}

struct Admissible {
    // One bit per byte value, read with in_set; count is the number of bits set. can_end is kept
    // apart because the end of the text is not a byte: a count of 0 with can_end set means the
    // text is complete and nothing may follow.
    uint8_t mask[32];
    int count;
    int can_end;
};

Admissible admissible(const gr_state &s) {
    Admissible a;
    a.count = gr_admissible(&s, a.mask, &a.can_end);
    return a;
}

// What could have stood where the text went wrong.
std::string expectation(const Admissible &a) {
    // Stays empty only when no byte is admissible. With just 'a' possible the text is "'a'", with
    // a, b and c it is "one of [a-c]", and " or end of input" is added when the text could also
    // stop there.
    std::string bytes;
    if (a.count == 1) {
        for (int b = 0; b < 256; ++b)
            if (in_set(a.mask, b)) bytes = show_byte(uint8_t(b));
    } else if (a.count > 1) {
        bytes = "one of " + render_class(a.mask);
    }
    if (bytes.empty()) return a.can_end ? "end of input" : "nothing (no byte can follow)";
    return a.can_end ? bytes + " or end of input" : bytes;
}

struct Fed {
    Position end; // where the next byte would stand
    uint64_t bytes = 0;
};

// Feeds every byte of the text; a refused byte or a state that dies ends the run with a
// diagnostic at that byte.
Fed feed(gr_state &s, Source &text) {
    Fed fed;
    // A reference, so that advancing it updates the result: after the last byte fed.end is one
    // past the text, where run_check places an unexpected end.
    Position &at = fed.end;
    for (auto chunk = text.next(); !chunk.empty(); chunk = text.next()) {
        for (const uint8_t b : chunk) {
            // 1 goes on, 0 means the grammar refuses the byte, and a negative value means a limit
            // was hit. The last two are told apart because a limit says nothing about whether the
            // text is right.
            const int r = gr_accept(&s, b);
            if (r == 0)
                throw Stop{exit_refused, located(text.shown(), at,
                                                 "unexpected " + show_byte(b) + ", expected " +
                                                     expectation(admissible(s)))};
            if (r < 0)
                throw Stop{exit_refused,
                           located(text.shown(), at,
                                   "recogniser limits reached at " + show_byte(b) + " " +
                                       limits_text() +
                                       "; long strings, runs of whitespace and long arrays "
                                       "reach them after about sixty repetitions")};
            // Moved only after the byte is accepted, so the messages above name the place of the
            // refused byte itself.
            at.advance(b);
            ++fed.bytes;
        }
    }
    return fed;
}

// The whole forced continuation. gr_forced answers at most one buffer at a time, so a run that
// fills the buffer is stepped past on a copy and asked again.
std::string forced_run(const gr_state &s) {
    // A copy on the heap, so that probing ahead leaves the caller's state where it was.
    auto probe = std::make_unique<gr_state>(s);
    std::string run;
    char buf[256];
    for (;;) {
        const int n = gr_forced(probe.get(), buf, int(sizeof buf));
        run.append(buf, size_t(n));
        // A part-filled buffer means the run has ended. A run of 300 bytes gives 256, then 44 and
        // returns; one of exactly 256 takes a second round that adds nothing.
        if (n < int(sizeof buf)) return run;
        for (const char c : std::string_view(buf, size_t(n))) gr_accept(probe.get(), uint8_t(c));
    }
}

// ---- The engine ----------------------------------------------------------------------------

struct ProgramRelease {
    void operator()(gm_program *p) const { gm_program_free(p); }
};
using Program = std::unique_ptr<gm_program, ProgramRelease>;
struct MatcherRelease {
    void operator()(gm_matcher *m) const { gm_matcher_free(m); }
};
using Matcher = std::unique_ptr<gm_matcher, MatcherRelease>;

// The grammar compiled by the engine; its errors are placed in the grammar file, or (for a
// translated schema) reported against the schema as a whole.
Program compile_engine(const std::string &path, bool from_schema, const SchemaMode &mode) {
    const std::string shown = shown_name(path);
    gm_error err;
    if (from_schema) {
        const Translated gbnf = translate(path, exit_unusable, mode);
        Program p(gm_compile(gbnf.get(), std::strlen(gbnf.get()), nullptr, &err));
        if (!p)
            throw Stop{exit_unusable,
                       shown + ": translated grammar does not compile: " + err.message + "\n"};
        return p;
    }
    Source src(path);
    // gm_compile takes a length, so a NUL in the text needs no check beforehand, unlike the text
    // that compile passes to gr_parse.
    const std::string text = src.read_all();
    Program p(gm_compile(text.data(), text.size(), nullptr, &err));
    if (!p) {
        Position at;
        // The same walk as in translate: the offset in the grammar text becomes a line and column.
        // A translated schema skips this, since its offsets would count bytes of the generated
        // GBNF.
        for (size_t i = 0; i < err.offset && i < text.size(); ++i) at.advance(uint8_t(text[i]));
        throw Stop{exit_unusable, located(shown, at, err.message)};
    }
    return p;
}

// A limit in words: which one, and its value with the default options.
std::string limit_text(int status) {
    gm_matcher_options o;
    // The defaults are the values in force, because start_engine passes no options of its own. If
    // it ever does, the same options have to be used here, or the messages will name the wrong
    // value.
    gm_matcher_options_init(&o);
    std::string value;
    switch (status) {
    case GM_DEAD_DEPTH: value = std::to_string(o.max_depth) + " frames"; break;
    case GM_DEAD_STACKS: value = std::to_string(o.max_stacks) + " stacks"; break;
    case GM_DEAD_WORK: value = std::to_string(o.work_bound) + " steps"; break;
    // Statuses not named above are shown with the cache size; the shift by 20 turns bytes into
    // whole MiB, rounding down.
    default: value = std::to_string(o.cache_bytes >> 20) + " MiB"; break;
    }
    return std::string(gm_status_text(status)) + " (" + value + ")";
}

Matcher start_engine(const gm_program *p, const std::string &grammar_shown) {
    gm_error err;
    Matcher m(gm_matcher_new(p, nullptr, &err));
    if (!m) throw Stop{exit_unusable, "grammask: " + std::string(err.message) + "\n"};
    // The matcher exists but met a limit while preparing for the first byte. That ends with
    // exit_limit, while a matcher that could not be made at all ends with exit_unusable.
    if (gm_status(m.get()) != GM_LIVE)
        throw Stop{exit_limit, grammar_shown + ": " + limit_text(gm_status(m.get())) +
                                   " reached before the first byte\n"};
    return m;
}

Admissible admissible(const gm_matcher *m) {
    Admissible a;
    a.count = gm_admissible(m, a.mask, &a.can_end);
    return a;
}

Fed feed(gm_matcher *m, Source &text, std::string *keep = nullptr) {
    Fed fed;
    Position &at = fed.end;
    for (auto chunk = text.next(); !chunk.empty(); chunk = text.next()) {
        // The whole chunk is kept before its bytes are checked. If one of them is refused, the
        // Stop unwinds past the caller, so the string is used only when all of it was accepted.
        if (keep) keep->append(reinterpret_cast<const char *>(chunk.data()), chunk.size());
        for (const uint8_t b : chunk) {
            const int r = gm_accept(m, b);
            if (r == 0)
                throw Stop{exit_refused, located(text.shown(), at,
                                                 "unexpected " + show_byte(b) + ", expected " +
                                                     expectation(admissible(m)))};
            // Same order of cases as in the fixed feed, but a limit ends with exit_limit here, and
            // the matcher's status tells which limit it was.
            if (r < 0)
                throw Stop{exit_limit,
                           located(text.shown(), at,
                                   limit_text(gm_status(m)) + " reached at " + show_byte(b))};
            at.advance(b);
            ++fed.bytes;
        }
    }
    return fed;
}

// Bytes of a forced run that `next` shows. Without the fixed recogniser's frame limit a forced
// run can go on for ever (x ::= "a" x), so it is cut here.
constexpr size_t forced_max = size_t{1} << 20;

// The whole forced continuation, a buffer at a time, stepping a fork past each full buffer; at
// most forced_max bytes, and *cut tells whether it went on.
std::string forced_run(gm_matcher *m, bool *cut) {
    // The fork takes the steps, so m stays at the end of the prefix and can still be asked about
    // it afterwards.
    Matcher probe(gm_matcher_fork(m));
    if (!probe) throw Stop{exit_unusable, "grammask: out of memory\n"};
    std::string run;
    char buf[256];
    *cut = false;
    for (;;) {
        const size_t n = gm_forced(probe.get(), buf, sizeof buf);
        run.append(buf, n);
        // A run the cache cannot hold kills the probe rather than end short.
        if (gm_status(probe.get()) != GM_LIVE)
            throw Stop{exit_limit, "grammask: the forced run reaches the " +
                                       limit_text(gm_status(probe.get())) + "\n"};
        if (n < sizeof buf) return run;
        // Each round that gets here added a full 256 bytes, so this holds after 4096 rounds, at
        // exactly 1048576 bytes. Without it a grammar such as x ::= "a" x would never leave the
        // loop.
        if (run.size() >= forced_max) {
            *cut = true;
            return run;
        }
        // These bytes were just reported as forced, so the grammar admits them; a short count can
        // only come from a limit, and the status names it.
        if (gm_accept_bytes(probe.get(), buf, n) != n)
            throw Stop{exit_limit, "grammask: the forced run reaches the " +
                                       limit_text(gm_status(probe.get())) + "\n"};
    }
}

// ---- Commands ------------------------------------------------------------------------------

enum class Command { schema, check, next, sample, masks };

struct Options {
    // Has no default: parse_args sets it from the first argument or throws before anything reads
    // it.
    Command command;
    // Path of the grammar, or of the schema when from_schema is set. Empty means not given yet,
    // which parse_args uses to refuse a second one.
    std::string grammar;
    bool from_schema = false;
    bool verbose = false;
    bool fixed = false;
    // An empty path means no tokenizer was asked for.
    token_commands::Tokenizer tokenizer;
    std::string input = "-";
    SchemaMode mode;
    uint64_t count = 10; // sample
    uint64_t seed = 1;   // sample
};

// A whole non-negative decimal number, or a usage error naming the option.
uint64_t number_value(std::string_view name, std::string_view value) {
    uint64_t v = 0;
    // At most 18 digits keep the value below 10^18, so v * 10 cannot overflow and the result also
    // fits a signed 64-bit integer. Leading zeros count as digits. A sign, a space or an empty
    // value is refused.
    if (value.empty() || value.size() > 18)
        usage_error("option '" + std::string(name) + "' needs a number");
    for (const char c : value) {
        if (c < '0' || c > '9') usage_error("option '" + std::string(name) + "' needs a number");
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

// The schema options; false when name is none of them.
bool schema_option(SchemaMode &m, std::string_view name, std::string_view value, bool has_value) {
    // has_value tells whether the argument held an '='. Schema options take their value only that
    // way: "--ws-max 24" is an error, while "--ws=" passes this test and is refused by the
    // comparison of values.
    auto need = [&] {
        if (!has_value) usage_error("option '" + std::string(name) + "' needs a value");
    };
    // Catches a value on a plain switch: "--strict=no" would otherwise turn the option on.
    auto flag = [&] {
        if (has_value) usage_error("option '" + std::string(name) + "' takes no value");
    };
    if (name == "--strict") {
        flag();
        m.strict = true;
    } else if (name == "--ws") {
        need();
        if (value == "none")
            m.ext.whitespace = SX_WS_NONE;
        else if (value == "bounded")
            m.ext.whitespace = SX_WS_BOUNDED;
        else if (value == "any")
            m.ext.whitespace = SX_WS_ANY;
        else if (value == "pretty")
            m.ext.whitespace = SX_WS_PRETTY;
        else
            usage_error("option '--ws' takes none, bounded, pretty or any");
    } else if (name == "--ws-max") {
        need();
        const uint64_t v = number_value(name, value);
        // 0 is refused here because leaving whitespace out altogether has its own spelling,
        // --ws=none.
        if (v == 0 || v > 4096) usage_error("option '--ws-max' takes 1 to 4096");
        m.ext.ws_max = unsigned(v);
    } else if (name == "--indent") {
        need();
        const uint64_t v = number_value(name, value);
        if (v == 0 || v > 16) usage_error("option '--indent' takes 1 to 16");
        m.ext.indent = unsigned(v);
    } else if (name == "--exponent-digits" || name == "--integer-digits") {
        need();
        const uint64_t v = number_value(name, value);
        // Unlike the two options above, 0 is a valid value: by the help text it means no exponent
        // for the one and no bound for the other.
        if (v > 4096) usage_error("option '" + std::string(name) + "' takes 0 to 4096");
        (name == "--exponent-digits" ? m.ext.exponent_digits : m.ext.integer_digits) = unsigned(v);
    } else if (name == "--draft") {
        need();
        if (value == "4")
            m.ext.draft = SX_DRAFT_4;
        else if (value == "6")
            m.ext.draft = SX_DRAFT_6;
        else if (value == "7")
            m.ext.draft = SX_DRAFT_7;
        else if (value == "2019-09")
            m.ext.draft = SX_DRAFT_2019_09;
        else if (value == "2020-12")
            m.ext.draft = SX_DRAFT_2020_12;
        else if (value == "openapi-3.0")
            m.ext.draft = SX_DRAFT_OPENAPI_3_0;
        else
            usage_error("option '--draft' takes 4, 6, 7, 2019-09, 2020-12 or openapi-3.0");
    } else if (name == "--allow-additional") {
        flag();
        m.ext.allow_additional = 1;
    } else if (name == "--strict-formats") {
        flag();
        m.ext.strict_formats = 1;
    } else if (name == "--strict-keywords") {
        flag();
        m.ext.strict_keywords = 1;
    } else if (name == "--approximate") {
        flag();
        m.ext.approximate = 1;
    } else if (name == "--ignore-unique-items") {
        flag();
        m.ext.ignore_unique_items = 1;
    } else {
        // Not an error yet: the caller reports the unknown option, since it holds the argument as
        // the user wrote it.
        return false;
    }
    return true;
}

// The tokenizer options, --eos=ID[,ID...] and --vocab-size=N; the library checks the ids
// against the vocabulary.
void tokenizer_option(token_commands::Tokenizer &t, std::string_view name, std::string_view value) {
    if (name == "--vocab-size") {
        const uint64_t v = number_value(name, value);
        // 0 is refused because in the tokenizer record it stands for no size given, so it could
        // not be told from a missing option.
        if (v == 0 || v > GM_VOCAB_MAX_TOKENS)
            usage_error("option '--vocab-size' takes 1 to " + std::to_string(GM_VOCAB_MAX_TOKENS));
        t.size = uint32_t(v);
        return;
    }
    // A later --eos replaces the list of an earlier one instead of adding to it.
    t.eos.clear();
    for (size_t start = 0;;) {
        const size_t comma = value.find(',', start);
        // After the last comma find gives npos, and substr cuts the huge length down to the rest
        // of the text. For "7,9" the rounds read 7 and then 9. An empty piece, as in "7," or
        // "7,,9", is refused by number_value.
        const uint64_t id = number_value(name, value.substr(start, comma - start));
        // An id has to be below the largest possible size, so GM_VOCAB_MAX_TOKENS itself is
        // allowed as a size but not as an id.
        if (id >= GM_VOCAB_MAX_TOKENS)
            usage_error("option '--eos' takes ids below " + std::to_string(GM_VOCAB_MAX_TOKENS));
        // Tested before the push, so 16 ids pass and the 17th is refused.
        if (t.eos.size() == GM_VOCAB_MAX_EOS)
            usage_error("option '--eos' takes at most " + std::to_string(GM_VOCAB_MAX_EOS) +
                        " ids");
        t.eos.push_back(uint32_t(id));
        if (comma == value.npos) return;
        start = comma + 1;
    }
}

// For `sample FILE`, which takes its grammar from an option: the option FILE was meant for. A
// file whose first non-blank byte opens a JSON object (or that is named *.json) is taken for a
// JSON Schema; any other file that opens, for a grammar.
std::string source_hint(std::string_view arg) {
    std::FILE *f = std::fopen(std::string(arg).c_str(), "rb");
    // An argument that cannot be opened gets no hint, and the usage error stands alone.
    if (!f) return "";
    int c;
    // Reads at least one character and stops at the first that is not blank. An empty or blank
    // file ends with EOF, which is not '{', so only a .json name makes it a schema.
    do c = std::fgetc(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    std::fclose(f);
    const bool schema = c == '{' || arg.ends_with(".json");
    return std::string("; to sample from it, give ") + (schema ? "--schema " : "--grammar ") +
           std::string(arg);
}

Options parse_args(int argc, char **argv) {
    if (argc < 2) usage_error("missing command");
    Options o;
    const std::string_view cmd = argv[1];
    if (cmd == "schema")
        o.command = Command::schema;
    else if (cmd == "check")
        o.command = Command::check;
    else if (cmd == "next")
        o.command = Command::next;
    else if (cmd == "sample")
        o.command = Command::sample;
    else if (cmd == "masks")
        o.command = Command::masks;
    else
        usage_error("unknown command '" + std::string(cmd) + "'");

    // Kept apart from o.input, whose default "-" cannot be told from a "-" the user typed.
    bool have_input = false;
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takes_source = o.command != Command::schema;
        // A lone "-" is an operand meaning standard input, hence the size test. After "--" each
        // argument is an operand, even one that starts with a dash.
        if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::string_view name = arg, value;
            bool inline_value = false;
            // Only long options are split, and at the first '=': "--tokenizer=a=b.json" gives the
            // path a=b.json. "-n=5" stays whole and ends as an unknown option, so -n takes its
            // value from the next argument.
            if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inline_value = true;
            }
            if (name == "--") {
                options_done = true;
            } else if ((o.command == Command::next || o.command == Command::masks) &&
                       name == "--tokenizer") {
                if (!inline_value) {
                    // The increment takes the next argument as the value, so the loop does not see
                    // it again. Reaching argc means the line ended after the option. The options
                    // below that take a separate value work the same way.
                    if (++i == argc) usage_error("option '--tokenizer' needs a file");
                    value = argv[i];
                }
                if (value.empty()) usage_error("option '--tokenizer' needs a file");
                o.tokenizer.path = value;
            } else if ((o.command == Command::next || o.command == Command::masks) &&
                       (name == "--eos" || name == "--vocab-size")) {
                if (!inline_value) {
                    if (++i == argc)
                        usage_error("option '" + std::string(name) + "' needs a number");
                    value = argv[i];
                }
                tokenizer_option(o.tokenizer, name, value);
            } else if (takes_source && (name == "--grammar" || name == "--schema")) {
                // One test covers both options and repeats, because either of them fills o.grammar
                // and an empty value is refused further down.
                if (!o.grammar.empty()) usage_error("give one of --grammar and --schema, once");
                if (!inline_value) {
                    if (++i == argc) usage_error("option '" + std::string(name) + "' needs a file");
                    value = argv[i];
                }
                if (value.empty()) usage_error("option '" + std::string(name) + "' needs a file");
                o.grammar = value;
                o.from_schema = name == "--schema";
            } else if (o.command == Command::check && arg == "-v") {
                o.verbose = true;
            } else if (takes_source && o.command != Command::sample &&
                       o.command != Command::masks && arg == "--fixed") {
                // Available to check and next only. For sample and masks the argument falls
                // through to the unknown option error, as both work on the engine's program.
                o.fixed = true;
            } else if (o.command == Command::sample && (name == "-n" || name == "--seed")) {
                if (!inline_value) {
                    if (++i == argc)
                        usage_error("option '" + std::string(name) + "' needs a number");
                    value = argv[i];
                }
                if (name == "-n")
                    o.count = number_value(name, value);
                else
                    o.seed = number_value(name, value);
            } else if (schema_option(o.mode, name, value, inline_value)) {
            } else {
                // Reached when the option is unknown or belongs to another command, as with -v
                // given to next: each branch above tests the command along with the name.
                usage_error("unknown option '" + std::string(arg) + "'");
            }
            continue;
        }
        // sample reads no text, so an operand is most likely its grammar file given without the
        // option; the hint names the option to use.
        if (o.command == Command::sample)
            usage_error("unexpected argument '" + std::string(arg) + "'" + source_hint(arg));
        if (have_input) usage_error("unexpected argument '" + std::string(arg) + "'");
        o.input = arg;
        have_input = true;
    }
    if (o.command != Command::schema) {
        if (o.grammar.empty()) usage_error("give --grammar FILE or --schema FILE");
        // o.input is "-" also when no text was named, so "check --grammar -" needs a document
        // file. Standard input can be read only once.
        if (o.grammar == "-" && o.input == "-")
            usage_error("standard input cannot hold both the grammar and the text");
    }
    if (o.command == Command::masks && o.tokenizer.path.empty())
        usage_error("give --tokenizer FILE");
    // The token views work on the compiled engine program, which a fixed Walk does not make.
    // Walk::feed and run_next rely on the two never being combined.
    if (o.fixed && !o.tokenizer.path.empty())
        usage_error("--tokenizer works with the engine, not --fixed");
    // Refused rather than ignored, so that a forgotten --tokenizer does not go unnoticed.
    if (o.tokenizer.path.empty() && (!o.tokenizer.eos.empty() || o.tokenizer.size))
        usage_error("--eos and --vocab-size go with --tokenizer FILE");
    return o;
}

void put(const std::string &text) {
    // The result is not checked here: a failed write leaves its mark on stdout, which main tests
    // once at the end.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int run_schema(const Options &o) {
    // A schema that is refused is this command's negative answer, so it ends with exit_refused;
    // the other commands treat it as an unusable file.
    const Translated gbnf = translate(o.input, exit_refused, o.mode);
    put(gbnf.get());
    return exit_accepted;
}

// The recogniser the options choose, compiled and started before any input is opened.
struct Walk {
    // Either g and s or p and m are filled, never both pairs, and a non-null s tells the methods
    // below which to use. Members are destroyed in reverse order, so each state or matcher goes
    // before the grammar or program it was started from.
    Grammar g;
    std::unique_ptr<gr_state> s;
    Program p;
    Matcher m;

    // Throws a Stop if compiling or starting fails, so a Walk that exists is ready for its first
    // byte.
    explicit Walk(const Options &o) {
        if (o.fixed) {
            g = compile(o.grammar, o.from_schema, o.mode);
            s = start(*g, shown_name(o.grammar));
        } else {
            p = compile_engine(o.grammar, o.from_schema, o.mode);
            m = start_engine(p.get(), shown_name(o.grammar));
        }
    }
    Fed feed(Source &text, std::string *keep = nullptr) {
        // The fixed recogniser drops keep. That loses nothing, because next passes a string only
        // with --tokenizer, which parse_args refuses together with --fixed, and masks does not
        // take --fixed. The leading :: is needed since the member function hides the free ones.
        return s ? ::feed(*s, text) : ::feed(m.get(), text, keep);
    }
    Admissible admissible() const { return s ? ::admissible(*s) : ::admissible(m.get()); }
    std::string forced(bool *cut) {
        *cut = false;
        // Only the engine's run can be cut, so for the fixed recogniser the flag stays false.
        return s ? forced_run(*s) : forced_run(m.get(), cut);
    }
};

int run_check(const Options &o) {
    // Built before the document is opened, so a grammar error is reported first and no input is
    // consumed for it.
    Walk walk(o);
    Source doc(o.input);
    const Fed fed = walk.feed(doc);
    const Admissible a = walk.admissible();
    if (!a.can_end)
        throw Stop{exit_refused, located(doc.shown(), fed.end,
                                         "unexpected end of input, expected " + expectation(a))};
    if (o.verbose) put(doc.shown() + ": accepted, " + std::to_string(fed.bytes) + " bytes\n");
    return exit_accepted;
}

// A token view's error as the tool reports it.
template <class F> std::string tokens_or_stop(F &&f) {
    // The handlers are tried in order, so the limit case has to stay above the broader
    // runtime_error. A Stop derives from neither and passes through unchanged.
    try {
        return f();
    } catch (const token_commands::limit_reached &e) {
        throw Stop{exit_limit, "grammask: " + std::string(e.what()) + "\n"};
    } catch (const std::runtime_error &e) {
        throw Stop{exit_unusable, "grammask: " + std::string(e.what()) + "\n"};
    }
}

int run_next(const Options &o) {
    Walk walk(o);
    Source prefix(o.input);
    std::string text;
    // The text is held in memory only when the token view needs it; otherwise the prefix streams
    // through in chunks.
    walk.feed(prefix, o.tokenizer.path.empty() ? nullptr : &text);
    const Admissible a = walk.admissible();
    put("admissible: " + render_class(a.mask) + "\n");
    put(std::string("can end: ") + (a.can_end ? "yes" : "no") + "\n");
    bool cut;
    // Asked after admissible, and it leaves the walk where it was: both versions of forced_run
    // step a copy.
    const std::string forced = walk.forced(&cut);
    put("forced: " + render_literal(forced) + "\n");
    if (cut) put("forced run cut at " + std::to_string(forced_max) + " bytes; it goes on\n");
    // Comes last, so the byte-level answer has already been put out when the tokenizer file turns
    // out to be unusable. walk.p is set here, because --tokenizer rules out --fixed.
    if (!o.tokenizer.path.empty())
        put(tokens_or_stop(
            [&] { return token_commands::next_lines(walk.p.get(), o.tokenizer, text); }));
    return exit_accepted;
}

int run_masks(const Options &o) {
    // The measured span covers reading the grammar or schema, translating, compiling and starting
    // the first matcher. The document is opened only after the clock is read. steady_clock is not
    // moved by changes to the system time.
    const auto t0 = std::chrono::steady_clock::now();
    Walk walk(o);
    const double compile_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Source doc(o.input);
    std::string text;
    // Checks the whole document before anything is timed, so mask_timings gets a text the grammar
    // accepts to its end.
    const Fed fed = walk.feed(doc, &text);
    if (!walk.admissible().can_end)
        throw Stop{exit_refused, located(doc.shown(), fed.end, "unexpected end of input")};
    put(tokens_or_stop(
        [&] { return token_commands::mask_timings(walk.p.get(), o.tokenizer, text, compile_ms); }));
    return exit_accepted;
}

int run(int argc, char **argv) {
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
    // Any mistake on the command line throws here, before a file is compiled or a text fed.
    const Options o = parse_args(argc, argv);
    if (o.command == Command::schema) return run_schema(o);
    if (o.command == Command::check) return run_check(o);
    if (o.command == Command::sample) {
        // sample needs no Walk: run_sample gets the compiled program itself, and there is no text
        // to feed.
        const Program p = compile_engine(o.grammar, o.from_schema, o.mode);
        // Strict mode does not use ext.whitespace, so its samples are never treated as pretty,
        // even when --ws=pretty was given too.
        const bool pretty =
            o.from_schema && !o.mode.strict && o.mode.ext.whitespace == SX_WS_PRETTY;
        // Pretty schema samples keep their lines, other schema samples go on one line each, and
        // texts of a plain grammar are printed as drawn. number_value holds the count below 10^18,
        // which fits a 64-bit long.
        return run_sample(p.get(), long(o.count), o.seed,
                          pretty          ? SampleLayout::kept
                          : o.from_schema ? SampleLayout::one_line
                                          : SampleLayout::as_drawn);
    }
    if (o.command == Command::masks) return run_masks(o);
    return run_next(o);
}

} // namespace

int main(int argc, char **argv) {
    int status;
    try {
        // The commands report failure by throwing a Stop, which unwinds through their owners, so
        // files, grammars and matchers are released before the message is written.
        status = run(argc, argv);
    } catch (const Stop &stop) {
        // Written by length and not as a format string, so a '%' in a path or message comes out as
        // it is.
        std::fwrite(stop.text.data(), 1, stop.text.size(), stderr);
        status = stop.status;
    }
    // stdout is buffered, so a full disk may show only at this flush; ferror also catches a write
    // that failed earlier in put. Either one replaces the command's status, so that a caller does
    // not take lost output for success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "grammask: cannot write standard output: %s\n", std::strerror(errno));
        return exit_unusable;
    }
    return status;
}
