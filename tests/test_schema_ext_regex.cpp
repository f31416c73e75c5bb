// Patterns against PCRE2 as the oracle, in UTF mode with Unicode properties and ECMAScript's
// escapes and end anchor: the grammar of a pattern (beside lengths) admits a string only
// where PCRE2 finds a match, and admits every string PCRE2 matches whose characters all regex
// dialects read alike. The strings: documents drawn from the grammar, their mutations, and
// random strings over the pattern's own characters and a character of each general category.
// The patterns: a table, and every pattern of the schema corpus that the translator keeps.
// The table of general categories is checked against PCRE2's, code point by code point.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "jsonschema/unicode_internal.h"
#include "testing/json_text.h"
#include "testing/schema_corpus.h"
#include "testing/translated.h"
#include "tools/sample.h"

#include <gtest/gtest.h>
#include <pcre2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string utf8(uint32_t cp) {
    unsigned char b[4];
    const int n = gm_text::utf8_encode(cp, b);
    return std::string(reinterpret_cast<const char *>(b), static_cast<size_t>(n));
}

std::vector<uint32_t> code_points(const std::string &s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const int k = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t v = k == 0 ? b : k == 1 ? (b & 0x1F) : k == 2 ? (b & 0x0F) : (b & 0x07);
        for (int j = 1; j <= k && i + j < s.size(); j++) v = (v << 6) | (s[i + j] & 0x3F);
        out.push_back(v);
        i += static_cast<size_t>(k) + 1;
    }
    return out;
}

std::string join(const std::vector<uint32_t> &cps) {
    std::string s;
    for (uint32_t cp : cps) s += utf8(cp);
    return s;
}

// The characters of a JSON string's text (as the grammar writes them: raw UTF-8, escapes for
// the quote, the backslash and the controls).
std::string unquote(const std::string &doc) {
    std::string s;
    for (size_t i = 1; i + 1 < doc.size(); i++) {
        if (doc[i] != '\\') {
            s += doc[i];
            continue;
        }
        const char e = doc[++i];
        switch (e) {
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u':
            s += utf8(static_cast<uint32_t>(std::stoul(doc.substr(i + 1, 4), nullptr, 16)));
            i += 4;
            break;
        default: s += e;
        }
    }
    return s;
}

// A pattern as PCRE2 reads ECMA-262's: \uHHHH and \u{...}, $ at the very end only, [^] any
// character, and only CR and LF as line ends (for the dot; ECMA-262's U+2028 and U+2029 are
// left out of the strings compared exactly).
struct oracle {
    pcre2_code *code = nullptr;
    pcre2_match_data *md = nullptr;
    explicit oracle(const std::string &pattern) {
        pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
        pcre2_set_compile_extra_options(cc, PCRE2_EXTRA_ALT_BSUX);
        int err;
        PCRE2_SIZE at;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY |
                                 PCRE2_ALLOW_EMPTY_CLASS,
                             &err, &at, cc);
        pcre2_compile_context_free(cc);
        if (code != nullptr) md = pcre2_match_data_create_from_pattern(code, nullptr);
    }
    ~oracle() {
        pcre2_match_data_free(md);
        pcre2_code_free(code);
    }
    oracle(const oracle &) = delete;
    oracle &operator=(const oracle &) = delete;
    bool matches(const std::string &s) const {
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md,
                           nullptr) >= 0;
    }
};

// Characters every Unicode version since 3.2.0 and every dialect read alike: ASCII, and one
// of each general category that no dialect's \\w, \\d or \\s takes; then one of each that
// Unicode-aware dialects take for \\w, \\d or \\s (agreed where the pattern has none of
// them); then those they do not agree on: unassigned, assigned since, \\s in some dialects
// only, line ends the dot reads differently.
const uint32_t kAgreed[] = {'a',    'Z',    '0',    '9',    '_',    '-',    '.',    ':',    '/',
                            ' ',    '\t',   '"',    '\\',   '@',    '+',    '=',    '{',    '}',
                            '[',    ']',    '(',    ')',    '*',    '?',    '^',    '$',    '|',
                            ',',    '#',    '%',    '\x01', 0x00BF, 0x00AB, 0x00BB, 0x2014, 0x00B1,
                            0x20AC, 0x00A8, 0x00A9, 0x20DD, 0x00AD, 0xE000};
