// $ref to the schema's own definitions: "#", and JSON pointers
// ("#/$defs/Pet", "#/definitions/a~1b", percent-escapes) into the document, and
// "#name" to the schema whose anchor it names.
// A target is translated once, as its own rule, so recursion is a rule that
// refers to itself. Other documents and bases changed by $id are refused.
#include "jsonschema/jsonschema_internal.h"

namespace sx {
namespace {

// Whether a schema between node and the root sets a base of its own, which
// would make "#..." mean a place in that resource instead.
bool inside_other_base(ctx &c, const jv *node) {
    for (const jv *v = node; v != nullptr && v->parent != nullptr; v = v->parent) {
        if (v->kind != J_OBJ) continue;
        const jv *id = member(v, "$id");
        if (id == nullptr && c.draft == 4) id = member(v, "id");
        if (id != nullptr && id->kind == J_STR && !(id->len > 0 && id->s[0] == '#')) return true;
    }
    return false;
}

// The schema that names itself name: "$anchor": "name" (2019-09 on), or
// "$id": "#name" (drafts 6 and 7; "id" in draft 4). Null when none does, or
// when the one that does stands in a resource of its own.
const jv *find_anchor(ctx &c, const jv *v, const char *name, size_t n, uint32_t depth) {
    if (depth > c.opt.max_depth) return nullptr;
    if (v->kind == J_OBJ) {
        const jv *a = member(v, "$anchor");
        const jv *id = member(v, c.draft == 4 ? "id" : "$id");
        if (a && a->kind == J_STR && a->len == n && std::memcmp(a->s, name, n) == 0 &&
            c.draft >= 2019)
            return inside_other_base(c, v) ? nullptr : v;
        if (id && id->kind == J_STR && id->len == n + 1 && id->s[0] == '#' &&
            std::memcmp(id->s + 1, name, n) == 0 && c.draft < 2019)
            return inside_other_base(c, v) ? nullptr : v;
    }
    if (v->kind == J_OBJ || v->kind == J_ARR)
        for (uint32_t i = 0; i < v->count; i++)
            if (const jv *t = find_anchor(c, &v->kids[i], name, n, depth + 1)) return t;
    return nullptr;
}

} // namespace

/* ref -> '#' ( '/' token )* , token bytes with ~0 ~1 and %XX decoded */
const jv *resolve_ref(ctx &c, const jv *node, const jv *ref) {
    if (ref->kind != J_STR) invalid(c, node, "$ref");
    if (ref->len == 0 || ref->s[0] != '#' || inside_other_base(c, node))
        unsupported(c, node, "$ref");
    // percent-decoding first (a URI fragment), then the pointer's escapes
    text dec;
    for (size_t i = 1; i < ref->len; i++) {
        char ch = ref->s[i];
        if (ch == '%' && i + 2 < ref->len + 0 &&
            hex_digit(static_cast<unsigned char>(ref->s[i + 1])) >= 0 &&
            hex_digit(static_cast<unsigned char>(ref->s[i + 2])) >= 0) {
            char b = static_cast<char>(hex_digit(static_cast<unsigned char>(ref->s[i + 1])) * 16 +
                                       hex_digit(static_cast<unsigned char>(ref->s[i + 2])));
            dec.put(c.a, &b, 1);
            i += 2;
        } else {
            dec.put(c.a, &ch, 1);
        }
    }
    const jv *at = c.root;
    size_t i = 0;
    if (dec.n > 0 && dec.p[0] != '/') { // a plain-name fragment: an anchor
        const jv *target = find_anchor(c, c.root, dec.p, dec.n, 0);
        if (target == nullptr) unsupported(c, node, "$ref");
        return target;
    }
    while (i < dec.n) {
        i++; // the '/'
        text tok;
        for (; i < dec.n && dec.p[i] != '/'; i++) {
            char ch = dec.p[i];
            if (ch == '~' && i + 1 < dec.n && (dec.p[i + 1] == '0' || dec.p[i + 1] == '1')) {
                ch = dec.p[i + 1] == '0' ? '~' : '/';
                i++;
            } else if (ch == '~') {
                invalid(c, node, "$ref");
            }
            tok.put(c.a, &ch, 1);
        }
        const jv *next = nullptr;
        if (at->kind == J_OBJ) {
            next = member(at, tok.n ? tok.p : "", tok.n);
        } else if (at->kind == J_ARR && tok.n > 0 && tok.n < 10) {
            uint32_t idx = 0;
            bool digits = !(tok.n > 1 && tok.p[0] == '0');
            for (size_t k = 0; k < tok.n; k++) {
                if (tok.p[k] < '0' || tok.p[k] > '9') digits = false;
                idx = idx * 10 + static_cast<uint32_t>(tok.p[k] - '0');
            }
            if (digits && idx < at->count) next = &at->kids[idx];
        }
        if (next == nullptr) invalid(c, node, "$ref");
        at = next;
    }
    if (at->kind != J_OBJ && at->kind != J_TRUE && at->kind != J_FALSE) invalid(c, node, "$ref");
    if (inside_other_base(c, at)) unsupported(c, node, "$ref");
    return at;
}

} // namespace sx
