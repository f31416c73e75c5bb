// The strict JSON reader of the token layer: text to sink events, with a message and a place
// for the first fault. It accepts exactly the JSON of RFC 8259 in UTF-8: no comments, no
// trailing commas, no leading zeros, no lone surrogates, no control characters in strings.
#include "tokens/json_scan_internal.h"
#include "base/text_internal.h"

namespace gm_tok {

class JsonScanner {
  public:
    JsonScanner(const char *t, size_t n, JsonSink &s, gm_error *e)
        : text(t), len(n), sink(s), err(e) {
        path.owner = this;
    }
    bool run();
    Array<char> keys; // the keys of the open levels, one after another
  private:
    const char *text;
    size_t len, pos = 0;
    JsonSink &sink;
    gm_error *err;
    JsonPath path;
    Array<char> str; // the string being decoded
    bool failed = false;

    bool bad(size_t at, const char *msg) {
        if (!failed) gm__error_set(err, GM_E_SYNTAX, text, at, "%s", msg);
        failed = true;
        return false;
    }
    bool nomem() {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory reading JSON");
        failed = true;
        return false;
    }
    bool unexpected();
    void skip_ws() {
        while (pos < len) {
            char c = text[pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            pos++;
        }
    }
    bool value(int depth);
    bool string(Array<char> &out);
    bool number();
    bool literal(const char *word, JsonKind kind);
};

bool JsonPath::key_is(int level, const char *lit) const {
    if (level >= depth || !lv[level].in_object) return false;
    size_t n = strlen(lit);
    return lv[level].key_len == n && memcmp(owner->keys.data + lv[level].key_off, lit, n) == 0;
}

const char *JsonPath::key(int level, size_t *n) const {
    *n = lv[level].key_len;
    return owner->keys.data + lv[level].key_off;
}

bool JsonScanner::unexpected() {
    if (pos >= len) return bad(pos, "unexpected end of text");
    unsigned char c = static_cast<unsigned char>(text[pos]);
    char msg[48];
    if (c > 0x20 && c < 0x7f)
        snprintf(msg, sizeof msg, "unexpected character '%c'", c);
    else
        snprintf(msg, sizeof msg, "unexpected byte 0x%02x", c);
    return bad(pos, msg);
}

// string -> '"' ( plain-utf8 | '\' ( ["\/bfnrt] | 'u' hex4 ) )* '"'
// Appends the decoded bytes to out.
bool JsonScanner::string(Array<char> &out) {
    size_t start = pos++; // the opening quote
    for (;;) {
        // The plain run: bytes copied as they stand.
        size_t run = pos;
        while (pos < len) {
            unsigned char c = static_cast<unsigned char>(text[pos]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            pos++;
        }
        if (pos > run) {
            if (!out.reserve(out.n + (pos - run))) return nomem();
            memcpy(out.data + out.n, text + run, pos - run);
            out.n += pos - run;
        }
        if (pos >= len) return bad(start, "unterminated string");
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c == '"') {
            pos++;
            return true;
        }
        if (c < 0x20) {
            char msg[48];
            snprintf(msg, sizeof msg, "control character 0x%02x in a string", c);
            return bad(pos, msg);
        }
        if (c >= 0x80) {
            const size_t k = gm_text::utf8_length(
                reinterpret_cast<const unsigned char *>(text) + pos, len - pos);
            if (k == 0) return bad(pos, "invalid UTF-8 in a string");
            if (!out.reserve(out.n + k)) return nomem();
            memcpy(out.data + out.n, text + pos, k);
            out.n += k;
            pos += k;
            continue;
        }
        // An escape.
        size_t esc = pos++;
        if (pos >= len) return bad(start, "unterminated string");
        char e = text[pos++], one;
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
                int h = pos < len ? gm_text::hex_digit(static_cast<unsigned char>(text[pos])) : -1;
                if (h < 0) return bad(esc, "invalid \\u escape");
                cp = cp << 4 | static_cast<uint32_t>(h);
                pos++;
            }
            if (cp >= 0xdc00 && cp <= 0xdfff) return bad(esc, "lone surrogate in a \\u escape");
            if (cp >= 0xd800 && cp <= 0xdbff) {
                uint32_t lo = 0;
                bool pair = pos + 6 <= len && text[pos] == '\\' && text[pos + 1] == 'u';
                for (int i = 0; pair && i < 4; i++) {
                    int h = gm_text::hex_digit(static_cast<unsigned char>(text[pos + 2 + i]));
                    if (h < 0) pair = false;
                    lo = lo << 4 | static_cast<uint32_t>(h);
                }
                if (!pair || lo < 0xdc00 || lo > 0xdfff)
                    return bad(esc, "lone surrogate in a \\u escape");
                pos += 6;
                cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
            }
            unsigned char buf[4];
            const size_t k = static_cast<size_t>(gm_text::utf8_encode(cp, buf));
            if (!out.reserve(out.n + k)) return nomem();
            memcpy(out.data + out.n, buf, k);
            out.n += k;
            continue;
        }
        default: {
            pos = esc + 1;
            char msg[48];
            unsigned char u = static_cast<unsigned char>(e);
            if (u > 0x20 && u < 0x7f)
                snprintf(msg, sizeof msg, "invalid escape '\\%c'", e);
            else
                snprintf(msg, sizeof msg, "invalid escape: byte 0x%02x after '\\'", u);
            return bad(esc, msg);
        }
        }
        if (!out.push(one)) return nomem();
    }
}

