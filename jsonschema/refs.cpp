// $ref: the reference resolved (RFC 3986) against the base its schema stands
// in, which $id changes ("id" in draft 4), to the document or embedded
// resource that URI names, then to the place its fragment names: a JSON
// pointer ("#/$defs/Pet", "#/definitions/a~1b", percent-escapes) or an
// anchor ("$anchor" from 2019-09, "$id": "#name" before). Documents other
// than the root come from the options' resolver, within the options' bounds;
// each is read once and indexed once, its $id and anchors found in schema
// positions only (an "$id" inside an enum value names nothing).
// A target is translated once, as its own rule, so recursion is a rule that
// refers to itself, across documents too.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>
#include <new>

namespace sx {

// A document of the translation: the root first, then each loaded, their
// offsets in increasing ranges from base.
struct document {
    const char *uri; // as fetched, without fragment ("" for a root known by no URI)
    size_t uri_len;
    const jv *root;
    size_t base;
    const char
        *text; // the caller's, alive until the translation returns: refusals are placed in it
};

// An open hash table: the schema a URI names (a resource: "http://x/a.json";
// an anchor: "http://x/a.json#name"), and per node its base when its $id
// sets one, and its $ref's target once resolved.
struct name_slot {
    const char *key; // null: empty
    size_t n;
    const jv *node;
};
struct node_slot {
    const jv *node; // null: empty
    const char *base;
    size_t base_len;
    const jv *target;
};

struct resources {
    vec<document> docs;
    name_slot *names = nullptr;
    uint32_t names_cap = 0, names_n = 0;
    node_slot *nodes = nullptr;
    uint32_t nodes_cap = 0, nodes_n = 0;
    size_t loaded_bytes = 0;
    size_t next_base = 0; // the offset the next document's text starts at
};

namespace {

uint64_t hash_key(const char *s, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
    return h;
}

uint64_t hash_node(const jv *v) {
    return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v)) >> 3) * 0x9E3779B97F4A7C15ull;
}

// Tables double when half full, so a probe ends within a few slots.
template <class Slot, class Hash, class Same>
Slot *find_slot(Slot *slots, uint32_t cap, uint64_t h, Same same) {
    for (uint32_t i = static_cast<uint32_t>(h) & (cap - 1);; i = (i + 1) & (cap - 1))
        if (Hash::empty(slots[i]) || same(slots[i])) return &slots[i];
}

struct name_hash {
    static bool empty(const name_slot &s) { return s.key == nullptr; }
};
struct node_hash {
    static bool empty(const node_slot &s) { return s.node == nullptr; }
};

name_slot *name_at(ctx &c, const char *k, size_t n) {
    resources &r = *c.res;
    if (r.names_cap == 0) return nullptr;
    return find_slot<name_slot, name_hash>(
        r.names, r.names_cap, hash_key(k, n),
        [&](const name_slot &s) { return s.n == n && std::memcmp(s.key, k, n) == 0; });
}

const jv *find_name(ctx &c, const char *k, size_t n) {
    const name_slot *s = name_at(c, k, n);
    return s != nullptr && s->key != nullptr ? s->node : nullptr;
}

// The first schema to claim a name keeps it.
void add_name(ctx &c, const char *k, size_t n, const jv *node) {
    resources &r = *c.res;
    if ((r.names_n + 1) * 2 > r.names_cap) {
        const uint32_t cap = r.names_cap ? r.names_cap * 2 : 64;
        name_slot *old = r.names;
        const uint32_t old_cap = r.names_cap;
        r.names = static_cast<name_slot *>(c.a.alloc(sizeof(name_slot) * cap));
        for (uint32_t i = 0; i < cap; i++) r.names[i] = name_slot{};
        r.names_cap = cap;
        for (uint32_t i = 0; i < old_cap; i++)
            if (old[i].key) *name_at(c, old[i].key, old[i].n) = old[i];
    }
    name_slot *s = name_at(c, k, n);
    if (s->key != nullptr) return;
    *s = name_slot{c.a.dup(k, n), n, node};
    r.names_n++;
}

