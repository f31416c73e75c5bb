// The engine compiler's working record: what the parser (parse.cpp) fills in one pass over the
// text and the linker (link.cpp) turns into the immutable program block.
#pragma once

#include "engine/program_internal.h"
#include "base/alloc_internal.h"
#include "base/array_internal.h"
#include "base/error_internal.h"

#include <cstdint>
#include <cstring>

namespace gm {

using gm_base::Array;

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
    Array<brule> rules;
    Array<balt> alts;       // in the order they were finished
    Array<gm_elem> elems;   // finished alternatives, each closed by GM_OP_END
    Array<gm_elem> scratch; // the elements of the alternatives still open, innermost on top
    Array<set32> sets;
    Array<uint32_t> name_slots; // open addressing, rule index + 1, 0 empty
    Array<uint32_t> set_slots;  // open addressing, set index + 1, 0 empty
    size_t names_bytes;         // the user names' bytes together
    uint32_t single[256];       // the set holding only byte v, index + 1, 0 not made yet
    uint32_t empty_set;         // index of the empty set, UINT32_MAX until one is made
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

} // namespace gm
