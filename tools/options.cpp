// Reading the tool's command line (see options.h), and its help text.
#include "tools/options.h"
#include "tools/stop.h"
#include "tokens/vocab.h"

#include <cstdio>
#include <string_view>

namespace cli {

// Turns the words of the command line into one Options. parse_args takes the command word first,
// then walks the rest once, trying the options tied to particular commands before it falls back to
// schema_option. Helpers write straight into the Options being built and report a bad value by
// throwing through usage_error, so a normal return means the value was stored. Rules that involve
// two options wait until the walk is over, because options may come in any order.
const char *const help_text =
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
    "  --schema-dir=DIR          the folder a $ref may read other schema files from\n"
    "                            (default: the schema file's own); nothing outside it\n"
    "  --schema-catalog=FILE     lines of URI, tab, path: the file for an absolute URI\n"
    "                            a $ref names (the tool opens no network)\n"
    "\n"
    "A missing file name or '-' reads standard input.\n"
    "Diagnostics are FILE:LINE:COLUMN: message, the column counted in bytes.\n"
    "Exit status: 0 accepted; 1 document refused, or schema refused by 'schema'\n"
    "(with --fixed also a recogniser limit reached); 2 usage error, unreadable file,\n"
    "or a grammar or schema that does not compile; 3 an engine limit reached (nesting\n"
    "depth, parse stacks, work per byte or cache size), named in the message.\n";

namespace {

// A whole non-negative decimal number, or a usage error naming the option.
uint64_t number_value(std::string_view name, std::string_view value) {
    // Digits are folded in from the left: "12" gives 1, then 1 * 10 + 2 = 12.
    uint64_t v = 0;
    // Eighteen digits reach 999999999999999999 at most, well inside 64 bits, so the loop below
    // cannot wrap. Leading zeros count towards the length.
    if (value.empty() || value.size() > 18)
        usage_error("option '" + std::string(name) + "' needs a number");
    for (const char c : value) {
        // A sign, a space or a decimal point is refused here too, so "-5" never turns into a huge
        // unsigned value.
        if (c < '0' || c > '9') usage_error("option '" + std::string(name) + "' needs a number");
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

// The schema options; false when name is none of them.
bool schema_option(SchemaMode &m, std::string_view name, std::string_view value, bool has_value) {
    // Passes for "--ws=" as well, since an empty value is still a value; the branches that call it
    // must refuse the empty text themselves.
    auto need = [&] {
        if (!has_value) usage_error("option '" + std::string(name) + "' needs a value");
    };
    // The opposite check: "--strict=1" is an error rather than being read as "--strict".
    auto flag = [&] {
        if (has_value) usage_error("option '" + std::string(name) + "' takes no value");
    };
    if (name == "--strict") {
        flag();
        m.strict = true;
    } else if (name == "--ws") {
        need();
        // An empty or misspelt value matches no name and ends in the usage error, leaving the
        // setting untouched.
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
        // The range is tested on the 64-bit number, before the cast to unsigned could drop high
        // bits.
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
        // Zero is let through here, unlike for --ws-max and --indent, because for these two
        // options it has a meaning of its own: no exponent, or no bound on the integer part.
        if (v > 4096) usage_error("option '" + std::string(name) + "' takes 0 to 4096");
        (name == "--exponent-digits" ? m.ext.exponent_digits : m.ext.integer_digits) = unsigned(v);
    } else if (name == "--draft") {
        need();
        // The names are compared as text, not as numbers, so "07" or "2020" is refused.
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
    } else if (name == "--schema-dir" || name == "--schema-catalog") {
        need();
        // need() has let "--schema-dir=" through, so the empty path is caught here.
        if (value.empty()) usage_error("option '" + std::string(name) + "' needs a path");
        (name == "--schema-dir" ? m.schema_dir : m.catalog) = value;
    } else {
        // Nothing in m has changed at this point, and parse_args reports the option as unknown.
        return false;
    }
    return true;
}

// The tokenizer options, --eos=ID[,ID...] and --vocab-size=N; the library checks the ids
// against the vocabulary.
void tokenizer_option(token_commands::Tokenizer &t, std::string_view name, std::string_view value) {
    // The caller passes just two names, so whatever is not --vocab-size is handled below as --eos.
    if (name == "--vocab-size") {
        const uint64_t v = number_value(name, value);
        // Refusing 0 matters beyond the range: parse_args reads a non-zero size as a sign that the
        // option was given.
        if (v == 0 || v > GM_VOCAB_MAX_TOKENS)
            usage_error("option '--vocab-size' takes 1 to " + std::to_string(GM_VOCAB_MAX_TOKENS));
        t.size = uint32_t(v);
        return;
    }
    // A second --eos replaces the list of the first instead of adding to it.
    t.eos.clear();
    for (size_t start = 0;;) {
        // For "2,7" the first round finds the comma at 1 and reads "2", and the next starts at 2,
        // finds no comma and reads "7".
        const size_t comma = value.find(',', start);
        // Without a further comma the length comes out far too large, and substr cuts it at the
        // end of the text. A trailing comma, as in "2,", leaves an empty piece that number_value
        // refuses.
        const uint64_t id = number_value(name, value.substr(start, comma - start));
        if (id >= GM_VOCAB_MAX_TOKENS)
            usage_error("option '--eos' takes ids below " + std::to_string(GM_VOCAB_MAX_TOKENS));
        // Tested before the push, so the list cannot grow past the limit. Repeated ids each take a
        // place.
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
    // A name that does not open gives no hint, and the caller's message then stands without one.
    std::FILE *f = std::fopen(std::string(arg).c_str(), "rb");
    if (!f) return "";
    int c;
    // c is an int so that EOF stays distinct from the bytes. EOF is not blank, so an empty file
    // ends the loop and is judged by its name alone.
    do c = std::fgetc(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    std::fclose(f);
    // Either sign is enough: "person.json" gets the --schema hint even when its first byte is not
    // a brace.
    const bool schema = c == '{' || arg.ends_with(".json");
    return std::string("; to sample from it, give ") + (schema ? "--schema " : "--grammar ") +
           std::string(arg);
}

} // namespace

Options parse_args(int argc, char **argv) {
    // Must come before argv[1] is read as the command.
    if (argc < 2) usage_error("missing command");
    // Options gives command no default value; the chain below either sets it or throws.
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

    // Kept apart from o.input, whose default is already "-": an explicit "-" followed by a file
    // name must still count as two inputs.
    bool have_input = false;
    // Once "--" has been seen, a word such as "-draft.txt" is taken as the input's name.
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The schema command reads its schema as the plain input, so --grammar and --schema are
        // unknown options there.
        const bool takes_source = o.command != Command::schema;
        // A lone "-" is one byte long and falls through to the input handling, where it means
        // standard input.
        if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::string_view name = arg, value;
            bool inline_value = false;
            // The split is at the first '=', so "--grammar=a=b" names the file "a=b". Short
            // options are not split: "-n=5" stays whole and is refused as unknown.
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
                    // Moving i on consumes the next word as the value, even one that begins with a
                    // dash, so the loop does not see it again.
                    if (++i == argc) usage_error("option '--tokenizer' needs a file");
                    value = argv[i];
                }
                // An empty path has to be refused because the checks after the loop, and run_next,
                // read it as no tokenizer given.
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
                // A non-empty grammar means one of the two options was already seen, so this
                // refuses both the pair and a repeat.
                if (!o.grammar.empty()) usage_error("give one of --grammar and --schema, once");
                if (!inline_value) {
                    if (++i == argc) usage_error("option '" + std::string(name) + "' needs a file");
                    value = argv[i];
                }
                if (value.empty()) usage_error("option '" + std::string(name) + "' needs a file");
                o.grammar = value;
                // Both options share o.grammar, and this flag alone tells which kind of file it
                // names.
                o.from_schema = name == "--schema";
            } else if (o.command == Command::check && arg == "-v") {
                o.verbose = true;
            } else if (takes_source && o.command != Command::sample &&
                       o.command != Command::masks && arg == "--fixed") {
                // The whole word is compared, so "--fixed=1" does not match and ends as an unknown
                // option.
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
                // Reached after schema_option has declined the name. That function is given no
                // following word, so schema options take their value after '=' alone: "--ws none"
                // is an error, "--ws=none" is not.
                usage_error("unknown option '" + std::string(arg) + "'");
            }
            continue;
        }
        if (o.command == Command::sample)
            usage_error("unexpected argument '" + std::string(arg) + "'" + source_hint(arg));
        // One input at most; a second plain word is an error instead of replacing the first.
        if (have_input) usage_error("unexpected argument '" + std::string(arg) + "'");
        o.input = arg;
        have_input = true;
    }
    if (o.command != Command::schema) {
        if (o.grammar.empty()) usage_error("give --grammar FILE or --schema FILE");
        // The input defaults to "-", so `check --grammar -` without a document is caught here as
        // well as an explicit second "-".
        if (o.grammar == "-" && o.input == "-")
            usage_error("standard input cannot hold both the grammar and the text");
    }
    if (o.command == Command::masks && o.tokenizer.path.empty())
        usage_error("give --tokenizer FILE");
    // The next command is the one that accepts both options, in either order.
    if (o.fixed && !o.tokenizer.path.empty())
        usage_error("--tokenizer works with the engine, not --fixed");
    // A filled eos list or a non-zero size shows that one of these options was given; without a
    // vocabulary file they would have nothing to apply to.
    if (o.tokenizer.path.empty() && (!o.tokenizer.eos.empty() || o.tokenizer.size))
        usage_error("--eos and --vocab-size go with --tokenizer FILE");
    return o;
}

} // namespace cli