node_slot *node_at(ctx &c, const jv *v, bool make) {
    resources &r = *c.res;
    if (make && (r.nodes_n + 1) * 2 > r.nodes_cap) {
        const uint32_t cap = r.nodes_cap ? r.nodes_cap * 2 : 64;
        node_slot *old = r.nodes;
        const uint32_t old_cap = r.nodes_cap;
        r.nodes = static_cast<node_slot *>(c.a.alloc(sizeof(node_slot) * cap));
        for (uint32_t i = 0; i < cap; i++) r.nodes[i] = node_slot{};
        r.nodes_cap = cap;
        for (uint32_t i = 0; i < old_cap; i++)
            if (old[i].node)
                *find_slot<node_slot, node_hash>(r.nodes, cap, hash_node(old[i].node),
                                                 [](const node_slot &) { return false; }) = old[i];
    }
    if (r.nodes_cap == 0) return nullptr;
    node_slot *s = find_slot<node_slot, node_hash>(r.nodes, r.nodes_cap, hash_node(v),
                                                   [&](const node_slot &x) { return x.node == v; });
    if (s->node == nullptr) {
        if (!make) return nullptr;
        s->node = v;
        r.nodes_n++;
    }
    return s;
}

// The base URI node's $ref resolves against: that of the nearest schema
// around it (itself included) whose $id sets one; a document's root always
// has one.
const char *base_of(ctx &c, const jv *node, size_t *len) {
    for (const jv *v = node; v != nullptr; v = v->parent)
        if (const node_slot *s = node_at(c, v, false); s != nullptr && s->base != nullptr) {
            *len = s->base_len;
            return s->base;
        }
    *len = 0;
    return "";
}

// The identifier of schema v: "$id" ("id" in draft 4), which before 2019-09
// a sibling $ref makes ignored, as it makes every sibling. OpenAPI 3.0's
// Schema Object has none.
const jv *identifier(const ctx &c, const jv *v) {
    if (v->kind != J_OBJ) return nullptr;
    if (c.openapi || (c.draft < 2019 && member(v, "$ref") != nullptr)) return nullptr;
    const jv *id = member(v, c.draft == 4 ? "id" : "$id");
    return id != nullptr && id->kind == J_STR ? id : nullptr;
}

void add_anchor(ctx &c, const char *base, size_t bn, const char *name, size_t n, const jv *v) {
    text k;
    k.put(c.a, base, bn);
    k.put(c.a, "#");
    k.put(c.a, name, n);
    add_name(c, k.p, k.n, v);
}

// Keywords whose value is a schema, an array of schemas, or an object of
// schemas: the places an $id or anchor below them names a schema.
const char *const kSchemaValue[] = {"additionalItems",
                                    "additionalProperties",
                                    "contains",
                                    "contentSchema",
                                    "else",
                                    "if",
                                    "items",
                                    "not",
                                    "propertyNames",
                                    "then",
                                    "unevaluatedItems",
                                    "unevaluatedProperties"};
const char *const kSchemaArray[] = {"allOf", "anyOf", "oneOf", "prefixItems", "items"};
const char *const kSchemaMap[] = {
    "$defs", "definitions", "dependentSchemas", "patternProperties", "properties", "dependencies"};

// A plain-name fragment's targets from 2019-09 ($dynamicAnchor is one too
// where a $ref, not a $dynamicRef, names it).
const char *const kAnchors[] = {"$anchor", "$dynamicAnchor"};

bool one_of(const jkey &k, const char *const *list, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (key_is(k, list[i])) return true;
    return false;
}

