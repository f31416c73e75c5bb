// Generated documents are sound. The recogniser drives a random generator
// over translated schemas, as a text generator would use it: every document
// that ends must be strict JSON and match its schema. Conversely, valid
// documents built from each schema are accepted whole.
//
// The oracles are written here, apart from the library: a strict JSON parser
// (RFC 8259 grammar, UTF-8 checked, duplicate names kept in order) and a
// validator for the accepted schema subset.
#include "grammar/grammar.h"
#include "schema/schema.h"
#include "testing/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- Strict JSON -------------------------------------------------------

struct json {
    // A fresh value starts as null, and the 'n' case of value() relies on that: it checks the word
    // and never sets the kind.
    enum kind_t { null, boolean, number, string, array, object } kind = null;
    bool b = false;
    double num = 0;
    bool integral = false; // a number written without fraction or exponent
    std::string str;
    std::vector<json> items;
    // Kept as a list and not a map, because matches() compares names by position and one schema
    // repeats a name.
    std::vector<std::pair<std::string, json>> members;
};

// Recursive descent with one byte of look-ahead over a shared cursor, p_. Each rule starts with p_
// on its first byte and on success leaves it just past its last. After a failure p_ has no useful
// place, since every caller gives up at once; the one step back is for surrogate pairs in
// string().
class strict_parser {
  public:
    explicit strict_parser(const std::string &text) : s_(text) {}

    // The one value of the whole text, or nothing when the text is not JSON.
    std::optional<json> parse() {
        json v;
        ws();
        if (!value(v)) return std::nullopt;
        ws();
        if (p_ != s_.size()) return std::nullopt;
        return v;
    }

  private:
    // A reference, so the text must outlive the parser. The parsed values own their strings and do
    // not depend on it.
    const std::string &s_;
    size_t p_ = 0;

    // The cast keeps bytes from 0x80 up positive, so that -1 can only mean the end of the text.
    int peek() const { return p_ < s_.size() ? static_cast<unsigned char>(s_[p_]) : -1; }
    bool eat(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        p_++;
        return true;
    }
    bool word(const char *w) {
        size_t n = std::strlen(w);
        // compare() clamps the length to what is left, so a text cut short, such as "tru", differs
        // by length and is refused without reading past the end.
        if (s_.compare(p_, n, w) != 0) return false;
        p_ += n;
        return true;
    }
    bool digit() const { return peek() >= '0' && peek() <= '9'; }

