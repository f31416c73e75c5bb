// The schemas that apply to one member of an object, found by its name: the
// one answer the grammar writer (objects.cpp) and the validator of a
// schema's own values (validate.cpp) both read, so that a member the grammar
// writes and a const or enum member it checks are held to the same schemas.
#include "jsonschema/jsonschema_internal.h"

namespace sx {

bool member_schemas(ctx &c, const facts &f, const char *s, size_t n, parts &out,
                    const obj_view *watch) {
    bool watched = false;
    for (const obj_view &v : f.objects) {
        // each view is one schema object: its additionalProperties applies
        // only where neither its properties nor its patterns name the member
        const jv *own = member(v.props, s, n);
        bool matched = own != nullptr;
        if (own) out.push(c.a, part{own, 0});
        if (v.patterns)
            for (uint32_t i = 0; i < v.patterns->count; i++) {
                jv pat{};
                pat.kind = J_STR;
                pat.s = v.patterns->keys[i].s;
                pat.len = v.patterns->keys[i].len;
                pat.parent = v.node;
                if (pattern_matches(c, v.node, &pat, s, n)) {
                    out.push(c.a, part{&v.patterns->kids[i], 0});
                    matched = true;
                    if (&v == watch) watched = true;
                }
            }
        // (true says nothing of the member: left out, so a view a not makes up
        // anew each time does not give its member a rule of its own each time)
        if (!matched && v.additional && v.additional->kind != J_TRUE)
            out.push(c.a, part{v.additional, 0});
    }
    return watched;
}

} // namespace sx