// Index the schema v under base: the resources its $id names and the
// anchors it holds, then the schemas below it.
void index_schema(ctx &c, const jv *v, const char *base, size_t bn) {
    if (v->kind != J_OBJ) return;
    if (const jv *id = identifier(c, v)) {
        if (c.draft < 2019 && id->len > 0 && id->s[0] == '#') {
            add_anchor(c, base, bn, id->s + 1, id->len - 1, v);
        } else {
            size_t n = 0;
            const char *uri = resolve_uri(c, base, bn, id->s, id->len, &n);
            const char *hash = static_cast<const char *>(std::memchr(uri, '#', n));
            const size_t un = hash ? static_cast<size_t>(hash - uri) : n;
            add_name(c, uri, un, v);
            node_slot *s = node_at(c, v, true);
            s->base = uri;
            s->base_len = un;
            // before 2019-09 "$id": "other.json#name" names an anchor too
            if (hash != nullptr && un + 1 < n && c.draft < 2019)
                add_anchor(c, uri, un, hash + 1, n - un - 1, v);
            base = uri;
            bn = un;
        }
    }
    if (c.draft >= 2019)
        for (const char *kw : kAnchors)
            if (const jv *a = member(v, kw); a != nullptr && a->kind == J_STR)
                add_anchor(c, base, bn, a->s, a->len, v);
    for (uint32_t i = 0; i < v->count; i++) {
        const jkey &k = v->keys[i];
        const jv *x = &v->kids[i];
        if (one_of(k, kSchemaValue, sizeof kSchemaValue / sizeof *kSchemaValue))
            index_schema(c, x, base, bn);
        if ((x->kind == J_ARR &&
             one_of(k, kSchemaArray, sizeof kSchemaArray / sizeof *kSchemaArray)) ||
            (x->kind == J_OBJ && one_of(k, kSchemaMap, sizeof kSchemaMap / sizeof *kSchemaMap)))
            for (uint32_t j = 0; j < x->count; j++) index_schema(c, &x->kids[j], base, bn);
    }
}

// A document joins the translation: its text first, so that a refusal while
// it is read is placed in it; then, once read, its root named by uri and
// indexed.
document &add_document(ctx &c, const char *uri, size_t n, size_t base, const char *text) {
    c.res->docs.push(c.a, document{c.a.dup(uri, n), n, nullptr, base, text});
    return c.res->docs[c.res->docs.n - 1];
}

void index_document(ctx &c, document &d, const jv *root) {
    d.root = root;
    add_name(c, d.uri, d.uri_len, root);
    node_slot *s = node_at(c, root, true);
    s->base = d.uri;
    s->base_len = d.uri_len;
    index_schema(c, root, d.uri, d.uri_len);
}

void start(ctx &c) {
    if (c.res != nullptr) return;
    c.res = static_cast<resources *>(c.a.alloc(sizeof(resources)));
    new (c.res) resources();
    c.res->next_base = c.root_len + 1;
    const char *base = c.opt.base_uri ? c.opt.base_uri : "";
    index_document(c, add_document(c, base, std::strlen(base), 0, c.schema), c.root);
}

// "WHAT: URI", the URI cut to what a message holds, for a refusal's hint.
const char *naming(ctx &c, const char *what, const char *uri, size_t n) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s: %.*s", what, static_cast<int>(n < 96 ? n : 96), uri);
    return c.a.dup(buf, std::strlen(buf));
}

