// The GBNF text builder: one growable NUL-terminated buffer, appended to
// piece by piece, with a sticky failure flag in place of result codes.
#include "schema/builder_internal.h"

#include "base/alloc_internal.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// The layout of 64-bit targets; a 32-bit one packs the same fields tighter.
static_assert(sizeof(void *) != 8 ||
                  (offsetof(sgb, len) == 8 && offsetof(sgb, cap) == 16 &&
                   offsetof(sgb, need_jstr) == 24 && offsetof(sgb, need_jint) == 32 &&
                   offsetof(sgb, err) == 36 && offsetof(sgb, failed) == 36 + GR_ERR_MAX),
              "sgb layout");
static_assert(((SGB_MAX_TEXT / SGB_FIRST_CAP) & (SGB_MAX_TEXT / SGB_FIRST_CAP - 1)) == 0,
              "doubling from the first capacity lands exactly on the text limit");

extern "C" {

void sgb_put(sgb *b, const char *text) {
    size_t n = std::strlen(text);
    uint64_t need = b->len + n + 1;
    if (need > SGB_MAX_TEXT) {
        sgb_refuse(b, "grammar text too large");
        return;
    }
    if (b->cap < need) {
        uint64_t cap = b->cap == 0 ? SGB_FIRST_CAP : b->cap * 2;
        while (cap < need) cap *= 2;
        char *p = static_cast<char *>(gr__mem_realloc(b->buf, cap));
        if (p == nullptr) {
            b->failed = 1;
            return;
        }
        b->buf = p;
        b->cap = cap;
    }
    std::memcpy(b->buf + b->len, text, n);
    b->len += n;
    b->buf[b->len] = '\0';
}

void sgb_put_json_string_lit(sgb *b, const char *s) {
    // The literal opens with a matched double quote; inside it, each byte is
    // written so that the document must carry its minimal JSON encoding.
    sgb_put(b, "\"\\\"");
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++) {
        char piece[8];
        switch (*p) {
        case '"': sgb_put(b, "\\\\\\\""); continue;
        case '\\': sgb_put(b, "\\\\\\\\"); continue;
        case 0x08: sgb_put(b, "\\\\b"); continue;
        case 0x09: sgb_put(b, "\\\\t"); continue;
        case 0x0A: sgb_put(b, "\\\\n"); continue;
        case 0x0C: sgb_put(b, "\\\\f"); continue;
        case 0x0D: sgb_put(b, "\\\\r"); continue;
        case 0x7F: sgb_put(b, "\\x7f"); continue;
        default: break;
        }
        if (*p < 0x20) {
            std::snprintf(piece, sizeof piece, "\\\\u%04x", *p);
        } else {
            piece[0] = static_cast<char>(*p);
            piece[1] = '\0';
        }
        sgb_put(b, piece);
    }
    sgb_put(b, "\\\"\"");
}

void sgb_refuse(sgb *b, const char *what) {
    if (b->err[0] == '\0') std::snprintf(b->err, sizeof b->err, "unsupported schema: %s", what);
    b->failed = 1;
}
}
