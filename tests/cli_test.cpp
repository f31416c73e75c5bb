// Runs the grammask program on the fixtures in tests/data/cli and checks its exit status and
// its exact output on both streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the program as a child process and compares its exit status and both output streams with
// expected text. Table tests pass their cases through expect_all() to run(), which redirects the
// standard streams to files and returns an Outcome; tests with generated input or varying output
// call run() themselves. Fixture names are relative to the data directory that the child enters.
// In these tests 0 means success, 1 a refused document or a schema that the schema command
// refuses, 2 a usage, file, grammar or vocabulary error, and 3 an engine limit.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Reads in binary so that the comparison sees the exact bytes. A file that is empty or cannot be
// opened gives an empty string, not an error.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scratch(const char *tag) {
    std::string path = testing::TempDir() + "grammask_cli_" + tag + "_XXXXXX";
    // mkstemp replaces the six X characters in place and creates the file, so path holds the real
    // name afterwards. The caller has to remove the file.
    const int fd = mkstemp(path.data());
    // Just the name is needed from here on; the child and the tests open the file again by path.
    if (fd >= 0) close(fd);
    return path;
}

// Runs the program inside the fixture directory, so diagnostics name files as given. Standard
// input comes from stdin_path (a fixture or an absolute path), or is empty.
Outcome run(const std::vector<std::string> &args, const std::string &stdin_path = "") {
    // The output goes to files, not pipes, because the parent waits for the child before it reads.
    // A pipe could fill up and block both, for example with the 1 MiB run of the endless grammar.
    // The names are made before the fork so that both processes know them.
    const std::string out_path = scratch("out"), err_path = scratch("err");
    const pid_t pid = fork();
    if (pid == 0) {
        // Done before the files are opened, so a relative stdin_path is found among the fixtures.
        // The scratch paths are opened after it as well and must therefore be absolute.
        if (chdir(GRAMMASK_CLI_DATA) != 0) _exit(127);
        const int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        // No O_CREAT is needed, since scratch() has already created both files.
        const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        // _exit leaves without running the parent's exit handlers or flushing its copied stdio
        // buffers a second time. No test expects 127, so a failed setup shows up as a status
        // mismatch.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        // Descriptors 0, 1 and 2 stay open across execv, which is how the program gets these files
        // as its standard streams.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // execv wants pointers to non-const char, hence the casts. The pointers refer to the
        // strings in args, which live until the process image is replaced.
        std::vector<char *> argv{const_cast<char *>(GRAMMASK_CLI)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        execv(GRAMMASK_CLI, argv.data());
        // Reached only when execv fails, because on success it does not return.
        _exit(127);
    }
    int wstatus = 0;
    // The output files are complete only once the child has ended, so the wait must come before
    // they are read.
    waitpid(pid, &wstatus, 0);
    // A child killed by a signal gives -1, which no expected status equals, so a crash cannot pass
    // for an ordinary refusal.
    Outcome o{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(out_path), slurp(err_path)};
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return o;
}

// The cases are written as brace lists without field names, so the order of the fields matters:
// arguments, standard input, status, standard output, standard error. An empty stdin_path means
// empty input.
struct Case {
    std::vector<std::string> args;
    std::string stdin_path;
    int status;
    std::string out;
    std::string err;
};

void expect_all(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        // Puts the command line into the message of any check that fails in this round. The checks
        // are EXPECT ones, so the remaining cases still run.
        SCOPED_TRACE("grammask" + shown);
        const Outcome o = run(c.args, c.stdin_path);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// The common tail of the messages about the fixed recogniser's limits. It ends in a newline and so
// has to come last in an expected text.
const std::string limits = "(64 stacks, 64 frames, 64 nested expansions); long strings, runs of "
                           "whitespace and long arrays reach them after "
                           "about sixty repetitions\n";

// Both members are required and stand in a fixed order, with jws between the parts and after the
// closing brace. The expectations in later tests follow from this: after a digit of the score,
// jint may take another digit, jws a blank, or the comma may come, which gives the set [\t\n\r
// ,0-9].
const std::string score_gbnf =
    "root ::= jws \"{\" jws \"\\\"score\\\"\" jws \":\" jws jint jws \",\" jws "
    "\"\\\"verdict\\\"\" jws \":\" jws jstr jws \"}\" jws\n"
    "jws ::= ( \" \" | \"\\t\" | \"\\n\" | \"\\r\" )*\n"
    "jstr ::= \"\\\"\" jchar* \"\\\"\"\n"
    "jchar ::= [^\"\\\\\\x00-\\x1f] | \"\\\\\" ( [\"\\\\/bfnrt] | \"u\" jhex jhex jhex jhex )\n"
    "jhex ::= [0-9a-fA-F]\n"
    "jint ::= \"-\"? ( \"0\" | [1-9] [0-9]* )\n";

// The same schema through the extended translator, without whitespace.
const std::string score_ext_compact =
    "root ::= doc\n"
    "doc-score ::= int\n"
    "doc-verdict ::= str\n"
    "doc ::= \"{\" ( \"\\\"score\\\"\" \":\" doc-score \",\" \"\\\"verdict\\\"\" \":\" doc-verdict "
    ") \"}\"\n"
    "str ::= \"\\\"\" char* \"\\\"\"\n"
    "char ::= [\\x20-\\x21\\x23-\\x5b\\x5d-\\x7f] | [\\xc2-\\xdf] [\\x80-\\xbf] | [\\xe0] "
    "[\\xa0-\\xbf] [\\x80-\\xbf] | [\\xe1-\\xec\\xee-\\xef] [\\x80-\\xbf] [\\x80-\\xbf] | [\\xed] "
    "[\\x80-\\x9f] [\\x80-\\xbf] | [\\xf0] [\\x90-\\xbf] [\\x80-\\xbf] [\\x80-\\xbf] | "
    "[\\xf1-\\xf3] [\\x80-\\xbf] [\\x80-\\xbf] [\\x80-\\xbf] | [\\xf4] [\\x80-\\x8f] [\\x80-\\xbf] "
    "[\\x80-\\xbf] | \"\\\\\" ( [\"\\\\/bfnrt] | \"u\" ( [0-9a-cA-CeEfF] hex hex hex | [dD] [0-7] "
    "hex hex | [dD] [89abAB] hex hex \"\\\\u\" [dD] [c-fC-F] hex hex ) )\n"
    "hex ::= [0-9a-fA-F]\n"
    "int ::= \"-\"? ( \"0\" | [1-9] digit* )\n"
    "digit ::= [0-9]\n";

// The schema can come as a file argument, from standard input with no argument, or through "-",
// and the grammar printed is the same. Messages name the file as it was given, or <stdin>.
TEST(Cli, SchemaPrintsTheTranslatedGrammar) {
    expect_all({
        {{"schema", "--strict", "score.schema.json"}, "", 0, score_gbnf, ""},
        {{"schema", "--strict"}, "score.schema.json", 0, score_gbnf, ""},
        {{"schema", "--strict", "-"}, "score.schema.json", 0, score_gbnf, ""},
        {{"schema", "--strict", "oneof.schema.json"},
         "",
         1,
         "",
         "oneof.schema.json: unsupported schema: oneOf\n"},
        {{"schema", "--strict"},
         "oneof.schema.json",
         1,
         "",
         "<stdin>: unsupported schema: oneOf\n"},
    });
}

TEST(Cli, CheckReportsWhereAndWhyADocumentIsRefused) {
    // The set after a score digit, used for a wrong byte and for an input that stops there.
    const std::string expect_after_digit = "expected one of [\\t\\n\\r ,0-9]\n";
    // Acceptance is silent unless -v asks for a line, and refusals go to standard error. Lines and
    // columns count from 1, so 'b' as the second byte of ab.txt is at 1:2. The two grammars tried
    // on that file differ in the message: one can end after the a, while the other can neither end
    // nor go on.
    expect_all({
        {{"check", "--strict", "--schema", "score.schema.json", "score.json"}, "", 0, "", ""},
        {{"check", "-v", "--strict", "--schema=score.schema.json", "score.json"},
         "",
         0,
         "score.json: accepted, 38 bytes\n",
         ""},
        {{"check", "--strict", "--schema", "score.schema.json", "-v"},
         "score.json",
         0,
         "<stdin>: accepted, 38 bytes\n",
         ""},
        {{"check", "--strict", "--schema", "score.schema.json", "score-semicolon.json"},
         "",
         1,
         "",
         "score-semicolon.json:2:13: unexpected ';', " + expect_after_digit},
        {{"check", "--strict", "--schema", "score.schema.json", "score-control.json"},
         "",
         1,
         "",
         "score-control.json:3:17: unexpected 0x01, expected one of [^\\x00-\\x1f]\n"},
        {{"check", "--strict", "--schema", "score.schema.json", "score-cut.json"},
         "",
         1,
         "",
         "score-cut.json:1:12: unexpected end of input, " + expect_after_digit},
        {{"check", "--strict", "--schema", "score.schema.json", "score-trailing.json"},
         "",
         1,
         "",
         "score-trailing.json:5:1: unexpected 'x', expected one of [\\t\\n\\r ] or end of input\n"},
        {{"check", "--grammar", "a.gbnf", "ab.txt"},
         "",
         1,
         "",
         "ab.txt:1:2: unexpected 'b', expected end of input\n"},
        {{"check", "--grammar", "a-then-nothing.gbnf", "ab.txt"},
         "",
         1,
         "",
         "ab.txt:1:2: unexpected 'b', expected nothing (no byte can follow)\n"},
        {{"check", "--strict", "--schema", "score.schema.json"},
         "score-cut.json",
         1,
         "",
         "<stdin>:1:12: unexpected end of input, " + expect_after_digit},
        // The engine takes what the fixed recogniser's frames cannot hold.
        {{"check", "--grammar", "a-star.gbnf", "a62.txt"}, "", 0, "", ""},
        {{"check", "--strict", "--schema", "score.schema.json", "score-long-verdict.json"},
         "",
         0,
         "",
         ""},
        {{"check", "--fixed", "--grammar", "a-star.gbnf", "a62.txt"},
         "",
         1,
         "",
         "a62.txt:1:62: recogniser limits reached at 'a' " + limits},
        {{"check", "--strict", "--schema", "score.schema.json", "--fixed",
          "score-long-verdict.json"},
         "",
         1,
         "",
         "score-long-verdict.json:1:85: recogniser limits reached at 'x' " + limits},
        {{"check", "--fixed", "--strict", "--schema", "score.schema.json", "score-semicolon.json"},
         "",
         1,
         "",
         "score-semicolon.json:2:13: unexpected ';', " + expect_after_digit},
    });
}

// Without a frame limit a forced run can be endless; next shows its first MiB.
TEST(Cli, EndlessForcedRunIsCut) {
    const std::string grammar = scratch("endless_gbnf");
    // The rule x has no alternative that stops, so a is forced again and again and the text can
    // never end.
    std::ofstream(grammar) << "root ::= x\nx ::= \"a\" x\n";
    // /dev/null serves as an empty text, so the forced run starts at the beginning of the grammar.
    const Outcome o = run({"next", "--grammar", grammar, "/dev/null"});
    std::remove(grammar.c_str());
    EXPECT_EQ(o.status, 0);
    // 1 << 20 is the 1048576 in the message, so the run shown and the count reported must agree.
    EXPECT_EQ(o.out, "admissible: [a]\ncan end: no\nforced: \"" + std::string(1 << 20, 'a') +
                         "\"\nforced run cut at 1048576 bytes; it goes on\n");
}

// An engine limit names itself and exits 3, apart from a refused document.
TEST(Cli, EngineLimitsExitThree) {
    const std::string grammar = scratch("nest_gbnf"), deep = scratch("nest_deep");
    // Every opening parenthesis leaves a closing one to come back for, so the nesting grows by one
    // with each byte of the text below.
    std::ofstream(grammar) << "root ::= r\nr ::= \"(\" r \")\" | \"x\"\n";
    // 5000 is above the limit of 4096 frames, and the text has no closing parenthesis that would
    // lower the depth.
    std::ofstream(deep) << std::string(5000, '(');
    const Outcome o = run({"check", "--grammar", grammar, deep});
    const Outcome next = run({"next", "--grammar", grammar, deep});
    for (const std::string &f : {grammar, deep}) std::remove(f.c_str());
    EXPECT_EQ(o.status, 3);
    // Column 4096 is the first byte that does not fit, so 4095 were taken before it and the last
    // 904 are not reached.
    EXPECT_EQ(o.err, deep + ":1:4096: nesting depth limit (4096 frames) reached at '('\n");
    EXPECT_EQ(next.status, 3);
    // Both commands read the same text, so they must stop at the same place with the same message.
    EXPECT_EQ(next.err, o.err);
}

TEST(Cli, DocumentsMayHoldAnyByte) {
    // A zero byte must neither end the input nor upset the count: the second one in nul-twice.txt
    // is reported at column 3. In the forced run it is printed as \x00, which keeps the output
    // readable.
    expect_all({
        {{"check", "--grammar", "nul.gbnf", "nul.txt"}, "", 0, "", ""},
        {{"check", "--grammar", "nul.gbnf", "nul-twice.txt"},
         "",
         1,
         "",
         "nul-twice.txt:1:3: unexpected 0x00, expected 'b'\n"},
        {{"next", "--grammar", "nul.gbnf", "-"},
         "",
         0,
         "admissible: [a]\ncan end: no\nforced: \"a\\x00b\"\n",
         ""},
    });
}

// Texts far beyond the reader's buffer: positions keep counting across its chunks. (One
// alternative holds at most 32767 elements, so the text is ten copies of one rule.)
TEST(Cli, LargeInputsAreCheckedToTheLastByte) {
    std::string part, body;
    // 2000 times ten digits make 20000 elements, below the bound for one alternative. Ten copies
    // make a body of 200000 bytes, and the final "!" brings the document to 200001.
    for (int i = 0; i < 2000; ++i) part += "0123456789";
    for (int i = 0; i < 10; ++i) body += part;
    const std::string grammar = scratch("big_gbnf"), good = scratch("big_good"),
                      bad = scratch("big_bad");
    std::ofstream(grammar) << "root ::= t t t t t t t t t t \"!\"\nt ::= \"" << part << "\"\n";
    std::ofstream(good) << body << "!";
    std::string wrong = body;
    // Index 150000 is column 150001. It is a multiple of ten, so the digit replaced there is a 0,
    // which is the byte the message says was expected.
    wrong[150000] = 'x';
    std::ofstream(bad) << wrong << "!";

    const Outcome accepted = run({"check", "-v", "--grammar", grammar, good});
    const Outcome refused = run({"check", "--grammar", grammar, bad});
    // The same document through standard input must give the same count, now under the name
    // <stdin>.
    const Outcome piped = run({"check", "-v", "--grammar", grammar}, good);
    for (const std::string &f : {grammar, good, bad}) std::remove(f.c_str());

    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.out, good + ": accepted, 200001 bytes\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, bad + ":1:150001: unexpected 'x', expected '0'\n");
    EXPECT_EQ(piped.out, "<stdin>: accepted, 200001 bytes\n");
}

TEST(Cli, NextShowsAdmissibleBytesAndTheForcedRun) {
    // The forced run goes on while exactly one byte can follow and the text cannot end. After the
    // prefix it spells ore and the closing quote, then stops because blanks or a colon may come.
    // For a-star.gbnf only a is admissible, yet the run is empty, since the text may also end
    // there. The 300 q characters check that a long run is printed whole.
    expect_all({
        {{"next", "--strict", "--schema", "score.schema.json", "score-prefix.txt"},
         "",
         0,
         "admissible: [o]\ncan end: no\nforced: \"ore\\\"\"\n",
         ""},
        {{"next", "--strict", "--schema", "score.schema.json", "score.json"},
         "",
         0,
         "admissible: [\\t\\n\\r ]\ncan end: yes\nforced: \"\"\n",
         ""},
        {{"next", "--grammar", "a-star.gbnf"},
         "",
         0,
         "admissible: [a]\ncan end: yes\nforced: \"\"\n",
         ""},
        {{"next", "--grammar", "long-literal.gbnf"},
         "",
         0,
         "admissible: [q]\ncan end: no\nforced: \"" + std::string(300, 'q') + "\"\n",
         ""},
        {{"next", "--strict", "--schema", "score.schema.json", "score-semicolon.json"},
         "",
         1,
         "",
         "score-semicolon.json:2:13: unexpected ';', expected one of [\\t\\n\\r ,0-9]\n"},
    });
}

TEST(Cli, GrammarsAndSchemasThatDoNotCompileExitTwo) {
    // A schema or grammar that fails here gives 2, so a caller can tell it from a refused
    // document, which gives 1. The two recognisers word some failures differently: for bad.gbnf
    // the position is missing with --fixed, and left recursion is named by the engine but shows as
    // a limit before the first byte with --fixed.
    expect_all({
        {{"check", "--grammar", "bad.gbnf", "score.json"},
         "",
         2,
         "",
         "bad.gbnf:2:14: unexpected character ';'\n"},
        {{"check", "--fixed", "--grammar", "bad.gbnf", "score.json"},
         "",
         2,
         "",
         "bad.gbnf: unexpected character ';'\n"},
        {{"next", "--grammar", "-", "score-prefix.txt"},
         "bad.gbnf",
         2,
         "",
         "<stdin>:2:14: unexpected character ';'\n"},
        {{"check", "--strict", "--schema", "oneof.schema.json", "score.json"},
         "",
         2,
         "",
         "oneof.schema.json: unsupported schema: oneOf\n"},
        {{"check", "--grammar", "nul-in-grammar.gbnf", "nul.txt"},
         "",
         2,
         "",
         "nul-in-grammar.gbnf:1:13: unexpected character '\\x00'\n"},
        {{"check", "--fixed", "--grammar", "nul-in-grammar.gbnf", "nul.txt"},
         "",
         2,
         "",
         "nul-in-grammar.gbnf:1:13: grammar text holds a NUL byte\n"},
        {{"check", "--grammar", "score.schema.json", "score.json"},
         "",
         2,
         "",
         "score.schema.json:1:1: expected a rule, found '{'\n"},
        {{"next", "--grammar", "left-recursive.gbnf", "score.json"},
         "",
         2,
         "",
         "left-recursive.gbnf:3:1: left recursion in rule 'a'\n"},
        {{"next", "--fixed", "--grammar", "left-recursive.gbnf", "score.json"},
         "",
         2,
         "",
         "left-recursive.gbnf: recogniser limits reached before the first byte (64 stacks, 64 "
         "frames, 64 nested expansions)\n"},
    });
}

// A schema the translator accepts can still give more rules than a fixed grammar holds; the
// engine has no rule cap.
TEST(Cli, TranslatedGrammarTooLargeIsReported) {
    const std::string schema = scratch("wide");
    {
        // The inner block closes the stream, which flushes the schema to disk before the program
        // reads it.
        std::ofstream f(schema);
        f << "{\"type\":\"object\",\"properties\":{";
        // Writes the properties p0 to p1099, with a comma in front of all but the first.
        for (int i = 0; i < 1100; ++i)
            f << (i ? "," : "") << "\"p" << i << "\":{\"type\":\"boolean\"}";
        f << "}}";
    }
    const Outcome o = run({"check", "--fixed", "--strict", "--schema", schema, "score.json"});
    const Outcome engine = run({"check", "--strict", "--schema", schema, "score.json"});
    std::remove(schema.c_str());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, schema + ": translated grammar does not compile: grammar is too large\n");
    EXPECT_EQ(engine.status, 1);
    // The refusal concerns the document, not the schema, which shows that the engine compiled the
    // large grammar. The keys there start with p, while the first key of score.json starts with s.
    EXPECT_EQ(engine.err, "score.json:2:4: unexpected 's', expected 'p'\n");
}

TEST(Cli, UsageErrorsAndUnreadableFilesExitTwo) {
    // Follows errors in the command line itself. A file that cannot be opened or read also gives 2
    // but comes without this hint.
    const std::string hint = "\nTry 'grammask --help'.\n";
    // Options are checked per command: -v belongs to check and is unknown to next. In the last
    // case "--" ends the options, so -v is taken as a file name and the failure is about opening
    // it.
    expect_all({
        {{}, "", 2, "", "grammask: missing command" + hint},
        {{"frob"}, "", 2, "", "grammask: unknown command 'frob'" + hint},
        {{"check", "score.json"},
         "",
         2,
         "",
         "grammask: give --grammar FILE or --schema FILE" + hint},
        {{"check", "--grammar", "a-star.gbnf", "--schema", "score.schema.json"},
         "",
         2,
         "",
         "grammask: give one of --grammar and --schema, once" + hint},
        {{"next", "--grammar"}, "", 2, "", "grammask: option '--grammar' needs a file" + hint},
        {{"check", "--grammar=", "x"},
         "",
         2,
         "",
         "grammask: option '--grammar' needs a file" + hint},
        {{"next", "-v", "--grammar", "a-star.gbnf"},
         "",
         2,
         "",
         "grammask: unknown option '-v'" + hint},
        {{"schema", "--schema", "x"}, "", 2, "", "grammask: unknown option '--schema'" + hint},
        {{"schema", "a", "b"}, "", 2, "", "grammask: unexpected argument 'b'" + hint},
        {{"check", "--grammar", "-", "-"},
         "",
         2,
         "",
         "grammask: standard input cannot hold both the grammar and the text" + hint},
        {{"check", "--grammar", "missing.gbnf", "score.json"},
         "",
         2,
         "",
         "grammask: cannot open 'missing.gbnf': No such file or directory\n"},
        {{"check", "--grammar", "a-star.gbnf", "missing.txt"},
         "",
         2,
         "",
         "grammask: cannot open 'missing.txt': No such file or directory\n"},
        {{"schema", "."}, "", 2, "", "grammask: cannot read '.': Is a directory\n"},
        {{"check", "--grammar", "a-star.gbnf", "--", "-v"},
         "",
         2,
         "",
         "grammask: cannot open '-v': No such file or directory\n"},
    });
}

// Without --strict the extended translator reads the schema: optional fields, $defs, a
// nullable anyOf and a length bound all translate, and a refusal or a JSON error stands at its
// line and column with the keyword's JSON pointer; --approximate widens and warns instead.
TEST(Cli, SchemasUseTheExtendedTranslatorByDefault) {
    // In the JSON error, column 19 and byte 18 are the same place, one counted from 1 and the
    // other from 0. The approximation warning goes to standard error and leaves the status at 0.
    // With --ws=none the grammar is the compact one even though --ws-max is given.
    expect_all({
        {{"check", "-v", "--schema", "person.schema.json", "person.json"},
         "",
         0,
         "person.json: accepted, 47 bytes\n",
         ""},
        {{"check", "--schema", "person.schema.json", "person-long-name.json"},
         "",
         1,
         "",
         "person-long-name.json:1:15: unexpected 'x', expected '\"'\n"},
        {{"check", "--schema", "oneof.schema.json", "oneof.json"}, "", 0, "", ""},
        {{"schema", "unique.schema.json"},
         "",
         1,
         "",
         "unique.schema.json:3:44: unsupported schema: uniqueItems (true) at #/properties/tags; "
         "option approximate drops it\n"},
        // widened instead, with a warning line for the widening
        {{"check", "--approximate", "--schema", "unique.schema.json", "unique-repeated.json"},
         "",
         0,
         "",
         "unique.schema.json: warning: approximated: uniqueItems at #/properties/tags admits "
         "repeated items\n"},
        {{"schema", "missing-comma.schema.json"},
         "",
         1,
         "",
         "missing-comma.schema.json:1:19: invalid JSON: expected ',' or '}' in an object at byte 18\n"},
        {{"schema", "--ws=none", "--ws-max=3"}, "score.schema.json", 0, score_ext_compact, ""},
        {{"schema", "--ws=wide"},
         "",
         2,
         "",
         "grammask: option '--ws' takes none, bounded, pretty or any\n"
         "Try 'grammask --help'.\n"},
    });
}

// A schema's $ref reads other files under the schema's own folder (or --schema-dir), and
// absolute URIs only from a catalog: never a path outside the folder, never the network.
TEST(Cli, OtherSchemaFilesComeFromTheSchemasFolderOnly) {
    // The catalog case expects a refusal on purpose: the message asks for a digit from 1 to 9, so
    // the reference was resolved through the catalog. Without the catalog the same schema is
    // refused and the message names the URI that was not read.
    expect_all({
        {{"check", "-v", "--schema", "refs/order.schema.json", "refs/order.json"},
         "",
         0,
         "refs/order.json: accepted, 11 bytes\n",
         ""},
        {{"check", "--schema", "refs/order.schema.json", "refs/order-zero.json"},
         "",
         1,
         "",
         "refs/order-zero.json:1:9: unexpected '0', expected one of [\\t\\n\\r 1-9]\n"},
        {{"check", "-v", "--schema-catalog=refs/catalog.tsv", "--schema", "refs/web.schema.json",
          "refs/order.json"},
         "",
         1,
         "",
         "refs/order.json:1:1: unexpected '{', expected one of [\\t\\n\\r 1-9]\n"},
        {{"schema", "refs/web.schema.json"},
         "",
         1,
         "",
         "refs/web.schema.json:1:2: unsupported schema: $ref (\"https://example.com/item...\") at "
         "#; no document: https://example.com/item.json (not read: the tool reads file URIs and "
         "the catalog's, not https://example.com/item.json)\n"},
    });
    // a relative path that leaves the folder, and an absolute one, are not read; a wider
    // --schema-dir admits the first
    const std::string data = GRAMMASK_CLI_DATA;
    const Outcome escape = run({"schema", "refs/parts/escape.schema.json"});
    EXPECT_EQ(escape.status, 1);
    // A search, not an exact comparison, as the message carries more text around this part. The
    // path in it is shown without parent steps, so the data directory must be given in that same
    // plain form.
    EXPECT_NE(escape.err.find("(not read: " + data + "/score.schema.json is outside " + data +
                              "/refs/parts/)"),
              std::string::npos)
        << escape.err;
    // The folder is relative to the child's working directory, which is the fixture directory, so
    // it takes in the score.schema.json that was outside before.
    const Outcome wider = run({"schema", "--schema-dir=.", "refs/parts/escape.schema.json"});
    EXPECT_EQ(wider.status, 0) << wider.err;
    const Outcome absolute = run({"schema", "refs/absolute.schema.json"});
    EXPECT_EQ(absolute.status, 1);
    // An absolute path is held to the same folder rule as a relative one.
    EXPECT_NE(absolute.err.find("(not read: /etc/passwd is outside " + data + "/refs/)"),
              std::string::npos)
        << absolute.err;
}

// sample writes the documents a schema admits, one per line, each accepted by check.
TEST(Cli, SampleWritesDocumentsTheSchemaAccepts) {
    const Outcome o = run({"sample", "--schema", "person.schema.json", "-n", "5", "--seed", "7"});
    // Stops the test here on failure, since the lines read below would not be documents.
    ASSERT_EQ(o.status, 0) << o.err;
    std::istringstream lines(o.out);
    int n = 0;
    const std::string doc = scratch("sample");
    // Depends on a document taking exactly one line; n counts the lines and is compared with -n
    // after the loop.
    for (std::string line; std::getline(lines, line); ++n) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before check runs. Opening it again truncates the previous document.
        std::ofstream(doc) << line;
        const Outcome c = run({"check", "--schema", "person.schema.json", doc});
        EXPECT_EQ(c.status, 0) << line << "\n" << c.err;
    }
    std::remove(doc.c_str());
    EXPECT_EQ(n, 5);
    // The same seed must give the same bytes, which makes a sample repeatable.
    EXPECT_EQ(run({"sample", "--schema", "person.schema.json", "-n", "5", "--seed", "7"}).out,
              o.out);
    // Asking for two samples gives the text a twice, so repeated documents are not filtered out.
    EXPECT_EQ(run({"sample", "--grammar", "a.gbnf", "-n", "2"}).out, "a\na\n");
}

