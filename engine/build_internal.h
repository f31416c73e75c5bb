// The engine compiler's working record: what the parser (parse.cpp) fills in one pass over the
// text and the linker (link.cpp) turns into the immutable program block.
#pragma once

#include "engine/program_internal.h"
#include "base/alloc_internal.h"
#include "base/error_internal.h"

#include <cstdint>
#include <cstring>

namespace gm {

// A growable array through the allocation door. Growing fails without touching the old array,
// so the builder stays consistent and can always be released.
template <class T> struct vec {
    T *data = nullptr;
    uint32_t n = 0;
    uint32_t cap = 0;

    bool reserve(uint64_t want) {
        if (want <= cap) return true;
        uint64_t c = cap == 0 ? 16 : uint64_t{cap} * 2;
        while (c < want) c *= 2;
        if (c > UINT32_MAX / 2) return false;
        void *p = gr__mem_realloc(data, static_cast<size_t>(c) * sizeof(T));
        if (p == nullptr) return false;
        data = static_cast<T *>(p);
        cap = static_cast<uint32_t>(c);
        return true;
    }
    bool push(const T &v) {
        if (n == cap && !reserve(uint64_t{n} + 1)) return false;
        data[n++] = v;
        return true;
    }
    void release() {
        gr__mem_release(data);
        data = nullptr;
        n = cap = 0;
    }
    T &operator[](uint32_t i) { return data[i]; }
    const T &operator[](uint32_t i) const { return data[i]; }
};

// A rule as the parser meets it. Generated rules have no name in the text.
struct brule {
    uint32_t name;     // offset of the name in the text, for a user rule
    uint32_t name_len; // 0 for a generated rule
    uint32_t mention;  // offset of its first mention, where "used but never defined" points
    uint32_t offset;   // offset of its definition (or of the "(" or operator that made it)
    uint32_t nalts;    // alternatives finished so far
};

// A finished alternative: its rule and the position of its first element in elems.
struct balt {
    uint32_t rule;
    uint32_t start;
};

struct set32 {
    uint8_t b[32];
};

struct builder {
    const char *text;
    size_t len;
    gm_program_options opt;
    gm_error *err;
    vec<brule> rules;
    vec<balt> alts;       // in the order they were finished
    vec<gm_elem> elems;   // finished alternatives, each closed by GM_OP_END
    vec<gm_elem> scratch; // the elements of the alternatives still open, innermost on top
    vec<set32> sets;
    vec<uint32_t> name_slots; // open addressing, rule index + 1, 0 empty
    vec<uint32_t> set_slots;  // open addressing, set index + 1, 0 empty
    size_t names_bytes;       // the user names' bytes together
    uint32_t single[256];     // the set holding only byte v, index + 1, 0 not made yet
    uint32_t empty_set;       // index of the empty set, UINT32_MAX until one is made
};

// Fill err (when given) at offset in the grammar text and return -1; the message is cut to
// GM_ERR_MAX - 1 characters.
int fail(builder &b, gm_code code, size_t offset, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The program's size so far, as the linker will lay it out; checked against max_bytes.
size_t estimate(const builder &b);

// Parse the whole text (parse.cpp): the index of the rule named "root", or -1 with err filled.
int parse(builder &b);
// Lay the builder out as a program (link.cpp): the program, or nullptr with err filled.
gm_program *link(builder &b, uint32_t root);
// Release the builder's arrays.
void release(builder &b);

} // namespace gm
