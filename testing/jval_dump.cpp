// Canonical text of a JSON reader tree; see jval_dump.h.
#include "testing/jval_dump.h"

#include <charconv>
#include <cstdio>

// dump_jval walks the tree recursively and hands numbers and strings, object keys included, to the
// two helpers. Strings carry their length, so a zero byte inside one shows as \x00 and does not
// end it.
std::string dump_json_string(const std::string &bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// As "%.17g" writes it in the "C" locale, whatever locale a test has set.
std::string dump_json_number(double d) {
    // Seventeen significant digits tell any two different finite doubles apart, and the longest
    // such text fits well within 40 characters. to_chars writes no NUL, so the returned pointer
    // marks the end.
    char text[40];
    return std::string(
        text, std::to_chars(text, text + sizeof text, d, std::chars_format::general, 17).ptr);
}

std::string dump_jval(const jval *v) {
    if (v == nullptr) return "<nullptr>";
    switch (v->kind) {
    case J_NULL: return "null";
    case J_BOOL: return v->bool_val ? "true" : "false";
    case J_NUMBER: return dump_json_number(v->num);
    case J_STRING: return dump_json_string(v->str);
    case J_ARRAY:
    case J_OBJECT: {
        bool object = v->kind == J_OBJECT;
        std::string out = object ? "{" : "[";
        for (int32_t i = 0; i < v->count; i++) {
            if (i > 0) out += ',';
            if (object) out += dump_json_string(v->keys[i]) + ":";
            out += dump_jval(v->items[i]);
        }
        return out + (object ? "}" : "]");
    }
    // An unknown kind is printed with its number, so a damaged node shows up in the comparison.
    default: return "<kind " + std::to_string(v->kind) + ">";
    }
}
