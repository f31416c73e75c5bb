// The extended translator's schema tree: the strict JSON reader's events
// (base/json_internal.h) built into a tree in the arena. Malformed text is an
// error at its byte offset, never a different schema; a duplicate member name
// is an error too, since validators disagree on which one counts. Numbers keep
// their text, read later as exact decimals. Also lookup, hashing and equality
// of the tree's values.
#include "base/json_internal.h"
#include "jsonschema/jsonschema_internal.h"

namespace sx {
namespace {

uint32_t name_hash(const char *s, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
    return h;
}

// Put member i of keys into the table of mask + 1 slots; false when a
// member of the same name is there already.
bool slot_in(uint32_t *slots, uint32_t mask, const jkey *keys, uint32_t i) {
    const jkey &k = keys[i];
    for (uint32_t h = name_hash(k.s, k.len) & mask;; h = (h + 1) & mask) {
        if (slots[h] == 0) {
            slots[h] = i + 1;
            return true;
        }
        const jkey &o = keys[slots[h] - 1];
        if (o.len == k.len && std::memcmp(o.s, k.s, k.len) == 0) return false;
    }
}

// "invalid JSON: WHAT at byte N", N counted in the text being read, and the
// URI of that text when it is a document other than the root.
[[noreturn]] void malformed(ctx &c, size_t base, size_t where, const char *what) {
    if (c.reading != nullptr) {
        c.fail_pointer = c.reading;
        fail(c, GM_E_SYNTAX, base + where, "invalid JSON: %s at byte %zu of %s", what, where,
             c.reading);
    }
    fail(c, GM_E_SYNTAX, base + where, "invalid JSON: %s at byte %zu", what, where);
}

// The schema's tree from the strict reader's events (base/json_internal.h): one frame per open
// container, whose kids and keys grow in the arena until it closes.
struct tree final : gm_json::Sink {
    struct frame {
        jv v;
        vec<jv> kids;
        vec<jkey> keys;
        uint32_t *slots = nullptr, mask = 0;
    };
    ctx &c;
    jv *root;
    size_t base; // offset of the text among the translation's documents
    vec<frame> open_frames;

    tree(ctx &cx, jv *r, size_t b) : c(cx), root(r), base(b) {}

    // Whether the last of keys differs from the others by name. Past
    // kLinearMembers the names go into the table, which doubles when half
    // full (the keys' array moves as it grows, so it is read afresh).
    bool unique_name(const vec<jkey> &keys, uint32_t *&slots, uint32_t &mask) {
        const uint32_t last = keys.n - 1;
        if (keys.n <= kLinearMembers) {
            for (uint32_t i = 0; i < last; i++)
                if (keys[i].len == keys[last].len &&
                    std::memcmp(keys[i].s, keys[last].s, keys[last].len) == 0)
                    return false;
            if (keys.n < kLinearMembers) return true;
        }
        if (slots == nullptr || keys.n * 2 > mask + 1) {
            const uint32_t cap = slots == nullptr ? 4 * kLinearMembers : (mask + 1) * 2;
            slots = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * cap));
            std::memset(slots, 0, sizeof(uint32_t) * cap);
            mask = cap - 1;
            for (uint32_t i = 0; i < last; i++) slot_in(slots, mask, keys.p, i);
        }
        return slot_in(slots, mask, keys.p, last);
    }

    // A finished value goes to the container it stands in, or is the root.
    void finished(const jv &v) {
        if (open_frames.n == 0)
            *root = v;
        else
            open_frames[open_frames.n - 1].kids.push(c.a, v);
    }

    bool open(gm_json::Kind kind, size_t where) override {
        frame f{};
        f.v.kind = kind == gm_json::OBJECT ? J_OBJ : J_ARR;
        f.v.offset = base + where;
        open_frames.push(c.a, f);
        return true;
    }
    bool key(const char *s, size_t n, size_t where) override {
        frame &f = open_frames[open_frames.n - 1];
        f.keys.push(c.a, jkey{c.a.dup(s, n), n, base + where});
        if (!unique_name(f.keys, f.slots, f.mask))
            malformed(c, base, where, "duplicate member name");
        return true;
    }
    bool scalar(gm_json::Kind kind, const char *s, size_t n, size_t where) override {
        jv v{};
        v.offset = base + where;
        switch (kind) {
        case gm_json::STRING:
        case gm_json::NUMBER:
            v.kind = kind == gm_json::STRING ? J_STR : J_NUM;
            v.s = c.a.dup(s, n);
            v.len = n;
            break;
        case gm_json::TRUE: v.kind = J_TRUE; break;
        case gm_json::FALSE: v.kind = J_FALSE; break;
        default: v.kind = J_NULL; break;
        }
        finished(v);
        return true;
    }
    bool close(gm_json::Kind, size_t) override {
        frame f = open_frames[--open_frames.n];
        jv &v = f.v;
        v.count = f.kids.n;
        v.kids = f.kids.p;
        v.keys = f.keys.p;
        v.slots = f.slots;
        v.mask = f.mask;
        // Each kid was finished before its final place was known, so its own kids learn their
        // parent's place now (and the kids theirs when this value lands in its container).
        for (uint32_t i = 0; i < v.count; i++) {
            v.kids[i].index = i;
            for (uint32_t j = 0; j < v.kids[i].count; j++) v.kids[i].kids[j].parent = &v.kids[i];
        }
        finished(v);
        return true;
    }
};

} // namespace

