// The engine compiler's entry: options, the parse and link stages in order, and the program's
// release. Nothing here outlives gm_compile but the one program block: the builder's arrays
// release themselves.
#include "engine/build_internal.h"

namespace gm {

size_t estimate(const builder &b) {
    // Per element its record, shortest suffix and rule; per rule its record and a "$N" name.
    const size_t elems = b.elems.n + b.scratch.n;
    return sizeof(gm_program) + elems * (sizeof(gm_elem) + 8) + b.alts.n * 4 +
           b.rules.n * (sizeof(gm_rule) + 12) + b.sets.n * 32 + b.names_bytes;
}

} // namespace gm

extern "C" {

void gm_program_options_init(gm_program_options *o) {
    o->max_bytes = size_t{64} << 20;
    o->max_nesting = 256;
}

gm_program *gm_compile(const char *text, size_t len, const gm_program_options *o, gm_error *err) {
    gm::builder b{};
    gm_error local;
    b.err = err != nullptr ? err : &local;
    gm__error_clear(b.err);
    if (text == nullptr && len > 0) {
        gm__error_set(b.err, GM_E_ARG, nullptr, 0, "no grammar text");
        return nullptr;
    }
    if (o != nullptr) {
        b.opt = *o;
    } else {
        gm_program_options_init(&b.opt);
    }
    // Offsets are kept in 32 bits.
    if (len >= UINT32_MAX) {
        gm__error_set(b.err, GM_E_TOO_LARGE, nullptr, 0, "grammar is too large");
        return nullptr;
    }
    b.empty_set = UINT32_MAX;
    b.text = text != nullptr ? text : "";
    b.len = len;
    // First sizes from the text's length, so a typical grammar grows each array once or never:
    // a literal's byte or a reference takes at least one byte of text.
    if (!b.elems.reserve(len / 2 + 16) || !b.alts.reserve(len / 8 + 8) ||
        !b.rules.reserve(len / 16 + 8) || !b.sets.reserve(64)) {
        gm__error_set(b.err, GM_E_NOMEM, nullptr, 0, "out of memory");
        return nullptr;
    }
    gm_program *p = nullptr;
    const int root = gm::parse(b);
    if (root >= 0) p = gm::link(b, static_cast<uint32_t>(root));
    return p; // the builder's arrays go with it
}

void gm_program_free(gm_program *p) {
    gr__mem_release(p);
}

size_t gm_program_bytes(const gm_program *p) {
    return p->bytes;
}

uint32_t gm__pos_alt(const gm_program *p, uint32_t pos) {
    const gm_rule &r = p->rules[p->pos_rule[pos]];
    uint32_t lo = 0, hi = r.nalts; // the last alternative starting at or before pos
    while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;
        if (p->alt_start[r.first_alt + mid] <= pos)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}
}