    /* ws -> ( %x20 | %x09 | %x0A | %x0D )* */
    void ws() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') p_++;
    }

    /* value -> object | array | string | number | true | false | null */
    bool value(json &v) {
        switch (peek()) {
        case '{': return object(v);
        case '[': return array(v);
        case '"': v.kind = json::string; return string(v.str);
        case 't': v.kind = json::boolean, v.b = true; return word("true");
        case 'f': v.kind = json::boolean; return word("false");
        case 'n': return word("null");
        // Anything else goes to number(), which refuses both a stray byte and the -1 at the end of
        // the text.
        default: return number(v);
        }
    }

    /* object -> '{' ws ( string ws ':' ws value ws ( ',' ws string ws ':' ws value ws )* )? '}' */
    bool object(json &v) {
        v.kind = json::object;
        p_++;
        ws();
        if (eat('}')) return true;
        for (;;) {
            std::pair<std::string, json> m;
            // After a comma the loop comes back here, so a trailing comma as in {"a":1,} fails
            // because '}' is not a quote.
            if (peek() != '"' || !string(m.first)) return false;
            ws();
            if (!eat(':')) return false;
            ws();
            if (!value(m.second)) return false;
            v.members.push_back(std::move(m));
            ws();
            if (eat('}')) return true;
            if (!eat(',')) return false;
            ws();
        }
    }

    /* array -> '[' ws ( value ws ( ',' ws value ws )* )? ']' */
    bool array(json &v) {
        v.kind = json::array;
        p_++;
        ws();
        if (eat(']')) return true;
        for (;;) {
            json item;
            if (!value(item)) return false;
            v.items.push_back(std::move(item));
            ws();
            if (eat(']')) return true;
            if (!eat(',')) return false;
            ws();
        }
    }

    /* number -> '-'? ( '0' | [1-9] [0-9]* ) ( '.' [0-9]+ )? ( [eE] [+-]? [0-9]+ )? */
    bool number(json &v) {
        size_t start = p_;
        eat('-');
        // Nothing more is read after a leading zero. For "01" the number ends at the 0, and
        // parse() then refuses the text because the 1 is left over.
        if (eat('0')) {
        } else if (digit()) {
            while (digit()) p_++;
        } else {
            return false;
        }
        // This records how the number is written, not its value: 1.0 and 1e5 both end up not
        // integral, though both are whole.
        v.integral = true;
        if (eat('.')) {
            v.integral = false;
            if (!digit()) return false;
            while (digit()) p_++;
        }
        if (peek() == 'e' || peek() == 'E') {
            p_++;
            v.integral = false;
            // The minus is tried only when there was no plus, so at most one sign is taken.
            if (!eat('+')) eat('-');
            if (!digit()) return false;
            while (digit()) p_++;
        }
        v.kind = json::number;
        // strtod gets a copy of just the checked bytes. On the text itself it could read further
        // than the JSON grammar allows, as in 0x10.
        v.num = std::strtod(s_.substr(start, p_ - start).c_str(), nullptr);
        return true;
    }

    // Reads exactly four hex digits of either case, or returns -1 with p_ on the byte that is not
    // one. For 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
    int hex4() {
        int v = 0;
        for (int i = 0; i < 4; i++) {
            int c = peek(), d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return -1;
            v = v * 16 + d;
            p_++;
        }
        return v;
    }

    // Encodes by size alone and does not refuse surrogates, which string() relies on for a lone
    // one. U+00E9 gives C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    static void put_utf8(std::string &out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // One well-formed UTF-8 sequence (no overlong form, no surrogate, at
    // most U+10FFFF) starting at a byte from 0x80 up, copied to out.
    bool utf8(std::string &out) {
        int c = peek();
        // n is the number of continuation bytes due, and lo to hi is the range of the first of
        // them. The narrowed ranges keep out overlong forms (E0, F0), surrogates (ED) and code
        // points above U+10FFFF (F4).
        int n, lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c == 0xE0)
            n = 2, lo = 0xA0;
        else if (c == 0xED)
            n = 2, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)
            n = 2;
        else if (c == 0xF0)
            n = 3, lo = 0x90;
        else if (c == 0xF4)
            n = 3, hi = 0x8F;
        else if (c >= 0xF1 && c <= 0xF3)
            n = 3;
        else
            return false;
        out += static_cast<char>(c);
        p_++;
        // Only the first continuation byte has a special range, so the step restores 80 to BF for
        // the rest. A sequence cut off by the end of the text fails too, as -1 is below lo.
        for (int i = 0; i < n; i++, lo = 0x80, hi = 0xBF) {
            c = peek();
            if (c < lo || c > hi) return false;
            out += static_cast<char>(c);
            p_++;
        }
        return true;
    }

    /* string -> '"' ( unescaped | '\' ( ["\/bfnrt] | 'u' hex4 ) )* '"' */
    bool string(std::string &out) {
        p_++;
        for (;;) {
            int c = peek();
            if (c < 0x20) return false; // the end of the text, or a raw control byte
            if (c == '"') {
                p_++;
                return true;
            }
            if (c >= 0x80) {
                if (!utf8(out)) return false;
                continue;
            }
            p_++;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // If the text ends after the backslash, c is -1 and p_ steps past the end. The default
            // case then returns false before p_ is used again.
            c = peek();
            p_++;
            switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                int cp = hex4();
                if (cp < 0) return false;
                // A pair decodes to one code point; a lone surrogate is
                // allowed by the grammar and kept as its own three bytes.
                if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(p_, 2, "\\u") == 0) {
                    size_t back = p_;
                    p_ += 2;
                    int low = hex4();
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else
                        p_ = back;
                }
                put_utf8(out, static_cast<unsigned>(cp));
                break;
            }
            default: return false;
            }
        }
    }
};