const jv *read_json(ctx &c, const char *text, size_t len, size_t base, const char *uri) {
    jv *root = static_cast<jv *>(c.a.alloc(sizeof(jv)));
    *root = jv{};
    c.reading = uri;
    tree t(c, root, base);
    gm_json::Fault f;
    switch (gm_json::read(text, len, c.opt.max_depth, t, &f)) {
    case gm_json::READ: break;
    case gm_json::MALFORMED: malformed(c, base, f.offset, f.message);
    default: fail(c, GM_E_NOMEM, kNowhere, "out of memory");
    }
    for (uint32_t j = 0; j < root->count; j++) root->kids[j].parent = root;
    c.reading = nullptr;
    return root;
}

bool key_is(const jkey &k, const char *name) {
    size_t n = std::strlen(name);
    return k.len == n && std::memcmp(k.s, name, n) == 0;
}

const jv *member(const jv *obj, const char *name, size_t len) {
    if (obj == nullptr || obj->kind != J_OBJ) return nullptr;
    if (obj->slots != nullptr) {
        for (uint32_t h = name_hash(name, len) & obj->mask; obj->slots[h] != 0;
             h = (h + 1) & obj->mask) {
            const uint32_t i = obj->slots[h] - 1;
            if (obj->keys[i].len == len && std::memcmp(obj->keys[i].s, name, len) == 0)
                return &obj->kids[i];
        }
        return nullptr;
    }
    for (uint32_t i = 0; i < obj->count; i++)
        if (obj->keys[i].len == len && std::memcmp(obj->keys[i].s, name, len) == 0)
            return &obj->kids[i];
    return nullptr;
}

const jv *member(const jv *obj, const char *name) {
    return member(obj, name, std::strlen(name));
}

uint64_t json_hash(ctx &c, const jv *v) {
    auto mix = [](uint64_t h, uint64_t x) {
        h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return h * 0xBF58476D1CE4E5B9ull;
    };
    auto bytes = [](const char *s, size_t n) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < n; i++)
            h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
        return h;
    };
    uint64_t h = v->kind;
    switch (v->kind) {
    case J_NULL:
    case J_TRUE:
    case J_FALSE: return h;
    case J_STR: return mix(h, bytes(v->s, v->len));
    case J_NUM: {
        // by value where json_equal compares values, by text where it compares texts
        decimal d;
        if (!parse_decimal(c.a, v, &d)) return mix(h, bytes(v->s, v->len));
        return mix(mix(mix(h, d.neg), static_cast<uint64_t>(d.exp)), bytes(d.digits, d.ndigits));
    }
    case J_ARR:
        for (uint32_t i = 0; i < v->count; i++) h = mix(h, json_hash(c, &v->kids[i]));
        return h;
    case J_OBJ: {
        // members in any order: a sum of what each member mixes to
        uint64_t sum = 0;
        for (uint32_t i = 0; i < v->count; i++)
            sum += mix(bytes(v->keys[i].s, v->keys[i].len), json_hash(c, &v->kids[i]));
        return mix(h, sum);
    }
    }
    return h;
}

// JSON Schema's equality: numbers by value (1 equals 1.0), objects whatever
// their member order, strings byte for byte.
bool json_equal(ctx &c, const jv *a, const jv *b) {
    if (a->kind != b->kind) return false;
    switch (a->kind) {
    case J_NULL:
    case J_TRUE:
    case J_FALSE: return true;
    case J_STR: return a->len == b->len && std::memcmp(a->s, b->s, a->len) == 0;
    case J_NUM: {
        decimal x, y;
        if (parse_decimal(c.a, a, &x) && parse_decimal(c.a, b, &y)) return compare(x, y) == 0;
        return a->len == b->len && std::memcmp(a->s, b->s, a->len) == 0;
    }
    case J_ARR:
        if (a->count != b->count) return false;
        for (uint32_t i = 0; i < a->count; i++)
            if (!json_equal(c, &a->kids[i], &b->kids[i])) return false;
        return true;
    case J_OBJ:
        // names are unique in each, so as many members, each found in b, is the same set
        if (a->count != b->count) return false;
        for (uint32_t i = 0; i < a->count; i++) {
            const jv *other = member(b, a->keys[i].s, a->keys[i].len);
            if (other == nullptr || !json_equal(c, &a->kids[i], other)) return false;
        }
        return true;
    }
    return false;
}

} // namespace sx