// The root of the document uri names, fetched through the resolver, read
// and indexed; refused at node's $ref when there is none.
const jv *load(ctx &c, const jv *node, const char *uri, size_t n) {
    resources &r = *c.res;
    if (c.opt.resolver == nullptr)
        unsupported(c, node, "$ref", naming(c, "another document, and no resolver given", uri, n));
    if (r.docs.n - 1 >= c.opt.max_documents)
        fail(c, GM_E_TOO_LARGE, node->offset, "too many documents (limit is %u)",
             c.opt.max_documents);
    if (std::memchr(uri, '\0', n) != nullptr) invalid(c, node, "$ref", "a NUL in the URI");
    const char *key = c.a.dup(uri, n);
    const char *t = nullptr;
    size_t len = 0;
    if (c.opt.resolver(c.opt.resolver_user, key, &t, &len) != 0 || t == nullptr)
        unsupported(c, node, "$ref", naming(c, "no document", uri, n));
    if (len > c.opt.max_document_bytes - r.loaded_bytes)
        fail(c, GM_E_TOO_LARGE, node->offset, "documents too large (limit is %zu bytes)",
             c.opt.max_document_bytes);
    r.loaded_bytes += len;
    // one byte between documents, so that the end of one is no offset of the next
    const size_t base = r.next_base;
    r.next_base += len + 1;
    const uint32_t at = r.docs.n;
    add_document(c, key, n, base, t);
    const jv *root = read_json(c, t, len, base, key);
    const int fallback = c.openapi ? 0 : c.draft;
    const int d =
        root->kind == J_OBJ && member(root, "$schema") ? draft_of(root, fallback) : fallback;
    if (d != fallback) {
        const jv *s = member(root, "$schema");
        unsupported(c, node, "$ref", naming(c, "a document of another dialect", s->s, s->len));
    }
    index_document(c, r.docs[at], root);
    return root;
}

} // namespace

const char *document_of(const ctx &c, const jv *node) {
    if (c.res == nullptr || c.res->docs.n < 2) return nullptr;
    const jv *top = node;
    while (top->parent != nullptr) top = top->parent;
    for (uint32_t i = 1; i < c.res->docs.n; i++)
        if (c.res->docs[i].root == top) return c.res->docs[i].uri;
    return nullptr;
}

const char *document_text(const ctx &c, size_t *offset) {
    if (c.res != nullptr)
        for (uint32_t i = c.res->docs.n; i-- > 1;)
            if (*offset >= c.res->docs[i].base) {
                *offset -= c.res->docs[i].base;
                return c.res->docs[i].text;
            }
    return c.schema;
}

/* ref -> URI-reference, resolved; its fragment: '/' token ( '/' token )* ,
 * token bytes with ~0 ~1 and %XX decoded, or an anchor's name */
const jv *resolve_ref(ctx &c, const jv *node, const jv *ref) {
    if (ref->kind != J_STR) invalid(c, node, "$ref");
    start(c);
    if (const node_slot *s = node_at(c, node, false); s != nullptr && s->target != nullptr)
        return s->target;
    size_t bn = 0, un = 0;
    const char *base = base_of(c, node, &bn);
    const char *uri = resolve_uri(c, base, bn, ref->s, ref->len, &un);
    const char *hash = static_cast<const char *>(std::memchr(uri, '#', un));
    const size_t dn = hash ? static_cast<size_t>(hash - uri) : un;
    const jv *at = find_name(c, uri, dn);
    if (at == nullptr) at = load(c, node, uri, dn);
    // percent-decoding first (a URI fragment), then the pointer's escapes
    text dec;
    for (size_t i = dn + 1; i < un; i++) {
        char ch = uri[i];
        if (ch == '%' && i + 2 < un && hex_digit(static_cast<unsigned char>(uri[i + 1])) >= 0 &&
            hex_digit(static_cast<unsigned char>(uri[i + 2])) >= 0) {
            ch = static_cast<char>(hex_digit(static_cast<unsigned char>(uri[i + 1])) * 16 +
                                   hex_digit(static_cast<unsigned char>(uri[i + 2])));
            i += 2;
        }
        dec.put(c.a, &ch, 1);
    }
    if (dec.n > 0 && dec.p[0] != '/') { // a plain-name fragment: an anchor
        size_t rn = 0;
        const char *res = base_of(c, at, &rn);
        text k;
        k.put(c.a, res, rn);
        k.put(c.a, "#");
        k.put(c.a, dec);
        at = find_name(c, k.p, k.n);
        if (at == nullptr) unsupported(c, node, "$ref", naming(c, "no anchor", uri, un));
    }
    for (size_t i = 0; dec.n > 0 && dec.p[0] == '/' && i < dec.n;) {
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
    node_at(c, node, true)->target = at;
    return at;
}

} // namespace sx
