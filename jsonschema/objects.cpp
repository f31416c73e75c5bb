// Objects: the declared properties in the schema's order, each required one
// present and any subset of the optional ones, then the undeclared members
// where the schema admits them (keys other than the declared names). A
// property's schema is the conjunction of what every part says of it: its
// own entry, a matching pattern, or the part's additionalProperties.
#include "jsonschema/jsonschema_internal.h"

#include <algorithm>
#include <cstdio>

namespace sx {
namespace {

struct member_info {
    const jkey *key;
    parts value;
    bool required;
    bool forbidden;
};

bool same_key(const jkey &a, const char *s, size_t n) {
    return a.len == n && std::memcmp(a.s, s, n) == 0;
}

// A string value for validating a name against propertyNames.
jv string_value(const char *s, size_t n) {
    jv v{};
    v.kind = J_STR;
    v.s = s;
    v.len = n;
    return v;
}

// Whether a required array names s; found through the array's index, so a
// schema of many properties and a long required list stays linear.
bool is_required(ctx &c, const facts &f, const char *s, size_t n) {
    const jv name = string_value(s, n);
    for (const jv *r : f.required)
        if (find_item(c, r, &name) != UINT32_MAX) return true;
    return false;
}

// Keys other than the declared names, in their canonical encoding: a trie of
// the names, one rule per node, where a node may end unless it is a name and
// any character that leaves the trie frees the rest.
const char *key_except(ctx &c, const vec<member_info> &ms, const char *hint);

// The code point at s (well-formed UTF-8 from the reader) and its length.
uint32_t decode(const char *s, size_t n, size_t *used) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    if (u[0] < 0x80 || n < 2) {
        *used = 1;
        return u[0];
    }
    if (u[0] < 0xE0) {
        *used = 2;
        return ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
    }
    if (u[0] < 0xF0) {
        *used = 3;
        return ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
    }
    *used = 4;
    return ((u[0] & 0x07u) << 18) | ((u[1] & 0x3Fu) << 12) | ((u[2] & 0x3Fu) << 6) | (u[3] & 0x3Fu);
}

// A declared name and its place among the members. Sorted by their bytes (the order of UTF-8
// is the order of code points), the names below a prefix are one run, so each node of the trie
// looks at its own names only.
struct named {
    const jkey *key;
    uint32_t at;
};

// The names that go on from a node by one character: ns[lo, hi), the first of them declared
// at member `first`.
struct branch_run {
    uint32_t lo, hi, first;
    uint32_t cp;
    size_t used;
};

// The node of the names ns[lo, hi), which share their first plen bytes. Its branches are
// written in the order of their first declared name, as the members are.
const char *trie_rule(ctx &c, const named *ns, uint32_t lo, uint32_t hi, size_t plen,
                      const char *hint) {
    const char *name = new_name(c, hint);
    text body;
    bool first = true;
    auto alt = [&] {
        if (!first) body.put(c.a, " | ");
        first = false;
    };
    bool is_name = false;
    vec<branch_run> runs;
    for (uint32_t i = lo; i < hi;) {
        const jkey &k = *ns[i].key;
        if (k.len == plen) {
            is_name = true;
            i++;
            continue;
        }
        branch_run r{i, i + 1, ns[i].at, 0, 0};
        r.cp = decode(k.s + plen, k.len - plen, &r.used);
        for (; r.hi < hi && ns[r.hi].key->len >= plen + r.used &&
               std::memcmp(ns[r.hi].key->s + plen, k.s + plen, r.used) == 0;
             r.hi++)
            r.first = std::min(r.first, ns[r.hi].at);
        runs.push(c.a, r);
        i = r.hi;
    }
    std::sort(runs.begin(), runs.end(),
              [](const branch_run &a, const branch_run &b) { return a.first < b.first; });
    cpset children;
    for (const branch_run &r : runs) {
        cps_add(c, children, r.cp, r.cp);
        alt();
        cpset one;
        cps_add(c, one, r.cp, r.cp);
        put_cpset(c, body, one);
        body.put(c.a, " ");
        body.put(c.a, trie_rule(c, ns, r.lo, r.hi, plen + r.used, name));
    }
    if (!is_name) {
        alt();
        body.put(c.a, "\"\\\"\"");
    }
    alt();
    put_cpset(c, body, cps_complement(c, children));
    body.cat(c.a, " ", rule_kchar(c), "* \"\\\"\"");
    add_rule(c, name, body);
    return name;
}

const char *key_except(ctx &c, const vec<member_info> &ms, const char *hint) {
    char h[64];
    std::snprintf(h, sizeof h, "%s-key", hint);
    named *ns = static_cast<named *>(c.a.alloc(sizeof(named) * (ms.n ? ms.n : 1)));
    for (uint32_t i = 0; i < ms.n; i++) ns[i] = named{ms[i].key, i};
    std::sort(ns, ns + ms.n, [](const named &a, const named &b) {
        const int d = std::memcmp(a.key->s, b.key->s, std::min(a.key->len, b.key->len));
        return d != 0 ? d < 0 : a.key->len < b.key->len;
    });
    return trie_rule(c, ns, 0, ms.n, 0, h);
}

// Members counted for minProperties/maxProperties: one rule per declared member and count of
// members written before it, up to the larger bound. Real schemas count to a few over tens of
// members; past this many rules the count is refused, naming the limit.
constexpr uint64_t kMaxPropertyStates = 4096;

// A state of the counted members: what may follow member i with k written before it.
struct count_state {
    uint8_t kind;     // 0: nothing can (the count cannot be met), 1: only the end, 2: rule
    const char *rule; // kind 2; with k = 0 it writes at least one member, else it may be empty
};

/* The members under minProperties lo and maxProperties hi, in the order of emit_object
 * (declared, then undeclared), where the flat forms cannot follow the count:
 *   R(i,k) ::= "," member_i R(i+1,k+1) | R(i+1,k)   (only the first where i is required)
 * with no comma while k = 0, and at the end the undeclared members counted to what is left.
 * Two undeclared members may share a key, which is one member of the object: they count
 * towards maxProperties, and towards minProperties as one at most. */
bool emit_counted_members(ctx &c, const facts &f, const vec<member_info *> &live, bool extra,
                          const text &extra_member, const char *hint, text &body) {
    const layout l = layout_of(c);
    const jv *at = f.objects.n ? f.objects[0].node : f.first;
    const uint64_t lo = f.min_props, hi = f.max_props;
    const uint32_t n = live.n;
    vec<uint32_t> req_before; // required members before member i
    uint32_t nreq = 0;
    for (uint32_t i = 0; i < n; i++) {
        req_before.push(c.a, nreq);
        nreq += live[i]->required ? 1 : 0;
    }
    req_before.push(c.a, nreq);
    if (extra && lo > nreq + 1)
        unsupported(c, at, "minProperties",
                    "met only by several undeclared members, whose keys may repeat; option "
                    "approximate drops it");
    if (!extra && lo > n) return false;
    if (extra && hi != UINT64_MAX && hi - nreq > 0xFFFFFFF0ull) unsupported(c, at, "maxProperties");
    // counts past top are one state (or none); the declared members count to n at most
    uint64_t top = hi != UINT64_MAX ? hi : lo;
    if (top > n) top = n;
    if ((top + 1) * (n + 1) > kMaxPropertyStates) {
        char why[128];
        std::snprintf(why, sizeof why,
                      "counted over more than %llu states (kMaxPropertyStates); option "
                      "approximate drops it",
                      static_cast<unsigned long long>(kMaxPropertyStates));
        unsupported(c, at, hi != UINT64_MAX ? "maxProperties" : "minProperties",
                    c.a.dup(why, std::strlen(why)));
    }
    const uint32_t width = static_cast<uint32_t>(top) + 1;
    count_state *st = static_cast<count_state *>(c.a.alloc(sizeof(count_state) * width * (n + 1)));
    auto state = [&](uint32_t i, uint64_t k) -> count_state & {
        return st[i * width + static_cast<uint32_t>(k)];
    };
    const char *unit = nullptr; // "," and an undeclared member
    auto repeat = [&](text &t, uint64_t min, uint64_t max) {
        if (unit == nullptr) {
            char h[64];
            std::snprintf(h, sizeof h, "%s-next", hint);
            unit = new_name(c, h);
            text u;
            u.cat(c.a, "\",\"", l.D, extra_member, l.C);
            add_rule(c, unit, u);
        }
        put_repeat(c, t, unit, static_cast<uint32_t>(min),
                   max == UINT64_MAX ? UINT32_MAX : static_cast<uint32_t>(max));
    };
    auto name_rule = [&](uint32_t i, uint64_t k, const text &t) {
        char h[64];
        std::snprintf(h, sizeof h, "%s-n%u-%llu", hint, i, static_cast<unsigned long long>(k));
        const char *name = new_name(c, h);
        add_rule(c, name, t);
        state(i, k) = count_state{2, name};
    };
    for (uint32_t i = n + 1; i-- > 0;) {
        const uint64_t kmax = i < top ? i : top;
        // (past lo without hi, the counts are one state: the required ones may pass it)
        for (uint64_t k = req_before[i] < top ? req_before[i] : top; k <= kmax; k++) {
            state(i, k) = count_state{0, nullptr};
            text t;
            if (i == n) {
                // the undeclared members: at least one where nothing was written, and where
                // one is missing from lo (hi > k: room for one)
                const uint64_t room = hi == UINT64_MAX ? UINT64_MAX : hi - k;
                if (k == 0) {
                    if (!extra || hi == 0) continue;
                    t.cat(c.a, extra_member, l.C);
                    if (room > 1) repeat(t, 0, room == UINT64_MAX ? room : room - 1);
                } else if (k >= lo) {
                    if (!extra || room == 0) {
                        state(i, k) = count_state{1, nullptr};
                        continue;
                    }
                    repeat(t, 0, room);
                } else if (k + 1 == lo && extra && room > 0) {
                    repeat(t, 1, room);
                } else {
                    continue;
                }
                name_rule(i, k, t);
                continue;
            }
            // member i written, then the rest at k + 1 (past hi: nothing)
            const member_info &m = *live[i];
            text take;
            if (k + 1 <= hi) {
                const uint64_t next = k + 1 > top ? top : k + 1;
                const count_state &r = state(i + 1, next);
                if (r.kind != 0) {
                    if (k > 0) take.cat(c.a, "\",\"", l.D);
                    put_string_literal(c, take, m.key->s, m.key->len);
                    take.cat(c.a, l.K1, "\":\"", l.K2, m.value[0].node->s, l.C,
                             r.kind == 2 ? r.rule : "");
                }
            }
            const count_state skip = m.required ? count_state{0, nullptr} : state(i + 1, k);
            if (take.n == 0) {
                state(i, k) = skip;
                continue;
            }
            if (skip.kind == 0)
                t.put(c.a, take);
            else if (skip.kind == 1)
                t.cat(c.a, "( ", take, " )?");
            else
                t.cat(c.a, take, " | ", skip.rule);
            name_rule(i, k, t);
        }
    }
    const bool can_be_empty = lo == 0 && nreq == 0;
    const count_state &root = state(0, 0);
    if (root.kind != 2) {
        body.cat(c.a, "\"{\"", l.A, "\"}\"");
        return can_be_empty;
    }
    const bool pp = pretty(c);
    body.cat(c.a, "\"{\"", l.A, "( ", pp ? l.B : "", root.rule, pp ? l.E : "");
    body.put(c.a, can_be_empty ? " )? \"}\"" : " ) \"}\"");
    return true;
}

} // namespace

