// The JSON reader: lenient recursive descent from NUL-terminated text to a
// jval tree, stopping after one value.
#include "schema/json_reader_internal.h"

#include "base/alloc_internal.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

// The layout of 64-bit targets; a 32-bit one packs the same fields tighter.
static_assert(sizeof(void *) != 8 || (offsetof(jval, kind) == 0 && offsetof(jval, num) == 8 &&
                                      offsetof(jval, bool_val) == 16 && offsetof(jval, str) == 24 &&
                                      offsetof(jval, items) == 32 && offsetof(jval, keys) == 40 &&
                                      offsetof(jval, count) == 48 && sizeof(jval) == 56),
              "jval layout");
static_assert(sizeof(j_reader) == sizeof(const char *), "j_reader holds only its cursor");

namespace {

// The space bytes of the POSIX locale, tested directly so that a locale the
// host program sets cannot change what the reader skips.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void skip_ws(j_reader *r) {
    while (is_space(*r->cur)) r->cur++;
}

// Steps that take a fixed number of bytes stop on the terminating NUL.
void advance(j_reader *r, int n) {
    for (; n > 0 && *r->cur != '\0'; n--) r->cur++;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes any number form below may hold, NaN's parenthesised characters included. Nothing
// converts past the first other byte, so the number's end is found without measuring the rest of
// the text.
bool number_byte(char c) {
    const char lower = static_cast<char>(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z') || c == '.' || c == '+' ||
           c == '-' || c == '(' || c == ')' || c == '_';
}

// Whether digits that converted out of range (an optional point among them, then an optional
// exponent after `mark`) are too large rather than too small. Out of range, the magnitude is
// hundreds of decimal places from 1, so the place of the first significant digit (digit_bits to
// a digit) plus the exponent tells which, even roughly counted.
bool too_large(const char *p, const char *end, char mark, long digit_bits) {
    long int_digits = 0;     // from the first significant one
    long fraction_zeros = 0; // before the first significant digit
    bool point = false;
    bool seen = false;
    for (; p < end && (*p | 0x20) != mark; ++p) {
        if (*p == '.') {
            point = true;
        } else if (!seen && *p == '0') {
            fraction_zeros += point ? 1 : 0;
        } else {
            seen = true;
            int_digits += point ? 0 : 1;
        }
    }
    long exponent = 0;
    bool negative = false;
    if (p < end) ++p;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p < end && exponent < 100000; ++p) exponent = exponent * 10 + (*p - '0');
    const long place = int_digits > 0 ? int_digits : -fraction_zeros;
    return place * digit_bits + (negative ? -exponent : exponent) > 0;
}

/* number -> [+-]? ( decimal | ( "0x" | "0X" ) hexadecimal | "inf" | "infinity" | "nan" nan-tail? )
 * with the words in either case. Read as strtod reads it in the "C" locale, but through
 * from_chars, which no locale changes: a host that sets a comma-decimal LC_NUMERIC must not see
 * 3.5 read as 3. Overflow gives an infinity, underflow a zero, as strtod does. Returns the end of
 * what converted into *out, or s with *out 0 when nothing converts. */
const char *read_number(const char *s, double *out) {
    const char *end = s;
    while (number_byte(*end)) ++end;
    const char *p = s;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    *out = 0;
    // from_chars would take a second sign.
    if (p == end || *p == '+' || *p == '-') return s;
    const bool hex = p[0] == '0' && (p[1] | 0x20) == 'x';
    const char *digits = hex ? p + 2 : p;
    double d = 0;
    std::from_chars_result r = hex ? std::from_chars(digits, end, d, std::chars_format::hex)
                                   : std::from_chars(digits, end, d);
    if (hex &&
        (r.ec == std::errc::invalid_argument || (hex_digit(*digits) < 0 && *digits != '.'))) {
        // "0x" without hexadecimal digits: the 0 alone converts (from_chars would also take a
        // sign or the infinity and NaN words).
        r = {p + 1, std::errc()};
        d = 0;
    }
    if (r.ec == std::errc::invalid_argument) return s;
    if (r.ec == std::errc::result_out_of_range)
        d = too_large(digits, r.ptr, hex ? 'p' : 'e', hex ? 4 : 1) ? HUGE_VAL : 0.0;
    *out = negative ? -d : d;
    return r.ptr;
}

// The four bytes of a \u escape: their value read up to the first byte that is
// not a hexadecimal digit, while the cursor moves past all four regardless.
unsigned hex4(j_reader *r) {
    unsigned v = 0;
    bool in_digits = true;
    for (int i = 0; i < 4 && *r->cur != '\0'; i++, r->cur++) {
        int d = hex_digit(*r->cur);
        if (d < 0) in_digits = false;
        if (in_digits) v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

// Where decoded string bytes go. Without a buffer they are dropped, which is
// how a skipped container consumes its strings exactly as reading would.
struct sink {
    char *out;
    size_t n;

    void put(unsigned b) {
        if (out != nullptr && n < J_STR_MAX) out[n++] = static_cast<char>(b);
    }
    void put_utf8(unsigned cp) {
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
};

/* unicode_escape -> 'u' hex4 ( '\' 'u' hex4 )? , the second only when it
 * completes a surrogate pair; the cursor is past the 'u' */
unsigned unicode_escape(j_reader *r) {
    unsigned cp = hex4(r);
    if (cp >= 0xD800 && cp <= 0xDBFF && r->cur[0] == '\\' && r->cur[1] == 'u') {
        j_reader ahead = {r->cur + 2};
        unsigned low = hex4(&ahead);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            r->cur = ahead.cur;
        }
    }
    return cp;
}

/* string -> any-byte ( '\' escape | byte )* '"'? , where the first byte is
 * taken as the opening quote whatever it is */
void read_string(j_reader *r, sink *s) {
    advance(r, 1);
    while (*r->cur != '\0' && *r->cur != '"') {
        char c = *r->cur++;
        if (c != '\\') {
            s->put(static_cast<unsigned char>(c));
            continue;
        }
        char e = *r->cur;
        if (e == '\0') {
            s->put('\\');
            break;
        }
        r->cur++;
        switch (e) {
        case 'b': s->put(0x08); break;
        case 'f': s->put(0x0C); break;
        case 'n': s->put(0x0A); break;
        case 'r': s->put(0x0D); break;
        case 't': s->put(0x09); break;
        case 'u': s->put_utf8(unicode_escape(r)); break;
        default: s->put(static_cast<unsigned char>(e)); break;
        }
    }
    if (*r->cur == '"') r->cur++;
}

// Skips the text of a container too deep to build, from its opening bracket
// to the bracket that balances it (either kind closes) or to the end of the
// text, without recursing.
void skip_container(j_reader *r) {
    size_t open = 0;
    do {
        char c = *r->cur;
        if (c == '\0') return;
        if (c == '"') {
            sink drop = {nullptr, 0};
            read_string(r, &drop);
            continue;
        }
        if (c == '[' || c == '{') open++;
        if (c == ']' || c == '}') open--;
        r->cur++;
    } while (open > 0);
}

jval *new_node(int32_t kind) {
    jval *v = static_cast<jval *>(gr__mem_zalloc(1, sizeof(jval)));
    if (v != nullptr) v->kind = kind;
    return v;
}

// Doubles an array of pointers; on failure the old array stays owned.
bool grow(void **array, int32_t cap, size_t elem_size) {
    if (cap > INT32_MAX / 2) return false;
    void *p = gr__mem_realloc(*array, static_cast<size_t>(cap) * 2 * elem_size);
    if (p == nullptr) return false;
    *array = p;
    return true;
}

// Makes a container with its first room for members; objects get keys too.
jval *new_container(int32_t kind) {
    jval *v = new_node(kind);
    if (v == nullptr) return nullptr;
    v->items = static_cast<jval **>(gr__mem_alloc(J_FIRST_ITEMS * sizeof(jval *)));
    if (kind == J_OBJECT && v->items != nullptr)
        v->keys = static_cast<char **>(gr__mem_alloc(J_FIRST_ITEMS * sizeof(char *)));
    if (v->items == nullptr || (kind == J_OBJECT && v->keys == nullptr)) {
        sgb_free_jval(v);
        return nullptr;
    }
    return v;
}

// Appends a member (key null for an array), doubling the room when it is full;
// cap tracks the room, which the finished node does not keep.
bool append(jval *v, int32_t *cap, char *key, jval *item) {
    if (v->count == *cap) {
        if (!grow(reinterpret_cast<void **>(&v->items), *cap, sizeof(jval *))) return false;
        if (v->keys != nullptr && !grow(reinterpret_cast<void **>(&v->keys), *cap, sizeof(char *)))
            return false;
        *cap *= 2;
    }
    if (v->keys != nullptr) v->keys[v->count] = key;
    v->items[v->count++] = item;
    return true;
}

jval *parse_val(j_reader *r, int depth);

/* array -> '[' ( ']' | value ( ',' value )* ']'? )
 * object -> '{' ( '}' | member ( ',' member )* '}'? ) ; member -> string ':'? value
 * A value is read even where none is written, and any other byte where a
 * comma or the closing bracket belongs ends the container. */
jval *parse_container(j_reader *r, int depth) {
    bool object = *r->cur == '{';
    char close = object ? '}' : ']';
    r->cur++;
    jval *v = new_container(object ? J_OBJECT : J_ARRAY);
    if (v == nullptr) return nullptr;
    int32_t cap = J_FIRST_ITEMS;
    skip_ws(r);
    if (*r->cur == close) {
        r->cur++;
        return v;
    }
    for (;;) {
        char *key = nullptr;
        if (object) {
            skip_ws(r);
            key = j_parse_str_raw(r);
            if (key == nullptr) {
                sgb_free_jval(v);
                return nullptr;
            }
            skip_ws(r);
            if (*r->cur == ':') r->cur++;
        }
        jval *item = parse_val(r, depth + 1);
        if (item == nullptr || !append(v, &cap, key, item)) {
            gr__mem_release(key);
            sgb_free_jval(item);
            sgb_free_jval(v);
            return nullptr;
        }
        skip_ws(r);
        if (*r->cur != ',') break;
        r->cur++;
    }
    if (*r->cur == close) r->cur++;
    return v;
}

/* value -> string | array | object | 't'... | 'f'... | 'n'... | number ,
 * decided by the first byte alone; depth counts the enclosing containers */
jval *parse_val(j_reader *r, int depth) {
    skip_ws(r);
    switch (*r->cur) {
    case '"': {
        jval *v = new_node(J_STRING);
        if (v == nullptr) return nullptr;
        v->str = j_parse_str_raw(r);
        if (v->str == nullptr) {
            sgb_free_jval(v);
            return nullptr;
        }
        return v;
    }
    case '[':
    case '{':
        if (depth >= J_MAX_DEPTH) {
            skip_container(r);
            return new_node(J_NULL);
        }
        return parse_container(r, depth);
    case 't':
    case 'f': {
        jval *v = new_node(J_BOOL);
        if (v == nullptr) return nullptr;
        v->bool_val = *r->cur == 't';
        advance(r, v->bool_val ? 4 : 5);
        return v;
    }
    case 'n': advance(r, 4); return new_node(J_NULL);
    default: {
        jval *v = new_node(J_NUMBER);
        if (v == nullptr) return nullptr;
        r->cur = read_number(r->cur, &v->num);
        return v;
    }
    }
}

} // namespace

extern "C" {

jval *j_parse_val(j_reader *r) {
    return parse_val(r, 0);
}

// Never inlined: folded into the recursive readers, the scratch area would sit
// in the frame of every nesting level (64 KiB each) instead of only the string
// being read, and a few dozen levels would exhaust the call stack.
[[gnu::noinline]] char *j_parse_str_raw(j_reader *r) {
    // The scratch area belongs to this call, so decoding takes no heap memory
    // until the exact length is known.
    char scratch[J_STR_MAX + 1];
    sink s = {scratch, 0};
    read_string(r, &s);
    char *str = static_cast<char *>(gr__mem_alloc(s.n + 1));
    if (str == nullptr) return nullptr;
    std::memcpy(str, scratch, s.n);
    str[s.n] = '\0';
    return str;
}

void sgb_free_jval(jval *v) {
    if (v == nullptr) return;
    for (int32_t i = 0; i < v->count; i++) {
        if (v->keys != nullptr) gr__mem_release(v->keys[i]);
        sgb_free_jval(v->items[i]);
    }
    gr__mem_release(v->keys);
    gr__mem_release(v->items);
    gr__mem_release(v->str);
    gr__mem_release(v);
}
}
