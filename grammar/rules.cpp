// The rule table: find or create rules, append alternatives and elements, and
// release everything a grammar owns.
#include "base/alloc_internal.h"
#include "grammar/grammar_internal.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

static_assert(sizeof(gr_elem) == 36, "gr_elem: kind, rule and a 256-bit set");
static_assert(offsetof(gr_elem, rule) == 2 && offsetof(gr_elem, set) == 4, "gr_elem layout");
static_assert(offsetof(gr_rule, name) == sizeof(gr_alt *) + 8 &&
                  sizeof(gr_rule) == sizeof(gr_alt *) + 8 + GR_NAME_MAX,
              "gr_rule layout");
static_assert(offsetof(gr_grammar, nrules) == GR_MAX_RULES * sizeof(gr_rule), "gr_grammar layout");
static_assert(GR_MAX_RULES <= 32767, "every rule index must fit an element's int16_t rule");

namespace {

// Starts a fresh rule record at index nrules; the caller writes its name.
gr_rule *rule_slot(gr_grammar *g) {
    gr_rule *r = &g->rules[g->nrules];
    std::memset(r, 0, sizeof *r);
    return r;
}

// Grows an array of elem_size-byte items from cap to first or 2 * cap. On
// failure the old array stays, so the owner stays consistent.
bool grow(void **array, int32_t *cap, int32_t first, size_t elem_size) {
    int32_t want = *cap == 0 ? first : *cap * 2;
    if (*cap > INT32_MAX / 2) return false;
    void *p = gr__mem_realloc(*array, static_cast<size_t>(want) * elem_size);
    if (p == nullptr) return false;
    *array = p;
    *cap = want;
    return true;
}

} // namespace

extern "C" {

int gr__rule(gr_grammar *g, const char *name, int len) {
    int n = len < GR_NAME_MAX - 1 ? len : GR_NAME_MAX - 1;
    // A stored name is NUL-padded, so "same n bytes, then a NUL" is an exact
    // match without measuring every name of the table.
    for (int i = 0; i < g->nrules; i++) {
        const char *stored = g->rules[i].name;
        if (stored[n] == '\0' && stored[0] == name[0] && std::memcmp(stored, name, n) == 0)
            return i;
    }
    if (g->nrules == GR_MAX_RULES) return -1;
    gr_rule *r = rule_slot(g);
    std::memcpy(r->name, name, n);
    return g->nrules++;
}

int gr__gen_rule(gr_grammar *g) {
    if (g->nrules == GR_MAX_RULES) return -1;
    gr_rule *r = rule_slot(g);
    std::snprintf(r->name, sizeof r->name, "$%d", g->nrules);
    return g->nrules++;
}

int gr__alt_new(gr_grammar *g, int rule) {
    gr_rule *r = &g->rules[rule];
    if (r->nalts == r->alts_cap) {
        void *alts = r->alts;
        if (!grow(&alts, &r->alts_cap, GR_FIRST_ALTS, sizeof(gr_alt))) return -1;
        r->alts = static_cast<gr_alt *>(alts);
    }
    std::memset(&r->alts[r->nalts], 0, sizeof(gr_alt));
    return r->nalts++;
}

int gr__elem_push(gr_grammar *g, int rule, int alt, gr_elem e) {
    gr_alt *a = &g->rules[rule].alts[alt];
    if (a->nelems == a->elems_cap) {
        void *elems = a->elems;
        if (!grow(&elems, &a->elems_cap, GR_FIRST_ELEMS, sizeof(gr_elem))) return -1;
        a->elems = static_cast<gr_elem *>(elems);
    }
    a->elems[a->nelems++] = e;
    return 0;
}

void gr_free(gr_grammar *g) {
    for (int i = 0; i < g->nrules; i++) {
        gr_rule *r = &g->rules[i];
        for (int j = 0; j < r->nalts; j++) gr__mem_release(r->alts[j].elems);
        gr__mem_release(r->alts);
    }
    g->nrules = 0;
}
}