bool emit_object(ctx &c, const facts &f, const char *hint, text &body) {
    const layout l = layout_of(c);
    // the declared names, in order of first mention, then required ones
    // that no part declares
    // (names are unique within one properties object, so a name is new where
    // no earlier part declares it; looked up through each object's index)
    vec<member_info> ms;
    auto declared = [&](const char *s, size_t n, uint32_t parts_before) {
        for (uint32_t j = 0; j < parts_before; j++)
            if (member(f.objects[j].props, s, n) != nullptr) return true;
        return false;
    };
    for (uint32_t k = 0; k < f.objects.n; k++)
        if (const jv *props = f.objects[k].props)
            for (uint32_t i = 0; i < props->count; i++)
                if (!declared(props->keys[i].s, props->keys[i].len, k))
                    ms.push(c.a, member_info{&props->keys[i], {}, false, false});
    for (uint32_t q = 0; q < f.required.n; q++) {
        const jv *r = f.required[q];
        for (uint32_t i = 0; i < r->count; i++) {
            const jv *name = &r->kids[i];
            bool seen = declared(name->s, name->len, f.objects.n) || find_item(c, r, name) < i;
            for (uint32_t j = 0; j < q && !seen; j++)
                seen = find_item(c, f.required[j], name) != UINT32_MAX;
            if (!seen) {
                jkey *k = static_cast<jkey *>(c.a.alloc(sizeof(jkey)));
                *k = jkey{r->kids[i].s, r->kids[i].len, r->kids[i].offset};
                ms.push(c.a, member_info{k, {}, false, false});
            }
        }
    }
    // whether undeclared members are written, and their schema. One pattern
    // of patternProperties is kept exactly where no other undeclared key is
    // admitted beside it: its keys are then the pattern's strings.
    bool extra = true;
    parts extra_value;
    const obj_view *pview = nullptr;
    for (const obj_view &v : f.objects) {
        if (v.patterns && v.patterns->count > 0) {
            if (pview != nullptr || v.patterns->count > 1)
                unsupported(c, v.node, "patternProperties");
            pview = &v;
            extra_value.push(c.a, part{&v.patterns->kids[0], 0});
            bool closed = v.additional ? v.additional->kind == J_FALSE : !c.opt.allow_additional;
            if (!closed) unsupported(c, v.node, "patternProperties");
            continue;
        }
        if (v.additional) {
            if (v.additional->kind == J_FALSE)
                extra = false;
            else
                extra_value.push(c.a, part{v.additional, 0});
        } else if (v.props && !c.opt.allow_additional) {
            extra = false; // written as declared only
        }
    }
    jv pattern{}; // the pattern as a string value
    if (pview != nullptr) {
        pattern.kind = J_STR;
        pattern.s = pview->patterns->keys[0].s;
        pattern.len = pview->patterns->keys[0].len;
        pattern.parent = pview->node;
    }
    // each declared member's schema
    for (member_info &m : ms) {
        m.required = is_required(c, f, m.key->s, m.key->len);
        // a declared name the kept pattern matches would be a pattern key too:
        // one key, two rules
        if (member_schemas(c, f, m.key->s, m.key->len, m.value, pview) && extra)
            unsupported(c, pview->node, "patternProperties");
        for (const jv *pn : f.property_names) {
            jv name = string_value(m.key->s, m.key->len);
            parts pp;
            pp.push(c.a, part{pn, 0});
            if (!valid(c, &name, pp)) m.forbidden = true;
        }
        for (const part &p : m.value)
            if (p.node->kind == J_FALSE) m.forbidden = true;
        if (!m.forbidden) {
            char h[96];
            std::snprintf(h, sizeof h, "%s-%.*s", hint,
                          static_cast<int>(m.key->len < 40 ? m.key->len : 40), m.key->s);
            bool empty = false;
            c.level++;
            const char *r = m.value.n ? rule_for(c, m.value, h, &empty) : rule_value(c);
            c.level--;
            if (empty) m.forbidden = true;
            // keep the rule name in the key's place: reuse the parts slot
            m.value = parts{};
            jv *holder = static_cast<jv *>(c.a.alloc(sizeof(jv)));
            *holder = jv{};
            holder->s = r;
            m.value.push(c.a, part{holder, 0});
        }
        if (m.forbidden && m.required) return false;
    }
    // propertyNames beside undeclared members: one schema of a pattern alone
    // (with "type": "string") gives their keys the pattern's strings, where no
    // declared name could be written as one of them too
    const jv *name_pattern = nullptr;
    if (extra && f.property_names.n) {
        for (const jv *pn : f.property_names) {
            if (pn->kind == J_TRUE || (pn->kind == J_OBJ && pn->count == 0)) continue;
            const jv *pat = pn->kind == J_OBJ ? member(pn, "pattern") : nullptr;
            bool alone =
                pat != nullptr && pat->kind == J_STR && name_pattern == nullptr && pview == nullptr;
            for (uint32_t i = 0; alone && i < pn->count; i++) {
                const jkey &k = pn->keys[i];
                const jv *t = &pn->kids[i];
                alone = key_is(k, "pattern") || key_is(k, "title") || key_is(k, "description") ||
                        (key_is(k, "type") && t->kind == J_STR && t->len == 6 &&
                         std::memcmp(t->s, "string", 6) == 0);
            }
            if (!alone) unsupported(c, pn->parent, "propertyNames");
            name_pattern = pat;
        }
        for (const member_info &m : ms)
            if (name_pattern &&
                pattern_matches(c, name_pattern->parent, name_pattern, m.key->s, m.key->len))
                unsupported(c, name_pattern->parent->parent, "propertyNames");
    }
    // dependentRequired: kept where it asks nothing of the documents written,
    // that is, where its property is never written or what it names is
    // required anyway; a dependent schema only where its property is never
    // written
    for (const jv *dep : f.dependent)
        for (uint32_t i = 0; i < dep->count; i++) {
            const jkey &k = dep->keys[i];
            const jv *names = &dep->kids[i];
            bool written = extra;
            for (const member_info &m : ms)
                if (same_key(*m.key, k.s, k.len) && !m.forbidden) written = true;
            if (!written) continue;
            bool ok = names->kind == J_ARR;
            for (uint32_t j = 0; ok && j < names->count; j++)
                ok = names->kids[j].kind == J_STR &&
                     is_required(c, f, names->kids[j].s, names->kids[j].len);
            if (!ok)
                unsupported(c, dep->parent,
                            key_is(dep->parent->keys[dep->index], "dependencies")
                                ? "dependencies"
                                : "dependentRequired");
        }
    // counts of members
    uint64_t nreq = 0, nall = 0;
    for (const member_info &m : ms) {
        if (m.forbidden) continue;
        nall++;
        if (m.required) nreq++;
    }
    if (f.max_props < nreq) return false;
    // the most undeclared members: where every declared one is required, what
    // maxProperties leaves beside them (a key written twice is one member of
    // the object, so never more than counted)
    uint64_t extra_max = UINT64_MAX;
    // at most one member: the empty object or any one member, written below
    bool single = false;
    // neither: the members counted one by one (emit_counted_members)
    bool counted = false;
    if (f.max_props != UINT64_MAX && (extra || nall > f.max_props)) {
        if (f.max_props == 0 && nreq == 0) {
            body.cat(c.a, "\"{\"", l.A, "\"}\"");
            return true;
        }
        if (f.max_props == 1) {
            if (f.min_props > 1) return false;
            single = true;
            if (nreq != 0) extra = false; // the required member is the one
        } else if (!(extra && nall == nreq && nall <= f.max_props) ||
                   f.max_props - nreq > 0xFFFFFFF0ull) {
            counted = true;
        } else {
            extra_max = f.max_props - nreq;
            if (extra_max == 0) extra = false;
        }
    }
    bool nonempty = false;
    if (f.min_props > nreq && !counted) {
        if (f.min_props == 1)
            nonempty = true;
        else if (!(f.min_props <= nall && nall == nreq))
            counted = true;
    }
    if (!extra && nonempty && nall == 0) return false;
    // the pieces
    vec<member_info *> live;
    for (member_info &m : ms)
        if (!m.forbidden) live.push(c.a, &m);
    auto member_text = [&](text &t, const member_info &m) {
        put_string_literal(c, t, m.key->s, m.key->len);
        t.cat(c.a, l.K1, "\":\"", l.K2, m.value[0].node->s);
    };
    text extra_member; // KEY ':' VALUE of an undeclared member
    if (extra) {
        if (pview != nullptr || name_pattern != nullptr) {
            extra_member.put(c.a, "\"\\\"\" ");
            if (pview != nullptr)
                emit_pattern(c, pview->node, &pattern, extra_member);
            else
                emit_pattern(c, name_pattern->parent, name_pattern, extra_member);
            extra_member.put(c.a, " \"\\\"\"");
        } else {
            const char *key = ms.n ? key_except(c, ms, hint) : rule_str(c);
            if (ms.n) extra_member.put(c.a, "\"\\\"\" ");
            extra_member.put(c.a, key);
        }
        extra_member.cat(c.a, l.K1, "\":\"", l.K2);
        bool empty = false;
        char h[64];
        std::snprintf(h, sizeof h, "%s-more", hint);
        c.level++;
        const char *v = extra_value.n ? rule_for(c, extra_value, h, &empty) : rule_value(c);
        c.level--;
        if (empty) {
            extra = false;
        } else {
            // one rule for the member, referred to from each place
            extra_member.put(c.a, v);
            std::snprintf(h, sizeof h, "%s-member", hint);
            const char *name = new_name(c, h);
            add_rule(c, name, extra_member);
            extra_member = text{};
            extra_member.put(c.a, name);
        }
    }
    if (counted) return emit_counted_members(c, f, live, extra, extra_member, hint, body);
    if (single) {
        // the required member alone, or any one member where none is required
        const bool can_be_empty = nreq == 0 && !nonempty;
        text alts;
        bool any = false;
        for (const member_info *m : live) {
            if (nreq != 0 && !m->required) continue;
            alts.put(c.a, any ? " | " : "");
            member_text(alts, *m);
            alts.put(c.a, l.C);
            any = true;
        }
        if (extra && nreq == 0) {
            alts.cat(c.a, any ? " | " : "", extra_member, l.C);
            any = true;
        }
        if (!any) {
            body.cat(c.a, "\"{\"", l.A, "\"}\"");
            return can_be_empty;
        }
        const bool pp = pretty(c);
        body.cat(c.a, "\"{\"", l.A, "( ");
        if (pp) body.cat(c.a, l.B, "( ");
        body.put(c.a, alts);
        if (pp) body.cat(c.a, " ) ", l.E);
        body.put(c.a, can_be_empty ? " )? \"}\"" : " ) \"}\"");
        return true;
    }
    // the undeclared members after something written: "," and a member, up to
    // extra_max times (dropping one more where the first member is one of them)
    auto more_extra = [&](text &t, bool after_first) {
        if (extra_max == UINT64_MAX) {
            t.cat(c.a, "( \",\"", l.D, extra_member, l.C, ")* ");
            return;
        }
        char h[64];
        std::snprintf(h, sizeof h, "%s-next", hint);
        const char *unit = new_name(c, h);
        text u;
        u.cat(c.a, "\",\"", l.D, extra_member, l.C);
        add_rule(c, unit, u);
        t.put(c.a, "( ");
        put_repeat(c, t, unit, 0, static_cast<uint32_t>(extra_max - (after_first ? 1 : 0)));
        t.put(c.a, " ) ");
    };
    // T(j): the flat rest from member j on, something written before it
    auto tail = [&](text &t, uint32_t j) {
        for (uint32_t i = j; i < live.n; i++) {
            bool req = live[i]->required;
            t.put(c.a, req ? "\",\"" : "( \",\"");
            t.put(c.a, l.D);
            member_text(t, *live[i]);
            t.put(c.a, l.C);
            if (!req)
                t.put(c.a, ")? ");
            else
                t.put(c.a, " ");
        }
        if (extra) more_extra(t, false);
    };
    // leading optional members: p of them
    uint32_t p = 0;
    while (p < live.n && !live[p]->required) p++;
    // rules T(j) for j = 2 .. p+1 so each alternative of the start refers to
    // its rest instead of repeating it
    vec<const char *> trule; // trule[j] names T(j)
    for (uint32_t j = 0; j <= p + 1; j++) trule.push(c.a, nullptr);
    for (uint32_t j = p + 1; j >= 2 && p >= 1; j--) {
        char h[64];
        std::snprintf(h, sizeof h, "%s-rest%u", hint, j);
        text t;
        if (j == p + 1 || j - 1 >= live.n) {
            tail(t, j - 1);
        } else {
            bool req = live[j - 1]->required;
            t.put(c.a, req ? "\",\"" : "( \",\"");
            t.put(c.a, l.D);
            member_text(t, *live[j - 1]);
            t.cat(c.a, l.C, req ? " " : ")? ", trule[j + 1]);
        }
        if (t.n == 0 || (t.n == 1 && t.p[0] == ' ')) { // nothing can follow: no rule
            trule[j] = "";
            continue;
        }
        const char *name = new_name(c, h);
        add_rule(c, name, t);
        trule[j] = name;
    }
    body.put(c.a, "\"{\"");
    body.put(c.a, l.A);
    const bool pp = pretty(c); // the members in a group of their own, between B and E
    body.put(c.a, "( ");
    if (pp) {
        body.put(c.a, l.B);
        body.put(c.a, "( ");
    }
    bool first = true;
    auto alt = [&] {
        if (!first) body.put(c.a, " | ");
        first = false;
    };
    for (uint32_t i = 0; i < p; i++) { // member i+1 is the first written
        alt();
        member_text(body, *live[i]);
        body.put(c.a, l.C);
        body.put(c.a, trule[i + 2]);
    }
    if (p < live.n) { // the first required member
        alt();
        member_text(body, *live[p]);
        body.put(c.a, l.C);
        tail(body, p + 1);
    } else if (extra) { // nothing declared written: undeclared ones first
        alt();
        body.cat(c.a, extra_member, l.C);
        more_extra(body, true);
    }
    bool can_be_empty = p == live.n && !nonempty;
    if (first) {
        // nothing can be written inside: only the empty object
        body.n = 0;
        body.cat(c.a, "\"{\"", l.A, "\"}\"");
        return !nonempty;
    }
    if (pp) { // the layout's end of the members belongs to every alternative
        body.put(c.a, " ) ");
        body.put(c.a, l.E);
    }
    body.put(c.a, can_be_empty ? " )? \"}\"" : " ) \"}\"");
    return true;
}

} // namespace sx