const uint32_t kLettersAndDigits[] = {0x00E9, 0x0416, 0x01C5, 0x02B0, 0x4E2D, 0x0663, 0x00BD,
                                      0x216B, 0x203F, 0x0301, 0x0903, 0x3000, 0x00A0};
const uint32_t kDisputed[] = {0x0378, 0x1F600, 0x0221, 0x180E, 0xFEFF, 0x0085,
                              0x001C, 0x2028,  0x2029, '\n',   '\r',   0x000B};

// Whether the pattern uses an escape whose characters dialects dispute beyond ASCII (\\b and
// \\B ask about \\w).
bool disputes_letters(const std::string &pattern) {
    for (size_t i = 0; i + 1 < pattern.size(); i++)
        if (pattern[i] == '\\') {
            if (std::strchr("dDwWsSvbB", pattern[i + 1]) != nullptr) return true;
            i++;
        }
    return false;
}

struct checker {
    const std::string &pattern;
    unsigned min_len, max_len;
    const grammar &g;
    const oracle &o;
    std::vector<uint32_t> alphabet;     // agreed characters, the pattern's own among them
    std::vector<uint32_t> all_alphabet; // and the disputed ones
    int admitted = 0, matched = 0;

    bool wanted(const std::string &s) const {
        const size_t n = code_points(s).size();
        return n >= min_len && n <= max_len && o.matches(s);
    }
    bool agreed(const std::vector<uint32_t> &cps) const {
        for (uint32_t cp : cps)
            if (std::find(alphabet.begin(), alphabet.end(), cp) == alphabet.end()) return false;
        return true;
    }
    void check(const std::vector<uint32_t> &cps) {
        const std::string s = join(cps);
        const int got = g.accepts(json_quoted(s));
        ASSERT_GE(got, 0) << pattern << ": a limit on \"" << s << "\"";
        const bool want = wanted(s);
        if (got == 1) {
            admitted++;
            ASSERT_TRUE(want) << "the grammar of " << pattern << " (" << min_len << ".." << max_len
                              << ") admits \"" << s << "\", which PCRE2 refuses";
        }
        if (want && agreed(cps)) {
            matched++;
            ASSERT_EQ(got, 1) << "the grammar of " << pattern << " (" << min_len << ".." << max_len
                              << ") refuses \"" << s << "\", which PCRE2 matches";
        }
    }
};

// Draws, mutations and random strings of one pattern beside lengths.
// some: whether the grammar must admit a string (1), none (0), or either (-1).
void differential(const std::string &pattern_json, const std::string &pattern, unsigned min_len,
                  unsigned max_len, std::mt19937_64 &rng, int rounds, bool must_translate,
                  int some = 1) {
    std::string schema = R"({"type":"string","pattern":)" + pattern_json;
    if (min_len) schema += ",\"minLength\":" + std::to_string(min_len);
    if (max_len != ~0u) schema += ",\"maxLength\":" + std::to_string(max_len);
    schema += "}";
    grammar g(schema);
    if (g.m == nullptr && !must_translate) return; // no string, or past a limit
    ASSERT_NE(g.m, nullptr) << schema << ": " << g.error;
    oracle o(pattern);
    ASSERT_NE(o.code, nullptr) << pattern;
    checker k{pattern, min_len, max_len, g, o, {}, {}};
    // a class negating \\d, \\w or \\s leaves out every non-ASCII character (what some
    // dialect's escape might take)
    const bool disputed = disputes_letters(pattern);
    for (uint32_t cp : kAgreed)
        if (cp < 0x80 || !disputed) k.alphabet.push_back(cp);
    if (!disputed)
        for (uint32_t cp : kLettersAndDigits) k.alphabet.push_back(cp);
    for (uint32_t cp : code_points(pattern))
        if (cp >= 0x20 && (cp < 0x80 || !disputed) &&
            std::find(std::begin(kDisputed), std::end(kDisputed), cp) == std::end(kDisputed))
            k.alphabet.push_back(cp);
    k.all_alphabet = k.alphabet;
    for (uint32_t cp : kAgreed) k.all_alphabet.push_back(cp);
    for (uint32_t cp : kLettersAndDigits) k.all_alphabet.push_back(cp);
    for (uint32_t cp : kDisputed) k.all_alphabet.push_back(cp);
    auto pick = [&](const std::vector<uint32_t> &from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    sampler s(g.p);
    ASSERT_TRUE(s.ok());
    std::string doc;
    for (int round = 0; round < rounds; round++) {
        // a document of the grammar, then a character changed, added or taken away
        std::vector<uint32_t> cps;
        if (s.draw(rng, doc, round % 2 ? 20 : 400)) cps = code_points(unquote(doc));
        k.check(cps);
        if (::testing::Test::HasFatalFailure()) return;
        for (int m = 0; m < 4; m++) {
            std::vector<uint32_t> t = cps;
            const size_t at = std::uniform_int_distribution<size_t>(0, t.size())(rng);
            const uint32_t ch = pick(m % 2 ? k.all_alphabet : k.alphabet);
            switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
            case 0: t.insert(t.begin() + static_cast<long>(at), ch); break;
            case 1:
                if (at < t.size()) t[at] = ch;
                break;
            default:
                if (at < t.size()) t.erase(t.begin() + static_cast<long>(at));
            }
            k.check(t);
            if (::testing::Test::HasFatalFailure()) return;
        }
        // a short random string
        std::vector<uint32_t> r(std::uniform_int_distribution<size_t>(0, 8)(rng));
        for (uint32_t &cp : r) cp = pick(round % 3 ? k.alphabet : k.all_alphabet);
        k.check(r);
        if (::testing::Test::HasFatalFailure()) return;
    }
    if (some == 1) {
        EXPECT_GT(k.admitted, 0) << schema;
    } else if (some == 0) {
        EXPECT_EQ(k.admitted, 0) << schema;
    }
}

