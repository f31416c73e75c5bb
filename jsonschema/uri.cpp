// URI references (RFC 3986): a reference split into its five parts, and
// resolved against a base URI, dot segments removed, as $ref and $id are.
// A base without a scheme (a schema known by no URI) resolves the same way,
// so a relative reference against the empty base stays as written.
#include "jsonschema/jsonschema_internal.h"

namespace sx {
namespace {

// One part of a reference; defined tells "" from absent ("a?" has an empty
// query, "a" none).
struct piece {
    const char *p = "";
    size_t n = 0;
    bool defined = false;
};

struct uri_ref {
    piece scheme, authority, path, query, fragment;
};

bool scheme_byte(char ch, bool first) {
    const bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (first) return alpha;
    return alpha || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.';
}

/* URI-reference -> ( scheme ':' )? ( '//' authority )? path ( '?' query )? ( '#' fragment )? */
uri_ref split(const char *s, size_t n) {
    uri_ref r;
    size_t i = 0;
    for (size_t k = 0; k < n; k++) {
        if (s[k] == ':') {
            if (k > 0) {
                r.scheme = piece{s, k, true};
                i = k + 1;
            }
            break;
        }
        if (!scheme_byte(s[k], k == 0)) break;
    }
    if (i + 1 < n && s[i] == '/' && s[i + 1] == '/') {
        size_t k = i + 2;
        while (k < n && s[k] != '/' && s[k] != '?' && s[k] != '#') k++;
        r.authority = piece{s + i + 2, k - i - 2, true};
        i = k;
    }
    size_t k = i;
    while (k < n && s[k] != '?' && s[k] != '#') k++;
    r.path = piece{s + i, k - i, true};
    i = k;
    if (i < n && s[i] == '?') {
        k = i + 1;
        while (k < n && s[k] != '#') k++;
        r.query = piece{s + i + 1, k - i - 1, true};
        i = k;
    }
    if (i < n && s[i] == '#') r.fragment = piece{s + i + 1, n - i - 1, true};
    return r;
}

// RFC 3986 section 5.2.4: "." and ".." segments taken out of path, into out.
// Each step moves input bytes to out or drops out's last segment, so the
// whole is linear in the path.
void remove_dots(ctx &c, const char *in, size_t n, text &out) {
    size_t i = 0;
    auto starts = [&](const char *w) {
        const size_t m = std::strlen(w);
        return n - i >= m && std::memcmp(in + i, w, m) == 0;
    };
    auto drop_last = [&] {
        while (out.n > 0 && out.p[out.n - 1] != '/') out.n--;
        if (out.n > 0) out.n--;
    };
    while (i < n) {
        if (starts("../")) {
            i += 3;
        } else if (starts("./")) {
            i += 2;
        } else if (starts("/./")) {
            i += 2;
        } else if (n - i == 2 && starts("/.")) {
            i = n;
            out.put(c.a, "/", 1);
        } else if (starts("/../")) {
            i += 3;
            drop_last();
        } else if (n - i == 3 && starts("/..")) {
            i = n;
            drop_last();
            out.put(c.a, "/", 1);
        } else if ((n - i == 1 && starts(".")) || (n - i == 2 && starts(".."))) {
            i = n;
        } else {
            size_t k = i + (in[i] == '/' ? 1 : 0);
            while (k < n && in[k] != '/') k++;
            out.put(c.a, in + i, k - i);
            i = k;
        }
    }
}

} // namespace

/* RFC 3986 section 5.2.2, then 5.3's recomposition */
const char *resolve_uri(ctx &c, const char *base, size_t bn, const char *ref, size_t rn,
                        size_t *len) {
    const uri_ref b = split(base, bn), r = split(ref, rn);
    piece scheme, authority, query;
    text path;
    if (r.scheme.defined) {
        scheme = r.scheme;
        authority = r.authority;
        remove_dots(c, r.path.p, r.path.n, path);
        query = r.query;
    } else {
        if (r.authority.defined) {
            authority = r.authority;
            remove_dots(c, r.path.p, r.path.n, path);
            query = r.query;
        } else {
            if (r.path.n == 0) {
                path.put(c.a, b.path.p, b.path.n);
                query = r.query.defined ? r.query : b.query;
            } else if (r.path.p[0] == '/') {
                remove_dots(c, r.path.p, r.path.n, path);
                query = r.query;
            } else {
                // merge: the base's path up to its last '/', then the reference's
                text merged;
                if (b.authority.defined && b.path.n == 0) {
                    merged.put(c.a, "/", 1);
                } else {
                    size_t k = b.path.n;
                    while (k > 0 && b.path.p[k - 1] != '/') k--;
                    merged.put(c.a, b.path.p, k);
                }
                merged.put(c.a, r.path.p, r.path.n);
                remove_dots(c, merged.p, merged.n, path);
                query = r.query;
            }
            authority = b.authority;
        }
        scheme = b.scheme;
    }
    text t;
    if (scheme.defined) {
        t.put(c.a, scheme.p, scheme.n);
        t.put(c.a, ":");
    }
    if (authority.defined) {
        t.put(c.a, "//");
        t.put(c.a, authority.p, authority.n);
    }
    t.put(c.a, path);
    if (query.defined) {
        t.put(c.a, "?");
        t.put(c.a, query.p, query.n);
    }
    if (r.fragment.defined) {
        t.put(c.a, "#");
        t.put(c.a, r.fragment.p, r.fragment.n);
    }
    *len = t.n;
    return t.c_str(c.a);
}

} // namespace sx
