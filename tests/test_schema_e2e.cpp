// Translated schemas end to end: the grammar text compiles, and documents
// walked through the recogniser byte by byte are accepted or refused exactly
// where they should be, checked by a table and against a matcher written
// directly from the schema forms.
#include "grammar/grammar.h"
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// A compiled translation of one schema.
struct compiled {
    std::unique_ptr<gr_grammar> g{new gr_grammar()};
    std::string error; // the translator's or the compiler's message

    explicit compiled(const std::string &schema) {
        char err[160] = "";
        char *text = schema_to_gbnf(schema.c_str(), err, sizeof err);
        if (text == nullptr) {
            error = err;
            return;
        }
        if (gr_parse(g.get(), text) != 0) error = std::string(g->err) + " in:\n" + text;
        free(text);
    }
    ~compiled() { gr_free(g.get()); }
};

// Where a walk ended: the bytes accepted, the code that stopped it (1 when
// every byte was accepted) and whether the text may end there.
struct walk_result {
    size_t accepted = 0;
    int code = 1;
    int can_end = 0;
};

walk_result walk(const gr_grammar *g, const std::string &doc) {
    auto s = std::make_unique<gr_state>();
    gr_state_init(s.get(), g);
    walk_result w;
    for (unsigned char c : doc) {
        w.code = gr_accept(s.get(), c);
        if (w.code != 1) return w;
        w.accepted++;
    }
    uint8_t mask[32];
    gr_admissible(s.get(), mask, &w.can_end);
    return w;
}

const char kFlat[] =
    R"({"type":"object","properties":{"score":{"type":"integer"},"verdict":{"type":"string"}},"required":["score","verdict"]})";
const char kNested[] =
    R"({"type":"object","properties":{"meta":{"type":"object","properties":{"ok":{"type":"boolean"}},"required":["ok"]},"rows":{"type":"array","minItems":1,"items":{"type":"object","properties":{"v":{"type":"number"},"note":{"type":"null"}},"required":["v","note"]}}},"required":["meta","rows"]})";

struct doc_case {
    const char *name;
    const char *schema;
    std::string doc;
    long refused_at; // index of the byte refused, or -1 when all are accepted
    int can_end;     // after all bytes were accepted
};

void PrintTo(const doc_case &c, std::ostream *os) {
    *os << c.name;
}

class Documents : public ::testing::TestWithParam<doc_case> {};

TEST_P(Documents, WalkEndsAsExpected) {
    const doc_case &c = GetParam();
    compiled t(c.schema);
    ASSERT_EQ(t.error, "");
    walk_result w = walk(t.g.get(), c.doc);
    if (c.refused_at < 0) {
        EXPECT_EQ(w.code, 1);
        EXPECT_EQ(w.accepted, c.doc.size());
        EXPECT_EQ(w.can_end, c.can_end);
    } else {
        EXPECT_EQ(w.code, 0);
        EXPECT_EQ(w.accepted, static_cast<size_t>(c.refused_at));
    }
}