// The pattern's JSON text (a string literal of a C++ raw string) to the pattern.
std::string json_unescape(const std::string &lit) {
    return unquote(lit);
}

const struct {
    const char *pattern_json;
    unsigned min_len, max_len;
} kPatterns[] = {
    {R"("^\\p{L}+$")", 0, ~0u},
    {R"("^[\\p{L}\\p{Z}\\p{N}_.:/=+\\-@]*$")", 1, 12},
    {R"("^\\P{C}*$")", 0, 10},
    {R"("[^\\p{L}\\p{N}]")", 0, ~0u},
    {R"("^[^\\P{Lu}]+$")", 0, ~0u},
    {R"("^\\p{Lu}\\p{Ll}*$")", 0, ~0u},
    {R"("^[\\p{L}\\p{M}\\p{S}\\p{N}\\p{P}]+$")", 1, 8},
    {R"("^\\p{Nd}{2,3}$")", 0, ~0u},
    {R"("^[\\p{Zs}\\p{Sc}]$")", 0, ~0u},
    {R"("^[\\P{Any}a]$")", 0, ~0u},
    {R"("^\\p{ASCII}*$")", 0, 6},
    {R"("^[^\\P{Cn}]?x$")", 0, ~0u},
    {R"("^(\\p{Pi}|\\p{Pf})\\p{Lu}$")", 0, ~0u},
    {R"("\\u{1F600}|\\u00e9")", 0, ~0u},
    {R"("^[\\w-]+(\\.[\\w-]+)*$")", 0, 9},
    {R"("^[^:\\s]+:\\S")", 0, ~0u},
    {R"("^\\d{2}-[^\\d]$")", 0, ~0u},
    {R"("a.c")", 0, 7},
    {R"("^[]$|^[^]$")", 0, ~0u},
    // assertions: lookarounds at the start, after a prefix, at the end, inside a repeated
    // group, nested, beside ^ and $ inside them; anchors inside the pattern
    {R"j("^(?!\\s*$).+")j", 0, ~0u},
    {R"j("^(?![0-9]+$)(?!-)[a-zA-Z0-9-]{1,12}$")j", 0, ~0u},
    {R"j("(?=^.{3,12}$)(?!^(\\d+\\.)+\\d+$)(?!.*\\.\\.)[a-z0-9.]+")j", 0, ~0u},
    {R"j("^[0-9a-z\\.\\-]*(?<!\\.)$")j", 0, ~0u},
    {R"j("^(((?!-)[A-Za-z0-9-]{0,6}[A-Za-z0-9])\\.)+[a-z]{2,4}$")j", 0, ~0u},
    {R"j("^((?!\\\\[nr]).)+$")j", 0, ~0u},
    {R"j("(?!^.*--)(?!^[0-9]+$)^[a-z0-9-]+$")j", 0, ~0u},
    {R"j("^(?=^\\$)(?=^\\S+$).*$")j", 0, ~0u},
    {R"j("(?!.*[.]git$)[\\w\\-.]*")j", 0, 10},
    {R"j("^(?!:).*[^\\s].*")j", 0, ~0u},
    {R"j("^a(?=b(?!c))")j", 0, ~0u},
    {R"j("(?<=a|bc)d(?<!xd)")j", 0, ~0u},
    {R"j("^(?:(?<!a)b|a)+$")j", 0, ~0u},
    {R"j("x(?=y)|(?<=x)y$")j", 0, ~0u},
    {R"j("^vpc-([a-z0-9]{3}$|[a-z0-9]{5}$)")j", 0, ~0u},
    {R"j("(^(?!_{2}))(^[a-zA-Z0-9_]+$)")j", 0, ~0u},
    {R"j("(?:^@[a-z]+/|^)[a-z]+$")j", 0, ~0u},
    {R"j("^([a-fA-F\\d:\\.]+($|/\\d{1,3}$))")j", 0, ~0u},
    {R"j("a$b|^c$^|x$$")j", 0, ~0u},
    {R"j("(?=a)[ab]|c(?!)|d")j", 0, ~0u},
    {R"j("^(?=.{2,5}$)(?!.*(.)\\.)")j", 0, ~0u},
    {R"j("[a-z]([a-z-]){0,62}(?<!-)$")j", 0, ~0u},
    {R"j("^-[a-z]([a-z-]){0,40}(?<!-)$|^:")j", 0, 30},
    {R"j("^(\\/|(\\/(?!\\.)+[^$#<>;`|&?\\/]+)+)$")j", 0, ~0u},
    {R"j("^(?=b)*a(?!b){2,3}")j", 0, ~0u},
    {R"j("(?!((^[ ]+.*)|(.*[:/|]+.*)|(.*[ ]+$))).+")j", 0, ~0u},
    {R"j("(?=(^a|b)c)..")j", 0, ~0u},
    // a lookaround's counts beside a bound: the characters it looks at are counted once
    {R"j("^(?=a{0,2}$)a")j", 0, 3},
    {R"j("^(?!a{0,2}$)a{2}")j", 0, 3},
    // word boundaries
    {R"j("\\bab?\\b")j", 0, ~0u},
    {R"j("^\\w+\\b.\\B-\\B.")j", 0, ~0u},
    {R"j("\\Ba\\B|\\b$")j", 0, ~0u},
    // ECMA-262's legacy class forms: '[' in a class, octal escapes
    {R"j("^[[A-Z0-9]{1,3}$")j", 0, ~0u},
    {R"j("^[^/:|\\000-\\037]+$")j", 0, ~0u},
    {R"j("^\\0[\\01-\\3\\101]\\012?$")j", 0, ~0u},
};

TEST(SchemaExtRegex, PatternsAgreeWithPcre2) {
    std::mt19937_64 rng(2026);
    for (const auto &row : kPatterns) {
        SCOPED_TRACE(row.pattern_json);
        differential(row.pattern_json, json_unescape(row.pattern_json), row.min_len, row.max_len,
                     rng, 150, true);
        if (HasFatalFailure()) return;
    }
}

// Anchors that can never hold: the pattern matches nothing, and its grammar admits no string.
TEST(SchemaExtRegex, AnchorsThatCannotHoldMatchNothing) {
    const char *const kRows[] = {
        R"j(".*/^[\\d]{2}$/.*")j", R"j("/^[a-z0-9._]+$/")j", R"j("a$b|c^")j",
        R"j("(?=a)b|(?!)")j",      R"j("^(?<=x)")j",
    };
    std::mt19937_64 rng(5);
    for (const char *row : kRows) {
        SCOPED_TRACE(row);
        differential(row, json_unescape(row), 0, ~0u, rng, 40, true, 0);
        if (HasFatalFailure()) return;
    }
}

// ECMA-262's own reading, by the RegExp of Node.js: every string of up to three characters
// over the pattern's ASCII characters and a few others, through the grammar and through
// RegExp.prototype.test alike. PCRE2 and Python's re refuse some of these forms (a class
// escape beside '-'), or read them otherwise.
TEST(SchemaExtRegex, LegacyFormsAndAssertionsAgreeWithEcma262) {
    const char *const kRows[] = {
        // Annex B: a class escape beside '-' is no range
        R"j("^[\\w-.+]+@[\\w-.]+$")j",
        R"j("^[a-\\d]$")j",
        R"j("^[\\d-\\s]+$")j",
        R"j("^[\\w-a-c]$")j",
        R"j("^[^\\w-.]$")j",
        R"j("^((`[\\w\\- ]+`)|([\\w\\-]+))$")j",
        // '[' in a class is a character
        R"j("^[[A-Z0-9]{1,2}$")j",
        R"j("^[^[\\]]$")j",
        R"j("[[]")j",
        // legacy octal escapes
        R"j("^[^/:|\\000-\\037]+$")j",
        R"j("^[\\1-\\7\\60]$")j",
        R"j("^\\0[\\101-\\103]\\0618?$")j",
        // assertions and anchors anywhere
        R"j("^(?!\\s*$).+")j",
        R"j("^[0-9a-z.-]*(?<!\\.)$")j",
        R"j("(?=^.{2,3}$)(?!^\\d+$)")j",
        R"j("^(?:(?!-)[a-c-]{1,2}\\.)+$")j",
        R"j("a(?=b)|(?<!a)b")j",
        R"j("(?<=^|-)[ab]$")j",
        R"j("(^(?!_{2}))(^[a-c_]+$)")j",
        R"j("^a$|b$c|^$")j",
        R"j("\\ba-?\\b|\\B\\.\\B")j",
    };
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs Node.js (Debian package nodejs)";
    char name[] = "/tmp/grammask_ecma_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string in = std::string(name) + ".in", out = std::string(name) + ".out";
    // the strings of each pattern, one JSON line each: [pattern, string]
    std::vector<std::pair<std::string, std::vector<std::string>>> cases;
    {
        std::ofstream f(in);
        for (const char *row : kRows) {
            const std::string pattern = json_unescape(row);
            std::string alphabet = "a0_-. \x01";
            for (char ch : pattern)
                if (ch > 0x20 && ch < 0x7F && alphabet.find(ch) == std::string::npos)
                    alphabet += ch;
            std::vector<std::string> strs{""};
            for (size_t from = 0, len = 1; len <= 3; len++) {
                const size_t to = strs.size();
                for (size_t k = from; k < to; k++)
                    for (char ch : alphabet) strs.push_back(strs[k] + ch);
                from = to;
            }
            for (const std::string &x : strs) f << "[" << row << "," << json_quoted(x) << "]\n";
            cases.emplace_back(row, strs);
        }
    }
    const std::string script = "const l=require('fs').readFileSync('" + in +
                               "','utf8').split('\\n').filter(x=>x);const c={};"
                               "process.stdout.write(l.map(x=>{const [p,s]=JSON.parse(x);"
                               "return (c[p]=c[p]||new RegExp(p)).test(s)?'1':'0'}).join(''))";
    ASSERT_EQ(std::system(("node -e \"" + script + "\" > " + out).c_str()), 0);
    std::ifstream r(out);
    std::string verdicts((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(name);
    size_t at = 0;
    for (const auto &[row, strs] : cases) {
        SCOPED_TRACE(row);
        grammar g(std::string(R"({"type":"string","pattern":)") + row + "}");
        ASSERT_NE(g.m, nullptr) << g.error;
        for (const std::string &x : strs) {
            ASSERT_LT(at, verdicts.size());
            EXPECT_EQ(g.accepts(json_quoted(x)), verdicts[at++] - '0') << json_quoted(x);
        }
    }
    EXPECT_EQ(at, verdicts.size());
}

// Patterns beside bounds past the counted limit: searched (any characters, then the
// pattern's own automaton counted, also where the search's automaton has too many states),
// counts the bound leaves unreachable (unbounded), and bounds the pattern implies (dropped).
// A match padded before, after and on both sides to lengths about each bound, with characters
// of one to four bytes (the bounds count code points), and documents drawn and mutated.
TEST(SchemaExtRegex, PatternsBesideLongBounds) {
    const struct {
        const char *pattern_json, *match;
        unsigned min_len, max_len;
        uint32_t before, after; // the padding's characters
    } kRows[] = {
        {R"("arn:aws:iam::\\d{12}:role/?[a-zA-Z_0-9+=,.@\\-_/]+")",
         "arn:aws:iam::123456789012:role/x", 20, 2048, 'z', '~'},
        {R"("arn:aws:kms:.*:[0-9]+:.*")", "arn:aws:kms:eu:12:", 20, 2048, 'z', '~'},
        {R"("a-b0")", "a-b0", 3, 9000, 'z', '~'},
        // counts unbounded under the bound (63: a run of 61 fits, 62 cannot), and not (64:
        // the run of 62 fits and is no match)
        {R"("[a-z0-9][\\.\\-a-z0-9]{1,61}[a-z0-9]")", "a-b", 3, 63, '_', 0xE9},
        {R"("[a-z0-9][\\.\\-a-z0-9]{1,61}[a-z0-9]")",
         "a-------------------------------------------------------------b", 3, 63, '-', '-'},
        {R"("[a-z0-9][\\.\\-a-z0-9]{1,61}[a-z0-9]")",
         "a--------------------------------------------------------------b", 3, 64, '-', '-'},
        {R"x("(^.{1,1020}.jpg$)|(^.{1,1019}.jpeg$)")x", "a.jpeg", 1, 1024, 0xE9, 0x20AC},
        // a search whose automaton passes its limit of states (a run counted in every field
        // under way at once), written as any characters and then the pattern counted
        {R"("[a-zA-Z0-9][a-zA-Z0-9._-]{0,127}|arn:[a-z0-9-\\.]{1,63}:[a-z0-9-\\.]{0,63}:[a-z0-9-\\.]{0,63}:[a-z0-9-\\.]{0,63}:[^/].{0,1023}")",
         "arn:aws:s3:eu:1:x", 1, 1224, '/', 0xE9},
        // alternatives searched on both sides, each a search of its own: as one search
        {R"("^Y|M|W|D|H|30min|15min|10min|5min|1min$")", "5min", 1, 5, 0x20AC, 'Y'},
        {R"("^Y|M|W|D|H|30min|15min|10min|5min|1min$")", "1min", 1, 5, 'n', 'q'},
        // implied by the pattern (the second's automaton passes its limit of states: the
        // pattern alone)
        {R"("^[^\\u0000\\u2028\\r\\n]{3,4357}$")", "abc", 3, 4357, 0x10348, 0xE9},
        {R"("^.{1,1020}x.{0,3}$")", "axyz", 1, 1024, 0xE9, 'x'},
    };
    std::mt19937_64 rng(11);
    for (const auto &row : kRows) {
        SCOPED_TRACE(row.pattern_json);
        const std::string pattern = json_unescape(row.pattern_json);
        const std::string schema = std::string(R"({"type":"string","pattern":)") +
                                   row.pattern_json +
                                   ",\"minLength\":" + std::to_string(row.min_len) +
                                   ",\"maxLength\":" + std::to_string(row.max_len) + "}";
        grammar g(schema);
        ASSERT_NE(g.m, nullptr) << schema << ": " << g.error;
        oracle o(pattern);
        ASSERT_NE(o.code, nullptr);
        const std::vector<uint32_t> m = code_points(row.match);
        for (unsigned target : {row.min_len - 1, row.min_len, row.min_len + 1, row.max_len - 1,
                                row.max_len, row.max_len + 1}) {
            if (target < m.size()) continue;
            const size_t pad = target - m.size();
            for (size_t before : {size_t{0}, pad / 2, pad}) {
                std::vector<uint32_t> cps(before, row.before);
                cps.insert(cps.end(), m.begin(), m.end());
                cps.insert(cps.end(), pad - before, row.after);
                const std::string s = join(cps);
                const bool want =
                    cps.size() >= row.min_len && cps.size() <= row.max_len && o.matches(s);
                ASSERT_EQ(g.accepts(json_quoted(s)), want ? 1 : 0)
                    << "length " << cps.size() << ", " << before << " before the match";
            }
        }
        differential(row.pattern_json, pattern, row.min_len, row.max_len, rng, 40, true);
        if (HasFatalFailure()) return;
    }
}

// ECMA-262's other names of the categories name the same characters as the short ones.
TEST(SchemaExtRegex, LongNamesAreTheShortOnes) {
    const struct {
        const char *name, *same;
    } kRows[] = {
        {"General_Category=Decimal_Number", "Nd"},
        {"gc=Letter", "L"},
        {"Letter", "L"},
        {"digit", "Nd"},
        {"punct", "P"},
        {"Combining_Mark", "M"},
        {"Cased_Letter", "LC"},
        {"Other", "C"},
        {"Space_Separator", "Zs"},
    };
    for (const auto &row : kRows) {
        const std::string a = std::string(R"({"type":"string","pattern":"^[\\p{)") + row.name +
                              R"(}x]\\P{)" + row.name + R"(}$"})";
        const std::string b = std::string(R"({"type":"string","pattern":"^[\\p{)") + row.same +
                              R"(}x]\\P{)" + row.same + R"(}$"})";
        const outcome x = translate(a), y = translate(b);
        ASSERT_NE(x.text, "") << a << ": " << x.err.message;
        EXPECT_EQ(x.text, y.text) << row.name;
    }
}

// Every distinct "pattern" string of the corpus (found in the files' text) that the
// translator keeps and PCRE2 reads, alone and beside the lengths of its schema's own kind.
TEST(SchemaExtRegex, CorpusPatternsAgreeWithPcre2) {
    const std::vector<std::string> files = schema_corpus::files(schema_corpus::list::all);
    if (files.empty()) GTEST_SKIP() << schema_corpus::FETCH_HINT;
    std::vector<std::string> seen;
    std::mt19937_64 rng(7);
    int compared = 0;
    for (const std::string &path : files) {
        const std::string text = schema_corpus::read(path);
        for (size_t at = text.find("\"pattern\""); at != std::string::npos;
             at = text.find("\"pattern\"", at + 1)) {
            size_t i = at + 9;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) i++;
            if (i >= text.size() || text[i] != ':') continue;
            i++;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) i++;
            if (i >= text.size() || text[i] != '"') continue;
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            if (end >= text.size()) continue;
            const std::string lit = text.substr(i, end + 1 - i);
            if (std::find(seen.begin(), seen.end(), lit) != seen.end()) continue;
            seen.push_back(lit);
            const std::string pattern = json_unescape(lit);
            if (grammar(R"({"type":"string","pattern":)" + lit + "}").m == nullptr) continue;
            if (oracle(pattern).code == nullptr) continue;
            SCOPED_TRACE(path);
            differential(lit, pattern, 0, ~0u, rng, 6, true, -1);
            if (HasFatalFailure()) return;
            differential(lit, pattern, 2, 64, rng, 6, false, -1);
            if (HasFatalFailure()) return;
            compared++;
        }
    }
    EXPECT_GT(compared, 0);
}

// The table's categories are PCRE2's (the same Unicode version), at every code point.
TEST(SchemaExtRegex, CategoryTableIsPcre2s) {
    static const char *const kNames[] = {
        "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
        "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};
    static_assert(sizeof kNames / sizeof kNames[0] == sx::UC_CATEGORIES);
    std::string groups;
    for (const char *name : kNames)
        groups += std::string(groups.empty() ? "" : "|") + "(\\p{" + name + "})";
    int err;
    PCRE2_SIZE at;
    std::unique_ptr<pcre2_code, void (*)(pcre2_code *)> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(groups.data()), groups.size(),
                      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &at, nullptr),
        pcre2_code_free);
    ASSERT_TRUE(code);
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(code.get(), nullptr);
    uint32_t cp = 0;
    for (uint32_t i = 0; i < sx::kUnicodeRunCount; i++) {
        const uint32_t end =
            i + 1 < sx::kUnicodeRunCount ? sx::kUnicodeRuns[i + 1] >> 10 : 0x110000;
        const uint32_t want = (sx::kUnicodeRuns[i] >> 5) & 31;
        for (; cp < end; cp++) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue; // no UTF-8 form: PCRE2 cannot be asked
            const std::string s = utf8(cp);
            const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(),
                                       0, PCRE2_ANCHORED, md, nullptr);
            int got = -1;
            for (int g = 1; rc > 0 && g < rc; g++)
                if (pcre2_get_ovector_pointer(md)[2 * g] != PCRE2_UNSET) got = g - 1;
            ASSERT_EQ(got, static_cast<int>(want)) << "U+" << std::hex << cp;
        }
    }
    pcre2_match_data_free(md);
    EXPECT_EQ(cp, 0x110000u);
}

} // namespace