// number -> '-'? ( '0' | [1-9] [0-9]* ) ( '.' [0-9]+ )? ( [eE] [+-]? [0-9]+ )?
bool JsonScanner::number() {
    size_t start = pos;
    auto digit = [&] { return pos < len && text[pos] >= '0' && text[pos] <= '9'; };
    if (pos < len && text[pos] == '-') pos++;
    if (!digit()) return bad(start, "invalid number");
    if (text[pos] == '0') {
        pos++;
        if (digit()) return bad(start, "invalid number: leading zero");
    } else
        while (digit()) pos++;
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
    if (!sink.scalar(path, JSON_NUMBER, text + start, pos - start, start))
        return failed = true, false;
    return true;
}

bool JsonScanner::literal(const char *word, JsonKind kind) {
    size_t n = strlen(word), start = pos;
    if (len - pos < n || memcmp(text + pos, word, n) != 0) return unexpected();
    pos += n;
    if (!sink.scalar(path, kind, text + start, n, start)) return failed = true, false;
    return true;
}

// value -> object | array | string | number | 'true' | 'false' | 'null'
// object -> '{' ( string ':' value ( ',' string ':' value )* )? '}'
// array  -> '[' ( value ( ',' value )* )? ']'
bool JsonScanner::value(int depth) {
    skip_ws();
    if (pos >= len) return unexpected();
    char c = text[pos];
    if (c == '{' || c == '[') {
        bool obj = c == '{';
        JsonKind kind = obj ? JSON_OBJECT : JSON_ARRAY;
        if (depth >= JSON_MAX_DEPTH) return bad(pos, "nesting deeper than 64 levels");
        size_t where = pos++;
        if (!sink.open(path, kind, where)) return failed = true, false;
        JsonPath::Level &lv = path.lv[path.depth];
        lv.in_object = obj;
        lv.index = 0;
        lv.key_off = static_cast<uint32_t>(keys.n);
        lv.key_len = 0;
        path.depth++;
        skip_ws();
        char close = obj ? '}' : ']';
        if (pos < len && text[pos] == close) {
            pos++;
        } else {
            for (;;) {
                if (obj) {
                    skip_ws();
                    if (pos >= len || text[pos] != '"') return unexpected();
                    keys.n = lv.key_off;
                    if (keys.n > UINT32_MAX / 2) return bad(pos, "key too long");
                    if (!string(keys)) return false;
                    lv.key_len = static_cast<uint32_t>(keys.n - lv.key_off);
                    skip_ws();
                    if (pos >= len || text[pos] != ':') {
                        if (pos >= len) return unexpected();
                        return bad(pos, "expected ':' after an object key");
                    }
                    pos++;
                }
                if (!value(depth + 1)) return false;
                skip_ws();
                if (pos < len && text[pos] == ',') {
                    pos++;
                    lv.index++;
                    continue;
                }
                if (pos < len && text[pos] == close) {
                    pos++;
                    break;
                }
                if (pos >= len) return unexpected();
                return bad(pos, obj ? "expected ',' or '}' in an object"
                                    : "expected ',' or ']' in an array");
            }
        }
        path.depth--;
        keys.n = lv.key_off;
        if (!sink.close(path, kind, where)) return failed = true, false;
        return true;
    }
    if (c == '"') {
        size_t where = pos;
        str.n = 0;
        if (!string(str)) return false;
        if (!sink.scalar(path, JSON_STRING, str.data ? str.data : "", str.n, where))
            return failed = true, false;
        return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == 't') return literal("true", JSON_TRUE);
    if (c == 'f') return literal("false", JSON_FALSE);
    if (c == 'n') return literal("null", JSON_NULL);
    return unexpected();
}

bool JsonScanner::run() {
    if (!value(0)) return false;
    skip_ws();
    if (pos < len) return bad(pos, "text after the JSON value");
    return true;
}

bool json_scan(const char *text, size_t len, JsonSink &sink, gm_error *err) {
    JsonScanner s(text, len, sink, err);
    return s.run();
}

} // namespace gm_tok