// The pretty layout is exact, so its documents keep their lines, a blank line after each.
TEST(Cli, SampleKeepsThePrettyLayoutItsGrammarAccepts) {
    const Outcome o = run({"sample", "--schema", "person.schema.json", "--ws=pretty", "--indent=4",
                           "-n", "6", "--seed", "3"});
    ASSERT_EQ(o.status, 0) << o.err;
    int n = 0;
    const std::string doc = scratch("pretty");
    // Documents here span several lines, so the blank line after each one is the separator. For an
    // end at position 40 the next search starts at 42. Text with no blank line after it is not
    // counted, so the final count also checks that the last document has one.
    for (size_t at = 0, end; (end = o.out.find("\n\n", at)) != std::string::npos; at = end + 2) {
        const std::string text = o.out.substr(at, end - at);
        EXPECT_NE(text.find("\n    \""), std::string::npos) << text; // a member on its own line
        std::ofstream(doc) << text;
        // The layout options must match those given to sample, because the grammar is built from
        // them and accepts just that layout.
        const Outcome c =
            run({"check", "--ws=pretty", "--indent=4", "--schema", "person.schema.json", doc});
        EXPECT_EQ(c.status, 0) << text << "\n" << c.err;
        ++n;
    }
    std::remove(doc.c_str());
    EXPECT_EQ(n, 6);
}

