// The strict JSON reader: text to sink events, with a message and an offset for the first fault.
#include "base/json_internal.h"
#include "base/text_internal.h"

#include <cstdio>
#include <cstring>

namespace gm_json {
namespace {

// Parses JSON by recursive descent over one cursor, pos, which only moves forward, and reports to
// the sink as it goes. Control enters at run and passes to value, which calls string, number,
// literal or itself; a false return unwinds through the callers, with the reason left in result.
// Strings are decoded into one shared buffer, str, so a key must reach the sink before its value
// is read. Neither pos nor result is reset, so a Reader serves one run.
class Reader {
  public:
    Reader(const char *t, size_t n, uint32_t depth, Sink &s, Fault *f)
        : text(t), len(n), max_depth(depth), sink(s), fault(f) {}

    Result run() {
        if (value(0)) {
            skip_ws();
            if (pos == len) return READ;
            bad(pos, "text after the JSON value");
        }
        return result;
    }

  private:
    const char *text;
    size_t len, pos = 0;
    uint32_t max_depth;
    Sink &sink;
    Fault *fault;
    gm_base::Array<char> str; // the string being decoded
    // Starts as READ, so a path that returned false without going through bad, nomem or stopped
    // would make run report success.
    Result result = READ;

    // Returns false so that a caller can record the fault and give up in one statement. arg is
    // passed even when fmt has no conversion, which printf ignores. fault must not be null.
    bool bad(size_t at, const char *fmt, unsigned arg = 0) {
        fault->offset = at;
        std::snprintf(fault->message, sizeof fault->message, fmt, arg);
        result = MALFORMED;
        return false;
    }
    bool nomem() {
        result = NO_MEMORY;
        return false;
    }
    bool stopped() {
        result = STOPPED;
        return false;
    }
    bool unexpected() {
        if (pos >= len) return bad(pos, "unexpected end of text");
        // Without the cast, a byte from 0x80 up would be negative where char is signed, and would
        // print as 0xffffff80 rather than 0x80.
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c > 0x20 && c < 0x7f) return bad(pos, "unexpected character '%c'", c);
        return bad(pos, "unexpected byte 0x%02x", c);
    }
    void skip_ws() {
        while (pos < len) {
            const char c = text[pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            pos++;
        }
    }
    // The callers pass at least one byte, so str.data is not null once reserve succeeds.
    bool append(const void *s, size_t n) {
        if (!str.reserve(uint64_t{str.n} + n)) return nomem();
        std::memcpy(str.data + str.n, s, n);
        str.n += n;
        return true;
    }
    bool value(uint32_t depth);
    bool string();
    bool escape(size_t start);
    bool number();
    bool literal(const char *word, Kind kind);
};

// string -> '"' ( plain-utf8 | '\' escape )* '"' , decoded into str
bool Reader::string() {
    // Kept because a missing closing quote is reported at the opening one, not at the end of the
    // text.
    const size_t start = pos++; // the opening quote
    str.n = 0;
    for (;;) {
        // The plain run, copied as it stands: most of a tokenizer file.
        const size_t run = pos;
        while (pos < len) {
            const unsigned char c = static_cast<unsigned char>(text[pos]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            pos++;
        }
        // The run goes in before the byte that ended it is looked at, which keeps the decoded
        // bytes in order.
        if (pos > run && !append(text + run, pos - run)) return false;
        if (pos >= len) return bad(start, "unterminated string");
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c == '"') {
            pos++;
            return true;
        }
        if (c < 0x20) return bad(pos, "control character 0x%02x in a string", c);
        if (c >= 0x80) {
            const size_t k = gm_text::utf8_length(
                reinterpret_cast<const unsigned char *>(text) + pos, len - pos);
            // A sequence cut short by the end of the text also has length 0, so it is reported
            // here and not as an unterminated string.
            if (k == 0) return bad(pos, "invalid UTF-8 in a string");
            if (!append(text + pos, k)) return false;
            pos += k;
            continue;
        }
        if (!escape(start)) return false;
    }
}

// escape -> '\' ( ["\/bfnrt] | 'u' hex4 | 'u' high-surrogate '\u' low-surrogate )
bool Reader::escape(size_t start) {
    const size_t esc = pos++;
    if (pos >= len) return bad(start, "unterminated string");
    const char e = text[pos++];
    char one;
    switch (e) {
    case '"': one = '"'; break;
    case '\\': one = '\\'; break;
    case '/': one = '/'; break;
    case 'b': one = '\b'; break;
    case 'f': one = '\f'; break;
    case 'n': one = '\n'; break;
    case 'r': one = '\r'; break;
    case 't': one = '\t'; break;
    case 'u': {
        uint32_t cp = 0;
        for (int i = 0; i < 4; i++) {
            const int h =
                pos < len ? gm_text::hex_digit(static_cast<unsigned char>(text[pos])) : -1;
            if (h < 0) return bad(esc, "invalid \\u escape");
            cp = cp << 4 | static_cast<uint32_t>(h);
            pos++;
        }
        if (cp >= 0xdc00 && cp <= 0xdfff) return bad(esc, "lone surrogate in a \\u escape");
        if (cp >= 0xd800 && cp <= 0xdbff) {
            uint32_t lo = 0;
            // pos is just past the first four digits, and the second escape takes six bytes.
            // Checking the length first keeps the digit reads below inside the text.
            bool pair = pos + 6 <= len && text[pos] == '\\' && text[pos + 1] == 'u';
            for (int i = 0; pair && i < 4; i++) {
                const int h = gm_text::hex_digit(static_cast<unsigned char>(text[pos + 2 + i]));
                if (h < 0) pair = false;
                // After a bad digit lo is meaningless, but pair is already false, so the loop ends
                // and the escape is refused.
                lo = lo << 4 | static_cast<uint32_t>(h);
            }
            if (!pair || lo < 0xdc00 || lo > 0xdfff)
                return bad(esc, "lone surrogate in a \\u escape");
            pos += 6;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
        }
        unsigned char buf[4];
        return append(buf, static_cast<size_t>(gm_text::utf8_encode(cp, buf)));
    }
    default: {
        const unsigned char u = static_cast<unsigned char>(e);
        if (u > 0x20 && u < 0x7f) return bad(esc, "invalid escape '\\%c'", u);
        return bad(esc, "invalid escape: byte 0x%02x after '\\'", u);
    }
    }
    return append(&one, 1);
}

// number -> '-'? ( '0' | [1-9] [0-9]* ) ( '.' [0-9]+ )? ( [eE] [+-]? [0-9]+ )?
bool Reader::number() {
    const size_t start = pos;
    auto digit = [&] { return pos < len && text[pos] >= '0' && text[pos] <= '9'; };
    if (pos < len && text[pos] == '-') pos++;
    if (!digit()) return bad(start, "invalid number");
    if (text[pos] == '0') {
        pos++;
        // So 0, -0 and 0.5 pass while 01 is refused.
        if (digit()) return bad(start, "invalid number: leading zero");
    } else {
        while (digit()) pos++;
    }
    if (pos < len && text[pos] == '.') {
        pos++;
        if (!digit()) return bad(start, "invalid number: no digit after '.'");
        while (digit()) pos++;
    }
    if (pos < len && (text[pos] == 'e' || text[pos] == 'E')) {
        pos++;
        if (pos < len && (text[pos] == '+' || text[pos] == '-')) pos++;
        if (!digit()) return bad(start, "invalid number: no digit in the exponent");
        while (digit()) pos++;
    }
    // The sink gets the number's own bytes, unconverted. What follows is left to the caller: in
    // 12x the number 12 is delivered, then x is refused.
    return sink.scalar(NUMBER, text + start, pos - start, start) || stopped();
}

bool Reader::literal(const char *word, Kind kind) {
    const size_t n = std::strlen(word), start = pos;
    // pos never exceeds len, so the subtraction cannot wrap. A misspelt word is reported at its
    // first letter.
    if (len - pos < n || std::memcmp(text + pos, word, n) != 0) return unexpected();
    pos += n;
    return sink.scalar(kind, text + start, n, start) || stopped();
}

// value  -> object | array | string | number | 'true' | 'false' | 'null'
// object -> '{' ( string ':' value ( ',' string ':' value )* )? '}'
// array  -> '[' ( value ( ',' value )* )? ']'
bool Reader::value(uint32_t depth) {
    skip_ws();
    if (pos >= len) return unexpected();
    const char c = text[pos];
    if (c == '"') {
        const size_t where = pos;
        // str.data is still null if no string so far has had any content, so an empty literal
        // stands in for it.
        return string() &&
               (sink.scalar(STRING, str.data ? str.data : "", str.n, where) || stopped());
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == 't') return literal("true", TRUE);
    if (c == 'f') return literal("false", FALSE);
    if (c == 'n') return literal("null", NUL);
    if (c != '{' && c != '[') return unexpected();
    const bool obj = c == '{';
    const Kind kind = obj ? OBJECT : ARRAY;
    // depth counts the containers already open: with max_depth 1, [1] is read and [[1]] is refused
    // at offset 1. A scalar is read even at max_depth 0.
    if (depth >= max_depth) return bad(pos, "nesting deeper than %u levels", max_depth);
    const size_t where = pos++;
    if (!sink.open(kind, where)) return stopped();
    skip_ws();
    const char close = obj ? '}' : ']';
    // An empty container is accepted only here, before the first item. After a comma the loop
    // demands another item, so [1,] fails at offset 3.
    if (pos < len && text[pos] == close) {
        pos++;
        return sink.close(kind, where) || stopped();
    }
    for (;;) {
        if (obj) {
            skip_ws();
            if (pos >= len || text[pos] != '"') return unexpected();
            const size_t at = pos;
            if (!string()) return false;
            if (!sink.key(str.data ? str.data : "", str.n, at)) return stopped();
            skip_ws();
            if (pos >= len) return unexpected();
            if (text[pos] != ':') return bad(pos, "expected ':' after an object key");
            pos++;
        }
        if (!value(depth + 1)) return false;
        skip_ws();
        if (pos < len && text[pos] == ',') {
            pos++;
            continue;
        }
        if (pos < len && text[pos] == close) {
            pos++;
            return sink.close(kind, where) || stopped();
        }
        // Tested apart from the wrong-byte case so that a truncated container is reported as the
        // end of the text.
        if (pos >= len) return unexpected();
        return bad(pos,
                   obj ? "expected ',' or '}' in an object" : "expected ',' or ']' in an array");
    }
}

} // namespace

// The fault is written only for MALFORMED; the other results leave it as the caller passed it.
Result read(const char *text, size_t len, uint32_t max_depth, Sink &sink, Fault *fault) {
    Reader r(text, len, max_depth, sink, fault);
    return r.run();
}

} // namespace gm_json