std::optional<json> parse_strict(const std::string &text) {
    return strict_parser(text).parse();
}

// ---- The schema subset -------------------------------------------------

const json *member(const json &node, const char *name) {
    for (const auto &m : node.members)
        if (m.first == name) return &m.second;
    return nullptr;
}

// Numbers compare by value, not spelling, so a constant of -0 is met by 0, and 1e17 by any text
// that reads as the same double.
bool same_value(const json &a, const json &b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case json::null: return true;
    case json::boolean: return a.b == b.b;
    case json::number: return a.num == b.num;
    case json::string: return a.str == b.str;
    default: return false; // containers are never constants here
    }
}

// Whether doc has the shape the schema fixes, in the accepted subset:
// const, then enum, then the seven types; objects with every property in
// schema order and nothing else.
bool matches(const json &schema, const json &doc) {
    // The order matters: a schema with a const or an enum may have no type at all, so both must be
    // settled before the type is read.
    if (const json *c = member(schema, "const")) return same_value(*c, doc);
    if (const json *e = member(schema, "enum")) {
        for (const json &v : e->items)
            if (same_value(v, doc)) return true;
        return false;
    }
    // From here on the schema must have a type, an object its properties and an array its items,
    // since the pointers are used unchecked. Each entry of kSchemas keeps to this.
    const std::string type = member(schema, "type")->str;
    if (type == "object") {
        const json &props = *member(schema, "properties");
        // Equal counts rule out missing and extra members, and also make it valid to index
        // doc.members by i below.
        if (doc.kind != json::object || doc.members.size() != props.members.size()) return false;
        // Goes by position, not by name. In the schema with "a" twice, the first must be an
        // integer and the second a string; looking the name up would find the integer for both.
        for (size_t i = 0; i < props.members.size(); i++)
            if (doc.members[i].first != props.members[i].first ||
                !matches(props.members[i].second, doc.members[i].second))
                return false;
        return true;
    }
    if (type == "array") {
        // Only a minimum of 1 has an effect here; 0 and absent mean the same. A schema with a
        // larger minimum would need a real count, here and in the builder.
        const json *min = member(schema, "minItems");
        if (doc.kind != json::array || (min != nullptr && min->num == 1 && doc.items.empty()))
            return false;
        for (const json &item : doc.items)
            if (!matches(*member(schema, "items"), item)) return false;
        return true;
    }
    if (type == "string") return doc.kind == json::string;
    if (type == "number") return doc.kind == json::number;
    // A document's 5 or -0 passes but 5.0 and 5e0 do not, because the written form decides.
    if (type == "integer") return doc.kind == json::number && doc.integral;
    if (type == "boolean") return doc.kind == json::boolean;
    return type == "null" && doc.kind == json::null;
}

// Every form of the translator: objects (empty, nested, escaped and repeated
// names), arrays with minItems 0, 1 and absent (nested too), enums and consts
// of every scalar kind, strings with escapes, and each type at the root.
const char *const kSchemas[] = {
    R"({"type":"object","properties":{"score":{"type":"integer"},"verdict":{"type":"string"}},"required":["score","verdict"]})",
    R"({"type":"object","properties":{"fit":{"type":"string","enum":["no_fit","partial_fit","strong_fit"]}},"required":["fit"]})",
    R"({"type":"object","properties":{"meta":{"type":"object","properties":{"ok":{"type":"boolean"}},"required":["ok"]},"rows":{"type":"array","minItems":1,"items":{"type":"object","properties":{"v":{"type":"number"},"note":{"type":"null"}},"required":["v","note"]}}},"required":["meta","rows"]})",
    R"({"type":"object","properties":{"k\"x":{"const":"a\\b"}},"required":["k\"x"]})",
    R"({"type":"object","properties":{"t":{"type":"string"}}})",
    R"({"type":"string"})",
    R"({"type":"number"})",
    R"({"type":"integer"})",
    R"({"type":"boolean"})",
    R"({"type":"null"})",
    R"({"type":"object","properties":{}})",
    R"({"type":"array","items":{"type":"integer"}})",
    R"({"type":"array","minItems":0,"items":{"type":"string"}})",
    R"({"type":"array","minItems":1,"items":{"type":"array","items":{"type":"boolean"}}})",
    R"({"enum":["a","x\"y\\z","\u00e9\ud83d\ude00",1,-2.5,1e17,0.1,true,false,null]})",
    R"({"type":"object","properties":{
        "s":{"const":"tab\there\nq\u0001\u001f\u007f\u00e9/\"\\"},
        "n":{"const":-0.5},"big":{"const":1e300},"i":{"const":42},"z":{"const":-0},
        "t":{"const":true},"f":{"const":false},"u":{"const":null},
        "k\"\\\n\u00e9":{"type":"integer"}}})",
    R"({"const":"solo"})",
    R"({"title":"t","description":"d","$schema":"x","additionalProperties":false,"type":"object",
        "properties":{"a":{"type":"integer"},"a":{"type":"string","default":"q"}},"required":["a","a"]})",
    R"({"type":"object","properties":{"\ud83d\ude00":{"type":"object","properties":{
        "list":{"type":"array","minItems":1,"items":{"type":"object","properties":{
            "xs":{"type":"array","items":{"type":"integer"}},"e":{"enum":[null,"n"]}}}}}}}})",
    R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"object","properties":{
        "b":{"type":"number"},"c":{"type":"array","minItems":1,"items":{"type":"string"}}}}}}})",
};