// sample takes its grammar from an option; a file given alone is pointed at the right one.
TEST(Cli, SampleOfAFileNamesTheOptionItMeant) {
    const std::string tail = "\nTry 'grammask --help'.\n";
    // The suggested option fits the file: --schema for the schema, --grammar for the .gbnf file.
    // In the third case a grammar has already been given, so the stray argument gets the plain
    // message.
    expect_all({
        {{"sample", "person.schema.json"},
         "",
         2,
         "",
         "grammask: unexpected argument 'person.schema.json'; to sample from it, give --schema "
         "person.schema.json" +
             tail},
        {{"sample", "a.gbnf"},
         "",
         2,
         "",
         "grammask: unexpected argument 'a.gbnf'; to sample from it, give --grammar a.gbnf" + tail},
        {{"sample", "--grammar", "a.gbnf", "missing.json"},
         "",
         2,
         "",
         "grammask: unexpected argument 'missing.json'" + tail},
    });
}

TEST(Cli, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with a start position of 0 can match only at the beginning, so this tests for a prefix
    // without fixing the rest of the help text.
    EXPECT_EQ(help.out.rfind("usage: grammask schema [SCHEMA-OPTIONS] [FILE|-]\n", 0), 0u)
        << help.out;
    EXPECT_EQ(help.err, "");
    // Help wins even after an unknown option, which would otherwise end with status 2.
    const Outcome late = run({"check", "--frob", "--help"});
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.out, help.out);
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The pieces are joined at compile time, so GRAMMASK_CLI_VERSION must be defined as a string
    // literal.
    EXPECT_EQ(version.out, "grammask " GRAMMASK_CLI_VERSION "\n");
}

} // namespace