const doc_case kDocCases[] = {
    {"flat", kFlat, R"({"score":5,"verdict":"ok"})", -1, 1},
    {"flat_spaced_and_escaped", kFlat,
     " {\t\"score\" : -12 ,\n\"verdict\" :\r\"a\\\"b\\u00e9\xc3\xa9\" } ", -1, 1},
    {"flat_members_swapped", kFlat, R"({"verdict":"ok","score":5})", 2, 0},
    {"flat_leading_zero", kFlat, R"({"score":05,"verdict":"ok"})", 10, 0},
    {"flat_fraction_for_integer", kFlat, R"({"score":1.5,"verdict":"ok"})", 10, 0},
    {"flat_member_missing", kFlat, R"({"score":5})", 10, 0},
    {"flat_extra_member", kFlat, R"({"score":5,"verdict":"ok","x":1})", 25, 0},
    {"flat_unfinished", kFlat, R"({"score":5,"verdict":"ok")", -1, 0},
    {"flat_raw_control_in_string", kFlat, "{\"score\":5,\"verdict\":\"a\x01\"}", 23, 0},
    {"flat_bad_escape", kFlat, R"({"score":5,"verdict":"\x"})", 23, 0},
    {"nested", kNested, R"({"meta":{"ok":true},"rows":[{"v":1.5e3,"note":null}]})", -1, 1},
    {"nested_two_rows", kNested,
     R"({"meta":{"ok":false},"rows":[{"v":-0,"note":null} , {"v":2E-1,"note":null}]})", -1, 1},
    {"nested_rows_empty", kNested, R"({"meta":{"ok":true},"rows":[]})", 28, 0},
    {"nested_trailing_comma", kNested, R"({"meta":{"ok":true},"rows":[{"v":1,"note":null},]})", 48,
     0},
    {"nested_bad_literal", kNested, R"({"meta":{"ok":tru},"rows":[]})", 17, 0},
    {"array_empty", R"({"type":"array","items":{"type":"integer"}})", "[ ]", -1, 1},
    {"array_items", R"({"type":"array","items":{"type":"integer"}})", "[1, 2 ,3]", -1, 1},
    {"array_trailing_comma", R"({"type":"array","items":{"type":"integer"}})", "[1,]", 3, 0},
    {"enum_member", R"({"enum":["no_fit","partial_fit"]})", R"("partial_fit")", -1, 1},
    {"enum_prefix_of_member", R"({"enum":["no_fit","partial_fit"]})", R"("part")", 5, 0},
    {"enum_shared_prefix", R"({"enum":[1,12]})", "12", -1, 1},
    {"enum_shared_prefix_short", R"({"enum":[1,12]})", "1 ", -1, 1},
    {"const_escaped_line_feed", R"({"const":"a\nb"})", R"("a\nb")", -1, 1},
    {"const_raw_line_feed_refused", R"({"const":"a\nb"})", "\"a\nb\"", 2, 0},
    {"const_unit_separator", R"({"const":"\u001f"})", R"("\u001f")", -1, 1},
    {"const_quote_and_backslash", R"({"const":"q\"\\"})", R"("q\"\\")", -1, 1},
    {"const_delete_byte", R"({"const":"\u007f"})", "\"\x7f\"", -1, 1},
    {"const_number_17_digits", R"({"const":0.1})", "0.10000000000000001", -1, 1},
    {"const_number_short_form", R"({"const":0.1})", "0.1", -1, 0},
    {"const_number_other_spelling", R"({"const":2})", "2.0", 1, 0},
    {"boolean_cut", R"({"type":"boolean"})", "tru", -1, 0},
    {"boolean_wrong", R"({"type":"boolean"})", "trux", 3, 0},
    {"number_exponent_sign", R"({"type":"number"})", "-0.5e+10", -1, 1},
    {"number_exponent_empty", R"({"type":"number"})", "1e", -1, 0},
    {"object_without_properties", R"({"type":"object","properties":{}})", "{ }", -1, 1},
    {"object_without_properties_member", R"({"type":"object","properties":{}})", R"({"a":1})", 1,
     0},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, Documents, ::testing::ValuesIn(kDocCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A schema of the accepted subset, built at random, with its schema text and
// a matcher for its documents written straight from the forms: every token
// may be surrounded by JSON whitespace, a constant matches its one canonical
// text, objects hold every property in order and nothing else.
struct node {
    enum kind_t { STRING, NUMBER, INTEGER, BOOLEAN, NUL, LITERALS, OBJECT, ARRAY } kind;
    std::vector<std::string> literals;               // LITERALS: the document text of each
    std::vector<std::pair<std::string, node>> props; // OBJECT: key text, schema
    std::vector<node> item;                          // ARRAY: exactly one
    bool min_one = false;
    std::string schema;
};

// Constants as written in a schema, and the one document text each matches.
const std::pair<const char *, const char *> kConstants[] = {
    {"2", "2"},
    {"2.50", "2.5"},
    {"-0", "0"},
    {"1e2", "100"},
    {"0.1", "0.10000000000000001"},
    {"1", "1"},
    {"12", "12"},
    {"true", "true"},
    {"null", "null"},
    {R"("a")", R"("a")"},
    {R"("ab")", R"("ab")"},
    {R"("a\u0062")", R"("ab")"},
    {R"("t\tq\"b\\")", R"("t\tq\"b\\")"},
    {R"("\u0001\u001F")", R"("\u0001\u001f")"},
    {R"("\u00e9")", "\"\xc3\xa9\""},
};
// Property names as written in a schema, and their document text.
const std::pair<const char *, const char *> kNames[] = {{R"("a")", R"("a")"},
                                                        {R"("b")", R"("b")"},
                                                        {R"("k\"x")", R"("k\"x")"},
                                                        {R"("\u0061")", R"("a")"}};
// Sample texts for the scalar types.
const char *const kStrings[] = {R"("")", R"("x y")", R"("\n\u00e9\/")", "\"\xc3\xa9\"", R"("\"")"};
const char *const kNumbers[] = {"0", "-1.5e+3", "12", "3.25E-2", "-0"};
const char *const kIntegers[] = {"0", "-7", "42"};

struct generator {
    std::mt19937 rng;
    explicit generator(unsigned seed) : rng(seed) {}

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    template <class T, size_t N> const T &pick(const T (&a)[N]) { return a[below(N)]; }

    node make(int depth) {
        node n;
        static const std::pair<node::kind_t, const char *> kScalars[] = {
            {node::STRING, R"({"type":"string"})"},   {node::NUMBER, R"({"type":"number"})"},
            {node::INTEGER, R"({"type":"integer"})"}, {node::BOOLEAN, R"({"type":"boolean"})"},
            {node::NUL, R"({"type":"null"})"},
        };
        // Containers only in the first three levels, so documents stay small.
        size_t choice = below(depth >= 3 ? 6 : 8);
        if (choice < 5) {
            n.kind = kScalars[choice].first;
            n.schema = kScalars[choice].second;
            return n;
        }
        switch (choice) {
        case 5: {
            n.kind = node::LITERALS;
            if (below(2) == 0) {
                const auto &c = pick(kConstants);
                n.literals.push_back(c.second);
                n.schema = std::string(R"({"const":)") + c.first + "}";
                break;
            }
            n.schema = R"({"enum":[)";
            for (size_t i = 0, count = 1 + below(3); i < count; i++) {
                const auto &c = pick(kConstants);
                n.literals.push_back(c.second);
                n.schema += (i > 0 ? "," : "") + std::string(c.first);
            }
            n.schema += "]}";
            break;
        }
        case 6: {
            n.kind = node::OBJECT;
            std::string props, required;
            for (size_t i = 0, count = below(4); i < count; i++) {
                const auto &name = pick(kNames);
                node child = make(depth + 1);
                props += (i > 0 ? "," : "") + std::string(name.first) + ":" + child.schema;
                required += (i > 0 ? "," : "") + std::string(name.first);
                n.props.emplace_back(name.second, std::move(child));
            }
            n.schema = R"({"type":"object","properties":{)" + props + "}";
            if (below(2) == 0) n.schema += R"(,"required":[)" + required + "]";
            n.schema += "}";
            break;
        }
        default: {
            n.kind = node::ARRAY;
            n.min_one = below(2) == 0;
            n.item.push_back(make(depth + 1));
            n.schema = R"({"type":"array",)" + std::string(n.min_one ? R"("minItems":1,)" : "") +
                       R"("items":)" + n.item[0].schema + "}";
            break;
        }
        }
        return n;
    }

    std::string ws() {
        static const char *const kSpaces[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
        return pick(kSpaces);
    }

    // A document of the schema's shape.
    std::string doc(const node &n) {
        switch (n.kind) {
        case node::STRING: return pick(kStrings);
        case node::NUMBER: return pick(kNumbers);
        case node::INTEGER: return pick(kIntegers);
        case node::BOOLEAN: return below(2) ? "true" : "false";
        case node::NUL: return "null";
        case node::LITERALS: return n.literals[below(n.literals.size())];
        case node::OBJECT: {
            std::string s = "{" + ws();
            for (size_t i = 0; i < n.props.size(); i++) {
                if (i > 0) s += "," + ws();
                s += n.props[i].first + ws() + ":" + ws() + doc(n.props[i].second) + ws();
            }
            return s + "}";
        }
        case node::ARRAY: {
            std::string s = "[" + ws();
            for (size_t i = 0, count = below(3) + (n.min_one ? 1 : 0); i < count; i++)
                s += (i > 0 ? "," + ws() : "") + doc(n.item[0]) + ws();
            return s + "]";
        }
        }
        return "";
    }

    // The document, or one byte of it deleted, replaced or inserted.
    std::string variant(std::string d) {
        static const char kBytes[] = "{}[],:\" 0123456789.-eEtrufalsn\\ab";
        size_t at = below(d.size() + 1);
        switch (below(4)) {
        case 0: return d;
        case 1:
            if (at < d.size()) d.erase(at, 1);
            return d;
        case 2:
            if (at < d.size()) d[at] = pick(kBytes);
            return d;
        default: d.insert(at, 1, pick(kBytes)); return d;
        }
    }
};

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Positions where a value starting at a given position may end.
using ends = std::set<size_t>;

// Matches a document against a node directly. Whitespace is skipped in full
// wherever it may stand, which is exact because no token starts with it.
struct matcher {
    const std::string &d;

    size_t skip_ws(size_t p) const {
        while (p < d.size() && is_ws(d[p])) p++;
        return p;
    }
    bool at(size_t p, char c) const { return p < d.size() && d[p] == c; }
    bool digit(size_t p) const { return p < d.size() && is_digit(d[p]); }

    ends literal(size_t p, const std::string &text) const {
        if (d.compare(p, text.size(), text) == 0) return {p + text.size()};
        return {};
    }

    // A JSON string: bytes from 0x20 up but the quote and backslash, or the
    // escapes JSON defines.
    ends string(size_t p) const {
        if (!at(p, '"')) return {};
        for (p++; p < d.size();) {
            unsigned char c = d[p];
            if (c == '"') return {p + 1};
            if (c < 0x20) return {};
            if (c != '\\') {
                p++;
                continue;
            }
            char e = p + 1 < d.size() ? d[p + 1] : '\0';
            if (e == 'u') {
                for (size_t i = 2; i < 6; i++)
                    if (p + i >= d.size() || !is_hex(d[p + i])) return {};
                p += 6;
            } else if (e != '\0' && std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                p += 2;
            } else {
                return {};
            }
        }
        return {};
    }

    // The longest JSON number (or integer) at p. A shorter reading would be
    // followed by a digit, '.', 'e', 'E', '+' or '-', which nothing after a
    // value may start with, so it never matters.
    ends number(size_t p, bool integer_only) const {
        if (at(p, '-')) p++;
        if (at(p, '0')) {
            p++;
        } else if (digit(p)) {
            while (digit(p)) p++;
        } else {
            return {};
        }
        if (integer_only) return {p};
        if (at(p, '.') && digit(p + 1))
            for (p++; digit(p);) p++;
        size_t e = p;
        if (at(e, 'e') || at(e, 'E')) {
            e++;
            if (at(e, '+') || at(e, '-')) e++;
            if (digit(e))
                for (p = e; digit(p);) p++;
        }
        return {p};
    }

    ends value(const node &n, size_t p) const {
        switch (n.kind) {
        case node::STRING: return string(p);
        case node::NUMBER: return number(p, false);
        case node::INTEGER: return number(p, true);
        case node::BOOLEAN: {
            ends out = literal(p, "true");
            out.merge(literal(p, "false"));
            return out;
        }
        case node::NUL: return literal(p, "null");
        case node::LITERALS: {
            ends out;
            for (const std::string &l : n.literals) out.merge(literal(p, l));
            return out;
        }
        case node::OBJECT: return object(n, p);
        case node::ARRAY: return array(n, p);
        }
        return {};
    }

    ends object(const node &n, size_t p) const {
        if (!at(p, '{')) return {};
        ends cur = {skip_ws(p + 1)};
        for (size_t i = 0; i < n.props.size(); i++) {
            ends next;
            for (size_t q : cur) {
                if (i > 0) {
                    if (!at(q, ',')) continue;
                    q = skip_ws(q + 1);
                }
                for (size_t k : literal(q, n.props[i].first)) {
                    size_t colon = skip_ws(k);
                    if (!at(colon, ':')) continue;
                    for (size_t v : value(n.props[i].second, skip_ws(colon + 1)))
                        next.insert(skip_ws(v));
                }
            }
            cur = std::move(next);
        }
        ends out;
        for (size_t q : cur)
            if (at(q, '}')) out.insert(q + 1);
        return out;
    }

    ends array(const node &n, size_t p) const {
        if (!at(p, '[')) return {};
        size_t first = skip_ws(p + 1);
        ends out;
        if (!n.min_one && at(first, ']')) out.insert(first + 1);
        ends seen, frontier;
        for (size_t v : value(n.item[0], first)) frontier.insert(skip_ws(v));
        while (!frontier.empty()) {
            ends next;
            for (size_t q : frontier) {
                if (!seen.insert(q).second || !at(q, ',')) continue;
                for (size_t v : value(n.item[0], skip_ws(q + 1))) next.insert(skip_ws(v));
            }
            frontier = std::move(next);
        }
        for (size_t q : seen)
            if (at(q, ']')) out.insert(q + 1);
        return out;
    }

    bool document(const node &root) const {
        for (size_t e : value(root, skip_ws(0)))
            if (skip_ws(e) == d.size()) return true;
        return false;
    }
};

// Random schemas and documents (of the schema, slightly damaged, or of another
// schema): the recogniser over the translated grammar accepts a document
// whole exactly when the direct matcher does. Walks that reach a
// recogniser limit are counted, and must stay rare at these sizes.
TEST(EndToEnd, RandomSchemasAgreeWithDirectMatcher) {
    generator gen(2024);
    int walks = 0, accepted = 0, at_limit = 0;
    for (int i = 0; i < 1000; i++) {
        node n = gen.make(0);
        compiled t(n.schema);
        ASSERT_EQ(t.error, "") << n.schema;
        for (int j = 0; j < 16; j++) {
            std::string d = j % 4 == 3 ? gen.doc(gen.make(0)) : gen.variant(gen.doc(n));
            d = gen.ws() + d + gen.ws();
            walk_result w = walk(t.g.get(), d);
            if (w.code == -1) {
                at_limit++;
                continue;
            }
            bool got = w.code == 1 && w.can_end == 1;
            ASSERT_EQ(got, matcher{d}.document(n)) << n.schema << "\n" << d;
            walks++;
            accepted += got;
        }
    }
    EXPECT_GT(accepted, walks / 4);
    EXPECT_GT(walks - accepted, walks / 10);
    EXPECT_LT(at_limit, walks / 20);
}

} // namespace