// Owns both readings of one schema: the tree that matches() and the builder use, and the grammar
// the recogniser runs on. The grammar is freed even when compile() stops early. It cannot be
// copied or moved, hence the reference parameter of compile().
struct compiled {
    json schema;
    std::unique_ptr<gr_grammar> g = std::make_unique<gr_grammar>();
    ~compiled() { gr_free(g.get()); }
};

// Returns void because the ASSERT macros return from the function they stand in. That ends only
// this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void compile(const char *text, compiled &c) {
    std::optional<json> schema = parse_strict(text);
    ASSERT_TRUE(schema.has_value()) << text;
    c.schema = std::move(*schema);
    char err[GR_ERR_MAX] = "";
    char *gbnf = schema_to_gbnf(text, err, sizeof err);
    ASSERT_NE(gbnf, nullptr) << err << "\n" << text;
    int rc = gr_parse(c.g.get(), gbnf);
    // The text is copied and then freed before the next ASSERT, which would otherwise leave
    // without freeing it. The copy is for the failure message.
    std::string keep = gbnf;
    std::free(gbnf);
    ASSERT_EQ(rc, 0) << c.g->err << "\n" << keep;
}

// Printable form of a document for failure reports.
std::string shown(const std::string &doc) {
    std::string out;
    // The unsigned loop variable matters for the %02x below: a negative char would print as
    // \xffffffc3 and not \xc3.
    for (unsigned char c : doc) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// ---- Generation through the recogniser ---------------------------------

bool in(const uint8_t mask[32], int b) {
    // One bit for each byte value, lowest bit first: for '"', which is 34, bit 2 of mask[4].
    return (mask[b >> 3] >> (b & 7)) & 1;
}

// Where the generator stands inside a UTF-8 sequence, so that bytes from
// 0x80 up are chosen only as well-formed text: the grammar itself admits any
// such byte inside a string.
struct utf8_track {
    // left counts the continuation bytes still due, and lo to hi is the range of the next one.
    int left = 0, lo = 0x80, hi = 0xBF;

    // Inside a sequence even ASCII is refused, so a closing quote cannot cut a character short.
    // Between sequences, continuation bytes and the leads C0, C1 and F5 up are refused.
    bool allows(int b) const {
        if (left > 0) return b >= lo && b <= hi;
        return b < 0x80 || (b >= 0xC2 && b <= 0xF4);
    }
    // Expects a byte that allows() has just passed, and does not check it again. After E0, for
    // example, two bytes are due, the first of them from A0 to BF.
    void take(int b) {
        if (left > 0) {
            left--, lo = 0x80, hi = 0xBF;
            return;
        }
        if (b < 0x80) return;
        left = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    }
};

// Short strings, short arrays and little whitespace: a closing byte, when
// admissible, is taken about one time in six however many bytes compete with
// it; whitespace and non-ASCII text are rare, escapes frequent.
bool closing(int b) {
    return b == '"' || b == ']' || b == '}';
}

// Only the ratios count: an ordinary byte is twelve times as likely as one given whitespace byte.
int weight(int b) {
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r') return 1;
    if (b >= 0x80) return 2;
    if (b == '\\') return 200;
    return 12;
}

// died covers a recogniser that reached its limits and a walk with no byte to go on with. The
// second also fails an EXPECT, the first does not.
enum class ending { ended, died };

struct generated {
    ending how;
    std::string doc;
};

// Each turn asks for the admissible bytes, then ends, takes a forced run or draws one byte by
// weight. Each byte added to doc has also gone through gr_accept and utf8.take, and the three must
// stay in step.
generated generate(const gr_grammar &g, std::mt19937 &rng) {
    auto s = std::make_unique<gr_state>();
    gr_state_init(s.get(), &g);
    EXPECT_EQ(s->live, 1);
    std::string doc;
    utf8_track utf8;
    for (;;) {
        uint8_t mask[32];
        int can_end = 0;
        int count = gr_admissible(s.get(), mask, &can_end);
        // Where the document may end, it does so three times in four, and surely when no byte can
        // follow. Otherwise it goes on, so that texts such as a longer number or trailing
        // whitespace are tried too.
        if (can_end && utf8.left == 0 && (count == 0 || rng() % 4 != 0))
            return {ending::ended, doc};
        EXPECT_GT(count, 0) << "stuck after: " << shown(doc);
        if (count == 0) return {ending::died, doc};
        // Now and then take the forced run whole, as a generator would.
        if (rng() % 8 == 0) {
            char run[256];
            // The run is only proposed here; the loop below feeds it in byte by byte.
            int n = gr_forced(s.get(), run, sizeof run);
            for (int i = 0; i < n; i++) {
                EXPECT_EQ(gr_accept(s.get(), static_cast<uint8_t>(run[i])), 1)
                    << "forced byte refused after: " << shown(doc);
                doc += run[i];
                utf8.take(static_cast<unsigned char>(run[i]));
            }
            // The state has moved, so the mask is out of date and must be asked for again. With an
            // empty run nothing was accepted and the draw below can use the mask as it is.
            if (n > 0) continue;
        }
        int others = 0;
        for (int b = 0; b < 256; b++)
            if (in(mask, b) && utf8.allows(b) && !closing(b)) others += weight(b);
        // The floor helps where few bytes compete. Ten digits weigh 120, a sixth of that is 20,
        // and so a closing byte gets 24 of 144.
        const int close = std::max(24, others / 6);
        auto weight_of = [&](int b) { return closing(b) ? close : weight(b); };
        int total = 0;
        for (int b = 0; b < 256; b++)
            if (in(mask, b) && utf8.allows(b)) total += weight_of(b);
        EXPECT_GT(total, 0) << "no well-formed byte after: " << shown(doc);
        if (total == 0) return {ending::died, doc};
        // A weighted draw: each eligible byte takes its weight off pick, and the one that brings
        // it below zero is chosen. With weights 1, 12 and 24, pick 0 takes the first, 1 to 12 the
        // second and 13 to 36 the third. The loop must use the same test and weights as total, or
        // b could run past 255.
        int pick = static_cast<int>(rng() % static_cast<unsigned>(total)), b = 0;
        for (;; b++)
            if (in(mask, b) && utf8.allows(b) && (pick -= weight_of(b)) < 0) break;
        int rc = gr_accept(s.get(), static_cast<uint8_t>(b));
        // Reaching a limit is a permitted outcome even for an admissible byte, and the callers
        // count it. A plain refusal would contradict the mask, which the next check catches.
        if (rc == -1) return {ending::died, doc};
        EXPECT_EQ(rc, 1) << "admissible byte " << b << " refused after: " << shown(doc);
        doc += static_cast<char>(b);
        utf8.take(b);
    }
}

TEST(GeneratedDocuments, EveryEndedDocumentIsJsonOfTheSchema) {
    constexpr int kPerSchema = 250;
    // One generator with a fixed seed serves every schema in turn, so adding or moving a schema
    // changes the documents of those after it.
    std::mt19937 rng(20261220);
    long total = 0, ended = 0, died = 0;
    for (const char *text : kSchemas) {
        compiled c;
        ASSERT_NO_FATAL_FAILURE(compile(text, c));
        int schema_died = 0;
        for (int i = 0; i < kPerSchema; i++) {
            generated d = generate(*c.g, rng);
            total++;
            if (d.how == ending::died) {
                died++, schema_died++;
                continue;
            }
            ended++;
            std::optional<json> doc = parse_strict(d.doc);
            ASSERT_TRUE(doc.has_value()) << "not JSON: " << shown(d.doc) << "\nschema: " << text;
            ASSERT_TRUE(matches(c.schema, *doc))
                << "does not match: " << shown(d.doc) << "\nschema: " << text;
        }
        // Without this a schema could pass with hardly a document checked. At 250 each, fewer than
        // 125 may die, so at least 126 were parsed and matched.
        EXPECT_LT(schema_died, kPerSchema / 2) << text;
    }
    std::printf("generated %ld documents: %ld ended, %ld died at a limit\n", total, ended, died);
}

// ---- Valid documents built from the schema -----------------------------

// A number constant as the translator writes it.
std::string number_text(double v) {
    char buf[40];
    // Whole numbers within the bounds, which also keep the cast in range, are written without an
    // exponent, and -0 comes out as 0. Others get 17 digits, enough to read back the same double:
    // 1e17 becomes 1e+17.
    if (v == std::floor(v) && v > -1e15 && v < 1e15)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// For scalars only, like same_value(): the default case takes whatever is left to be a string.
std::string constant(const json &v) {
    switch (v.kind) {
    case json::null: return "null";
    case json::boolean: return v.b ? "true" : "false";
    case json::number: return number_text(v.num);
    default: return json_quoted(v.str);
    }
}

// The counterpart of matches(): it makes the same choices in the same order, so a change to the
// accepted subset has to be made in both. It draws from the caller's generator, which must outlive
// it.
class builder {
  public:
    explicit builder(std::mt19937 &rng) : rng_(rng) {}

    // C++ does not fix the order in which the operands of + are evaluated, so the same seed may
    // give other documents under another compiler.
    std::string document(const json &schema) { return ws() + value(schema) + ws(); }

  private:
    std::mt19937 &rng_;

    template <size_t N> const char *pick(const char *const (&from)[N]) { return from[rng_() % N]; }

    std::string ws() {
        static const char *const runs[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
        return pick(runs);
    }

    std::string value(const json &schema) {
        if (const json *c = member(schema, "const")) return constant(*c);
        if (const json *e = member(schema, "enum"))
            return constant(e->items[rng_() % e->items.size()]);
        const std::string type = member(schema, "type")->str;
        if (type == "object") {
            std::string out = "{" + ws();
            // Each property is written, in schema order, whether or not "required" names it, as
            // matches() demands.
            const json &props = *member(schema, "properties");
            for (size_t i = 0; i < props.members.size(); i++) {
                if (i > 0) out += "," + ws();
                out += json_quoted(props.members[i].first) + ws() + ":" + ws() +
                       value(props.members[i].second) + ws();
            }
            return out + "}";
        }
        if (type == "array") {
            const json *min = member(schema, "minItems");
            // Zero to two items, or one to three when at least one is needed, so the empty array
            // is tried wherever it is valid.
            size_t n = rng_() % 3 + (min != nullptr && min->num == 1 ? 1 : 0);
            std::string out = "[" + ws();
            for (size_t i = 0; i < n; i++)
                out += (i > 0 ? "," + ws() : "") + value(*member(schema, "items")) + ws();
            return out + "]";
        }
        if (type == "string") {
            // These are finished JSON texts, quotes included. They mix escapes with raw UTF-8 of
            // two, three and four bytes, and hex digits of both cases.
            static const char *const strings[] = {"\"\"",
                                                  "\"a\"",
                                                  "\"x\\\"y\"",
                                                  "\"\\\\\"",
                                                  "\"\\u00e9\\uD83D\\ude00\"",
                                                  "\"caf\xc3\xa9\"",
                                                  "\"\\n\\t\\/\\b\\f\\r\"",
                                                  "\"\xe2\x82\xac \xf0\x9f\x98\x80\""};
            return pick(strings);
        }
        if (type == "number") {
            static const char *const numbers[] = {"0",      "-0",  "7",    "-12",       "3.25",
                                                  "-0.001", "1e5", "2E-3", "-6.02e+23", "10.5E1"};
            return pick(numbers);
        }
        if (type == "integer") {
            // No fraction or exponent, even for a whole value, because matches() refuses such
            // forms for an integer.
            static const char *const integers[] = {"0", "-0", "5", "-42", "1234567890"};
            return pick(integers);
        }
        if (type == "boolean") return rng_() % 2 ? "true" : "false";
        return "null";
    }
};

TEST(GeneratedDocuments, ValidDocumentsAreAcceptedWhole) {
    constexpr int kPerSchema = 60;
    std::mt19937 rng(1220);
    long total = 0, died = 0;
    for (const char *text : kSchemas) {
        compiled c;
        ASSERT_NO_FATAL_FAILURE(compile(text, c));
        builder make(rng);
        for (int i = 0; i < kPerSchema; i++) {
            const std::string doc = make.document(c.schema);
            total++;
            // The documents are checked too, so that a fault in the builder
            // cannot pass for one in the grammar.
            std::optional<json> parsed = parse_strict(doc);
            ASSERT_TRUE(parsed.has_value() && matches(c.schema, *parsed)) << shown(doc);
            auto s = std::make_unique<gr_state>();
            gr_state_init(s.get(), c.g.get());
            // Starting at 1 lets the loop take the first byte. It stops at the first result that
            // is not 1, with at already one past that byte, hence the at - 1 in the message.
            int rc = 1;
            size_t at = 0;
            for (; at < doc.size() && rc == 1; at++)
                rc = gr_accept(s.get(), static_cast<uint8_t>(doc[at]));
            if (rc == -1) {
                died++;
                continue;
            }
            ASSERT_EQ(rc, 1) << "refused at byte " << at - 1 << ": " << shown(doc)
                             << "\nschema: " << text;
            uint8_t mask[32];
            int can_end = 0;
            // Only can_end is wanted. Accepting each byte shows that the text is a valid
            // beginning; this shows that it is also complete.
            gr_admissible(s.get(), mask, &can_end);
            ASSERT_EQ(can_end, 1) << "cannot end: " << shown(doc) << "\nschema: " << text;
        }
    }
    std::printf("built %ld valid documents: %ld accepted whole, %ld died at a limit\n", total,
                total - died, died);
    // Documents that died were not checked to their end, so they must stay few: with 20 schemas of
    // 60 documents, fewer than 120 of 1200.
    EXPECT_LT(died, total / 10);
}

// The oracles themselves, on texts whose verdict is known.
TEST(GeneratedDocuments, StrictParserVerdicts) {
    // The close pairs mark the edges: a lone surrogate passes as an escape but not as raw bytes,
    // and spaces around a value pass where a vertical tab does not.
    const std::pair<const char *, bool> cases[] = {
        {"{\"a\":[1,-0.5e+3,true,null],\"a\":\"\\u00e9\"}", true},
        {" [ ] ", true},
        {"\"\\ud800\"", true},
        {"\"\xc3\xa9\xf0\x9f\x98\x80\"", true},
        {"01", false},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        {"\"a\nb\"", false},
        {"\"\\x41\"", false},
        {"\"\xc3\"", false},
        {"\"\xed\xa0\x80\"", false},
        {"\"\xc0\xaf\"", false},
        {"1.", false},
        {"-", false},
        {"tru", false},
        {"\"abc", false},
        {"[] []", false},
        {"\x0b[]", false},
    };
    // EXPECT and not ASSERT, so one wrong verdict does not hide the others.
    for (const auto &[text, ok] : cases) EXPECT_EQ(parse_strict(text).has_value(), ok) << text;
}

} // namespace