TEST(Cli, TokenizerShowsTheAllowedTokensAndTimesMasks) {
    // An id is allowed when its whole text can follow the prefix, so o, or and ore all count.
    // Token 5 reaches past the forced run: the colon may come right after the quote, because
    // whitespace is optional there. The vocabulary errors give 2 and name the place in the file,
    // while the option errors carry the help hint.
    expect_all({
        {{"next", "--schema", "score.schema.json", "--tokenizer", "tiny.tiktoken",
          "score-prefix.txt"},
         "",
         0,
         "admissible: [o]\ncan end: no\nforced: \"ore\\\"\"\n"
         "tokens: 4 of 10 allowed\n  e.g. 3 \"ore\", 4 \"o\", 5 \"ore\\\":\", 9 \"or\"\n",
         ""},
        {{"masks", "--grammar", "tokens.gbnf", "--tokenizer", "bad.tiktoken", "tokens-doc.txt"},
         "",
         2,
         "",
         "grammask: bad.tiktoken:1:1: invalid base64 character\n"},
        // files of no token: a vocabulary of them made `next` print "tokens: -1 of 0 allowed"
        {{"masks", "--grammar", "tokens.gbnf", "--tokenizer", "empty.tiktoken", "tokens-doc.txt"},
         "",
         2,
         "",
         "grammask: empty.tiktoken:1:1: the file holds no token\n"},
        {{"masks", "--grammar", "tokens.gbnf", "--tokenizer", "no-vocab.tokenizer.json",
          "tokens-doc.txt"},
         "",
         2,
         "",
         "grammask: no-vocab.tokenizer.json:1:36: the model's \"vocab\" holds no token\n"},
        {{"masks", "--grammar", "tokens.gbnf", "tokens-doc.txt"},
         "",
         2,
         "",
         "grammask: give --tokenizer FILE\nTry 'grammask --help'.\n"},
        {{"next", "--fixed", "--grammar", "tokens.gbnf", "--tokenizer", "tiny.tiktoken"},
         "",
         2,
         "",
         "grammask: --tokenizer works with the engine, not --fixed\nTry 'grammask --help'.\n"},
    });
}

