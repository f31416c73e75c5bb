// Which keywords each dialect defines, and the widenings of the option
// approximate: a keyword the dialect does not define is an annotation, as
// validators take it; a keyword the walk cannot keep is dropped and the
// widening recorded.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>

namespace sx {
namespace {

// The dialects, a bit each.
enum : uint8_t {
    // One bit each lets a table row join dialects with |: FROM7 | OAS is 4 + 8 + 16 + 32 = 60. ALL
    // is 63, so every combination fits the uint8_t.
    D4 = 1,
    D6 = 2,
    D7 = 4,
    D2019 = 8,
    D2020 = 16,
    OAS = 32, // OpenAPI 3.0's Schema Object
    JS = D4 | D6 | D7 | D2019 | D2020,
    ALL = JS | OAS,
    FROM6 = D6 | D7 | D2019 | D2020,
    FROM7 = D7 | D2019 | D2020,
    FROM2019 = D2019 | D2020
};

// One row of the table that keyword_role scans. A row counts only when its mask holds the current
// dialect's bit, so "id" is an annotation in draft 4 and unknown in draft 7, where "$id" has the
// row instead.
struct keyword {
    const char *name;
    uint8_t dialects;
    kw_role role;
};

// Each dialect's keywords: its meta-schema's, and the containers of
// definitions that 2019-09 and 2020-12 keep in theirs for the schemas that
// still use them.
const keyword kKeywords[] = {
    {"$ref", ALL, KW_ASSERTION},
    {"type", ALL, KW_ASSERTION},
    {"enum", ALL, KW_ASSERTION},
    {"multipleOf", ALL, KW_ASSERTION},
    {"maximum", ALL, KW_ASSERTION},
    {"minimum", ALL, KW_ASSERTION},
    {"exclusiveMaximum", ALL, KW_ASSERTION},
    {"exclusiveMinimum", ALL, KW_ASSERTION},
    {"maxLength", ALL, KW_ASSERTION},
    {"minLength", ALL, KW_ASSERTION},
    {"pattern", ALL, KW_ASSERTION},
    {"format", ALL, KW_ASSERTION},
    {"items", ALL, KW_ASSERTION},
    {"maxItems", ALL, KW_ASSERTION},
    {"minItems", ALL, KW_ASSERTION},
    {"uniqueItems", ALL, KW_ASSERTION},
    {"maxProperties", ALL, KW_ASSERTION},
    {"minProperties", ALL, KW_ASSERTION},
    {"required", ALL, KW_ASSERTION},
    {"properties", ALL, KW_ASSERTION},
    {"additionalProperties", ALL, KW_ASSERTION},
    {"allOf", ALL, KW_ASSERTION},
    {"anyOf", ALL, KW_ASSERTION},
    {"oneOf", ALL, KW_ASSERTION},
    {"not", ALL, KW_ASSERTION},
    {"additionalItems", D4 | D6 | D7 | D2019, KW_ASSERTION},
    {"patternProperties", JS, KW_ASSERTION},
    {"dependencies", D4 | D6 | D7, KW_ASSERTION},
    {"const", FROM6, KW_ASSERTION},
    {"contains", FROM6, KW_ASSERTION},
    {"propertyNames", FROM6, KW_ASSERTION},
    {"if", FROM7, KW_ASSERTION},
    {"then", FROM7, KW_ASSERTION},
    {"else", FROM7, KW_ASSERTION},
    {"dependentRequired", FROM2019, KW_ASSERTION},
    {"dependentSchemas", FROM2019, KW_ASSERTION},
    {"minContains", FROM2019, KW_ASSERTION},
    {"maxContains", FROM2019, KW_ASSERTION},
    {"unevaluatedProperties", FROM2019, KW_ASSERTION},
    {"unevaluatedItems", FROM2019, KW_ASSERTION},
    {"$recursiveRef", D2019, KW_ASSERTION},
    {"prefixItems", D2020, KW_ASSERTION},
    {"$dynamicRef", D2020, KW_ASSERTION},
    {"nullable", OAS, KW_ASSERTION},
    {"title", ALL, KW_ANNOTATION},
    {"description", ALL, KW_ANNOTATION},
    {"default", ALL, KW_ANNOTATION},
    {"$schema", JS, KW_ANNOTATION},
    {"id", D4, KW_ANNOTATION},
    {"$id", FROM6, KW_ANNOTATION},
    {"definitions", JS, KW_ANNOTATION},
    {"examples", FROM6, KW_ANNOTATION},
    {"$comment", FROM7, KW_ANNOTATION},
    {"readOnly", FROM7 | OAS, KW_ANNOTATION},
    {"writeOnly", FROM7 | OAS, KW_ANNOTATION},
    {"contentMediaType", FROM7, KW_ANNOTATION},
    {"contentEncoding", FROM7, KW_ANNOTATION},
    {"deprecated", FROM2019 | OAS, KW_ANNOTATION},
    {"contentSchema", FROM2019, KW_ANNOTATION},
    {"$defs", FROM2019, KW_ANNOTATION},
    {"$anchor", FROM2019, KW_ANNOTATION},
    {"$vocabulary", FROM2019, KW_ANNOTATION},
    {"$recursiveAnchor", D2019, KW_ANNOTATION},
    {"$dynamicAnchor", D2020, KW_ANNOTATION},
    {"example", OAS, KW_ANNOTATION},
    {"discriminator", OAS, KW_ANNOTATION},
    {"xml", OAS, KW_ANNOTATION},
    {"externalDocs", OAS, KW_ANNOTATION},
};

// Yields exactly one bit, to be tested against a row's mask. The openapi flag wins over whatever
// draft holds, and a draft other than 4, 6, 7 or 2019 is taken as 2020-12.
uint8_t dialect_bit(const ctx &c) {
    if (c.openapi) return OAS;
    switch (c.draft) {
    case 4: return D4;
    case 6: return D6;
    case 7: return D7;
    case 2019: return D2019;
    default: return D2020;
    }
}

// Keywords whose absence only admits more: each asserts on its own, no
// sibling reads it. (Not so properties and the items forms:
// additionalProperties and additionalItems apply to what they leave.) And
// patternProperties, whose dropping also opens additionalProperties to any
// member (gather).
const char *const kDroppable[] = {
    "pattern",
    "format",
    "contains",
    "uniqueItems",
    "minItems",
    "maxItems",
    "minLength",
    "maxLength",
    "multipleOf",
    "minimum",
    "maximum",
    "exclusiveMinimum",
    "exclusiveMaximum",
    "propertyNames",
    "dependentRequired",
    "dependencies",
    "dependentSchemas",
    "minProperties",
    "maxProperties",
    "$ref",
    "not",
    "if",
    "minContains",
    "maxContains",
    "unevaluatedProperties",
    "unevaluatedItems",
    "$dynamicRef",
    "$recursiveRef",
    "patternProperties",
};

// Mixes the node's address with the bytes of the keyword. The text of what is left out, which is
// harmless: entries that differ only there start at the same slot, and same_approximation tells
// them apart.
uint64_t hash_approximation(const approximation &a) {
    uint64_t h = reinterpret_cast<uintptr_t>(a.node) * 0x9E3779B97F4A7C15ull;
    for (const char *s = a.keyword; *s; s++)
        h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ull;
    // The table index keeps just the low bits of the hash, so the high ones are folded into them.
    return h ^ (h >> 31);
}

// Nodes are compared by address but the strings by content, since passed_over hands in a fresh
// copy of the keyword each time. The hash reads the bytes for the same reason, so equal entries
// hash alike.
bool same_approximation(const approximation &a, const approximation &b) {
    return a.node == b.node && std::strcmp(a.keyword, b.keyword) == 0 &&
           std::strcmp(a.what, b.what) == 0;
}

} // namespace

// The x- test comes before the table and holds in every dialect, so strict_keywords does not
// refuse such members. "xml" does not pass it and is looked up like the others.
kw_role keyword_role(const ctx &c, const jkey &k) {
    // extensions: OpenAPI's, and a convention of JSON Schema's authors
    if (k.len >= 2 && k.s[0] == 'x' && k.s[1] == '-') return KW_ANNOTATION;
    const uint8_t d = dialect_bit(c);
    for (const keyword &w : kKeywords)
        if ((w.dialects & d) && key_is(k, w.name)) return w.role;
    // This also covers names that only another dialect defines, such as "const" in draft 4 or
    // "nullable" outside OpenAPI.
    return KW_UNKNOWN;
}

// The node is matched by its offset in the source, the same form in which unsupported() leaves a
// keyword in c.restart before it throws.
bool is_dropped(const ctx &c, const jv *node, const char *keyword) {
    for (uint32_t i = 0; i < c.ndropped; i++)
        if (c.dropped[i].offset == node->offset && std::strcmp(c.dropped[i].keyword, keyword) == 0)
            return true;
    return false;
}

// True means the caller has nothing to translate for this member; false means it is an assertion
// that must be honoured. Not a pure test: it can throw through unsupported(), and it records the
// widening when the keyword was dropped.
bool passed_over(ctx &c, const jv *node, const jkey &k) {
    switch (keyword_role(c, k)) {
    case KW_ANNOTATION: return true;
    case KW_UNKNOWN:
        if (c.opt.strict_keywords) {
            char name[64];
            // Keys carry a length, so the precision bounds the read; 60 bytes and the terminator
            // fit the 64 of name.
            std::snprintf(name, sizeof name, "%.*s", static_cast<int>(k.len < 60 ? k.len : 60),
                          k.s);
            // Does not return: unsupported() ends in a throw on each of its paths.
            unsupported(c, node, name,
                        "a keyword the dialect does not define (option strict_keywords)");
        }
        return true;
    case KW_ASSERTION: break;
    }
    if (c.ndropped == 0) return false;
    char name[32];
    // No name is lost here: the longest in kDroppable, "unevaluatedProperties", has 21 bytes.
    if (k.len >= sizeof name) return false;
    std::memcpy(name, k.s, k.len);
    name[k.len] = '\0';
    if (!is_dropped(c, node, name)) return false;
    // The keyword is copied into the arena because the recorded entry keeps the pointer, while
    // name is gone when this call returns.
    note_approximation(c, node, c.a.dup(name, k.len), widening_of(name));
    return true;
}

// The table is local, but the texts it points to are string literals, so the result stays valid
// and can be stored without a copy.
const char *widening_of(const char *keyword) {
    struct {
        const char *keyword, *what;
    } const kWhat[] = {
        {"uniqueItems", "repeated items"},
        {"pattern", "strings the pattern rejects"},
        {"format", "strings not of the format"},
        {"contains", "arrays without a matching item"},
        {"minContains", "any count of matching items"},
        {"maxContains", "any count of matching items"},
        {"multipleOf", "numbers that are no multiple"},
        {"propertyNames", "any member name"},
        {"dependentRequired", "objects without the dependent members"},
        {"dependencies", "objects without the dependent members"},
        {"dependentSchemas", "objects the dependent schemas reject"},
        {"if", "documents then or else rejects"},
        {"then", "documents then rejects"},
        {"else", "documents else rejects"},
        {"unevaluatedProperties", "members no subschema evaluates"},
        {"unevaluatedItems", "items no subschema evaluates"},
        {"$ref", "any value"},
        {"$dynamicRef", "any value"},
        {"$recursiveRef", "any value"},
        {"not", "documents the negated schema admits"},
        {"patternProperties", "undeclared members of any value"},
    };
    for (const auto &w : kWhat)
        if (std::strcmp(w.keyword, keyword) == 0) return w.what;
    // Reached by the plain bounds, such as minimum or maxLength, which have no wording of their
    // own above.
    return "documents the keyword rejects";
}

// unsupported() asks this before it requests a restart. A keyword not listed, such as "enum" or
// "items", remains an error even with the option approximate.
bool droppable(const char *keyword) {
    for (const char *d : kDroppable)
        if (std::strcmp(d, keyword) == 0) return true;
    return false;
}

// Keeps two views of the same entries: c.approximations, in the order first noted, and approx_set,
// a hash table with linear probing that finds repeats. The strings are stored as pointers and must
// outlive the call; node must not be null, since a null node marks a free slot.
void note_approximation(ctx &c, const jv *node, const char *keyword, const char *what) {
    approximation a{node, keyword, what};
    // Keeps the table at most half full, so a probe always meets a free slot and ends. With 64
    // slots, 32 entries fit; the next call sees 33 * 2 = 66 > 64 and grows to 128. The capacity
    // stays a power of two, which the masks with cap - 1 rely on.
    if ((c.approximations.n + 1) * 2 > c.approx_cap) {
        uint32_t cap = c.approx_cap ? c.approx_cap * 2 : 64;
        approximation *t = static_cast<approximation *>(c.a.alloc(sizeof(approximation) * cap));
        // Arena memory is not cleared, and the probes need every unused slot to have a null node.
        std::memset(static_cast<void *>(t), 0, sizeof(approximation) * cap);
        // Refilled from the list, whose entries are already distinct, so finding a free slot is
        // enough and no comparison is needed.
        for (const approximation &x : c.approximations) {
            uint32_t i = static_cast<uint32_t>(hash_approximation(x)) & (cap - 1);
            while (t[i].node != nullptr) i = (i + 1) & (cap - 1);
            t[i] = x;
        }
        c.approx_set = t;
        c.approx_cap = cap;
    }
    uint32_t i = static_cast<uint32_t>(hash_approximation(a)) & (c.approx_cap - 1);
    // An equal entry lies before the first free slot of its probe run, so reaching that slot
    // proves the entry new, and i is then where it goes.
    for (; c.approx_set[i].node != nullptr; i = (i + 1) & (c.approx_cap - 1))
        if (same_approximation(c.approx_set[i], a)) return;
    c.approx_set[i] = a;
    // The list's count also serves as the table's fill count, so each insertion must write both.
    c.approximations.push(c.a, a);
}

} // namespace sx
