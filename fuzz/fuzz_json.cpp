// Fuzz target: any text through the lenient JSON reader, then free.
//
// The reader must take every byte sequence without crashing, never move past
// the terminating NUL, and build a tree whose containers own what they count;
// LeakSanitizer then checks that freeing releases every node on every path.
// A number read at the start of the text must be the one strtod reads.
#include "schema/json_reader_internal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "fuzz_json: %s\n", what);
    std::abort();
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void check_tree(const jval *v, int depth) {
    if (depth > J_MAX_DEPTH + 1) fault("tree deeper than the reader's limit");
    switch (v->kind) {
    case J_NULL:
    case J_BOOL:
    case J_NUMBER: break;
    case J_STRING:
        if (v->str == nullptr) fault("string node without text");
        if (std::strlen(v->str) > J_STR_MAX) fault("string longer than J_STR_MAX");
        break;
    case J_ARRAY:
    case J_OBJECT:
        if (v->count < 0 || v->items == nullptr) fault("container without items");
        if (v->kind == J_OBJECT && v->keys == nullptr) fault("object without keys");
        for (int32_t i = 0; i < v->count; i++) {
            if (v->items[i] == nullptr) fault("null member");
            if (v->kind == J_OBJECT && v->keys[i] == nullptr) fault("null key");
            check_tree(v->items[i], depth + 1);
        }
        break;
    default: fault("unknown node kind");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *begin = text.c_str();
    const char *end = begin + std::strlen(begin);
    j_reader r{begin};
    jval *v = j_parse_val(&r);
    if (v == nullptr) fault("null tree without memory exhaustion");
    if (r.cur < begin || r.cur > end) fault("cursor left the text");
    check_tree(v, 0);
    if (v->kind == J_NUMBER && !is_space(*begin)) {
        // Numbers convert as strtod converts them in the "C" locale the fuzzer runs in.
        char *number_end = nullptr;
        const double d = std::strtod(begin, &number_end);
        if (number_end != r.cur) fault("number ends elsewhere than strtod's");
        if (std::isnan(d) ? !std::isnan(v->num) || std::signbit(d) != std::signbit(v->num)
                          : std::memcmp(&d, &v->num, sizeof d) != 0)
            fault("number differs from strtod's");
    }
    sgb_free_jval(v);
    return 0;
}