// A tiktoken file lists no special tokens: the options name the end-of-text ids and the size.
TEST(Cli, TokenizerOptionsSetEndOfTextAndSize) {
    // The report on the text itself, with no token line. The cases with an unsuitable vocabulary
    // still expect it on standard output, so it is printed before those errors are found.
    const std::string ended = "admissible: []\ncan end: yes\nforced: \"\"\n";
    const std::string usage = "\nTry 'grammask --help'.\n";
    // Puts the extra options between the tokenizer and the text file, so the cases differ in
    // nothing else.
    auto next = [](std::vector<std::string> extra) {
        std::vector<std::string> args{"next", "--grammar", "tokens.gbnf", "--tokenizer",
                                      "tiny.tiktoken"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("tokens-doc.txt");
        return args;
    };
    // The file's ids run up to 9, so a size of 12 leaves 10 and 11 free to mark the end of text.
    // With no end-of-text id nothing is allowed, since the text is complete and takes no further
    // byte. An id equal to the size is refused, as is one that already spells text. The order in
    // --eos does not matter: 11,10 is listed as 10, 11.
    expect_all({
        {next({"--eos=10", "--vocab-size", "12"}), "", 0,
         ended + "tokens: 1 of 12 allowed\n  e.g. 10 <end of text>\n", ""},
        {next({"--eos", "11,10", "--vocab-size=12"}), "", 0,
         ended + "tokens: 2 of 12 allowed\n  e.g. 10 <end of text>, 11 <end of text>\n", ""},
        {next({"--vocab-size=12"}), "", 0, ended + "tokens: 0 of 12 allowed\n", ""},
        {next({"--eos=3"}), "", 2, ended,
         "grammask: tiny.tiktoken: end-of-text id 3 spells the text \"ore\"\n"},
        {next({"--eos=12", "--vocab-size=12"}), "", 2, ended,
         "grammask: tiny.tiktoken: end-of-text id 12 is not below the vocabulary size 12\n"},
        {next({"--vocab-size=5"}), "", 2, ended,
         "grammask: tiny.tiktoken: vocabulary size 5 is below the file's highest id + 1 (10)\n"},
        {next({"--eos=1,x"}), "", 2, "", "grammask: option '--eos' needs a number" + usage},
        {next({"--vocab-size=0"}), "", 2, "",
         "grammask: option '--vocab-size' takes 1 to 16777216" + usage},
        {{"next", "--grammar", "tokens.gbnf", "--eos=5", "tokens-doc.txt"},
         "",
         2,
         "",
         "grammask: --eos and --vocab-size go with --tokenizer FILE" + usage},
        {{"check", "--grammar", "tokens.gbnf", "--eos=5", "tokens-doc.txt"},
         "",
         2,
         "",
         "grammask: unknown option '--eos=5'" + usage},
    });
    // The timings vary; the spelling of the document does not.
    const Outcome o = run(
        {"masks", "--grammar", "tokens.gbnf", "--tokenizer", "tiny.tiktoken", "tokens-doc.txt"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Compares the first line alone. Eight tokens need nine masks, one before each token and one
    // after the last.
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "13 bytes in 8 tokens, 9 masks over 10 ids");
    // The leading newline makes sure that the label starts a line. The figures after it are left
    // unchecked.
    for (const char *line :
         {"\ncompile ms: ", "\nfirst mask ms: ", "\nmask us: first ", "\nmemory: "})
        EXPECT_NE(o.out.find(line), std::string::npos) << line;
}
