// The JSON Schema Test Suite and the canonical text of its instances; see
// schema_suite.h.
#include "testing/schema_suite.h"

#include "engine/engine.h"
#include "testing/json_text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// The results rise with the age of the drafts, so collect can ask draft < 2019. Any other name,
// "draft2020-12" included, counts as 2020.
int draft_number(const std::string &d) {
    if (d == "draft4") return 4;
    if (d == "draft6") return 6;
    if (d == "draft7") return 7;
    if (d == "draft2019-09") return 2019;
    return 2020;
}

std::string schema_suite_dir() {
    // SX_SCHEMA_SUITE names a checkout's tests/ for a tree that has none beside it
    const char *chosen = std::getenv("SX_SCHEMA_SUITE");
    // The first candidate that is a directory wins. An unset variable becomes "", which the d[0]
    // test skips, and a variable naming no directory falls through to the next candidate.
    for (const char *d :
         {chosen ? chosen : "", SCHEMA_SUITE_BESIDE, "/usr/share/json-schema-test-suite/tests"})
        if (d[0] && fs::is_directory(d)) return d;
    return "";
}

static void load_file(const fs::path &path, const std::string &draft, const std::string &name,
                      std::vector<suite_group> &out) {
    std::ifstream in(path);
    // With exceptions off, a file that cannot be opened or parsed gives a discarded value. That is
    // no array, so the file adds no groups.
    ojson groups = ojson::parse(in, nullptr, false);
    if (!groups.is_array()) return;
    for (const ojson &g : groups) {
        suite_group sg;
        sg.draft = draft;
        sg.file = name;
        sg.description = g.value("description", "");
        // operator[] on a const object needs the key to exist, so each group must carry "schema"
        // and "tests"; only the descriptions have a default.
        sg.schema = g["schema"];
        for (const ojson &t : g["tests"]) {
            // tests and names grow together, so one index serves both.
            sg.tests.emplace_back(t["data"], t["valid"].get<bool>());
            sg.names.push_back(t.value("description", ""));
        }
        out.push_back(std::move(sg));
    }
}

std::vector<suite_group> load_schema_suite(const std::string &dir) {
    std::vector<suite_group> out;
    std::vector<fs::path> drafts;
    // The iterator throws on a folder that does not exist, so the "" of schema_suite_dir() must be
    // caught before this call.
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_directory() && e.path().filename() != "draft3" &&
            e.path().filename().string().rfind("draft", 0) == 0)
            drafts.push_back(e.path());
    // Directory iteration has no defined order; sorting here and below makes the groups come out
    // alike on every machine. The order is that of paths, so draft2019-09 precedes draft4.
    std::sort(drafts.begin(), drafts.end());
    for (const fs::path &d : drafts) {
        std::vector<std::pair<fs::path, std::string>> files;
        for (const auto &e : fs::directory_iterator(d))
            if (e.path().extension() == ".json")
                files.emplace_back(e.path(), e.path().filename().string());
        if (fs::is_directory(d / "optional" / "format"))
            for (const auto &e : fs::directory_iterator(d / "optional" / "format"))
                if (e.path().extension() == ".json")
                    files.emplace_back(e.path(), "optional/format/" + e.path().filename().string());
        std::sort(files.begin(), files.end());
        for (const auto &[path, name] : files) load_file(path, d.filename().string(), name, out);
    }
    return out;
}

namespace {

// The schemas that speak of an instance, found the plain way and in the
// translator's order: a schema, then what its $ref and allOf lead to, breadth
// first (before 2019-09 a $ref stands in place of its schema), then every
// alternative of their anyOf and oneOf.
void collect(const ojson &s, const ojson &root, int draft, std::vector<const ojson *> &out,
             int depth) {
    // Bounds the recursion through nested anyOf and oneOf; deeper alternatives add nothing.
    if (depth > 40) return;
    std::vector<const ojson *> queue = {&s}, local;
    // The queue grows while it is walked, hence an index and not an iterator. Once it holds 4096
    // entries the walk stops, even with entries still unvisited.
    for (size_t i = 0; i < queue.size() && queue.size() < 4096; i++) {
        const ojson &n = *queue[i];
        // Schemas are told apart by address, not by content, which ends reference cycles such as
        // {"$ref": "#"}. Boolean schemas are dropped here too, as they have no keywords to follow.
        if (!n.is_object() || std::find(out.begin(), out.end(), &n) != out.end() ||
            std::find(local.begin(), local.end(), &n) != local.end())
            continue;
        if (n.contains("$ref") && n["$ref"].is_string()) {
            std::string ref = n["$ref"];
            // Only references within root are followed: "#/definitions/a" becomes the pointer
            // "/definitions/a", and "#" the empty pointer, which is root itself. A pointer that is
            // malformed or leads nowhere throws, and the reference is then ignored.
            if (ref.rfind("#", 0) == 0) {
                try {
                    queue.push_back(&root.at(ojson::json_pointer(ref.substr(1))));
                } catch (...) {
                }
            }
            if (draft < 2019) continue;
        }
        local.push_back(&n);
        if (n.contains("allOf") && n["allOf"].is_array())
            for (const ojson &b : n["allOf"]) queue.push_back(&b);
    }
    // This level goes into out before the recursion, so an alternative that leads back to one of
    // these schemas finds it there and stops.
    out.insert(out.end(), local.begin(), local.end());
    for (const ojson *n : local)
        for (const char *k : {"anyOf", "oneOf"})
            if (n->contains(k) && (*n)[k].is_array())
                for (const ojson &b : (*n)[k]) collect(b, root, draft, out, depth + 1);
}

// Works on the shortest text that reads back as the same double, moving the decimal point by hand.
// For 1.5e-07, digits is "15" and point is 1 - 7 = -6; seven zeros in front bring point to 1,
// giving "0" and "00000015", so 0.00000015.
std::string plain_number(const ojson &v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    double d = v.get<double>();
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    // expand an exponent into a plain decimal
    bool neg = !s.empty() && s[0] == '-';
    if (neg) s.erase(0, 1);
    long exp = 0;
    size_t e = s.find('e');
    if (e != std::string::npos) {
        exp = std::strtol(s.c_str() + e + 1, nullptr, 10);
        s.erase(e);
    }
    size_t dot = s.find('.');
    std::string digits = s;
    // point counts the digits that stand before the decimal point; it may be negative or exceed
    // the number of digits until the loops below pad with zeros.
    long point = static_cast<long>(s.size());
    if (dot != std::string::npos) {
        digits = s.substr(0, dot) + s.substr(dot + 1);
        point = static_cast<long>(dot);
    }
    point += exp;
    while (point < 1) {
        digits.insert(0, "0");
        point++;
    }
    while (static_cast<long>(digits.size()) < point) digits += '0';
    std::string ip = digits.substr(0, static_cast<size_t>(point));
    std::string fp = digits.substr(static_cast<size_t>(point));
    while (!fp.empty() && fp.back() == '0') fp.pop_back();
    size_t nz = ip.find_first_not_of('0');
    ip = nz == std::string::npos ? "0" : ip.substr(nz);
    std::string out = ip + (fp.empty() ? "" : "." + fp);
    // Negative zero loses its sign and is written 0.
    if (neg && out != "0") out.insert(0, "-");
    return out;
}

// Builds the text token by token: value() walks the instance and tok() alone appends to out. The
// references must outlive the writer.
struct writer {
    const ojson &root;
    int draft;
    const std::function<std::string()> &sep;
    int indent; // > 0: the pretty layout instead of sep
    std::string out;
    bool first = true;
    std::string prev;
    int depth = 0;

    // depth falls before a closing bracket is placed and rises after an opening one, so a closing
    // bracket lines up with the line that opened it. Empty containers stay closed up as {} or [].
    void tok(const std::string &t) {
        const bool open = prev == "{" || prev == "[", close = t == "}" || t == "]";
        if (close) depth--;
        if (indent > 0 && !first) {
            if (open && close)
                ;
            else if (open || close || prev == ",")
                out += "\n" + std::string(size_t(depth * indent), ' ');
            else if (prev == ":")
                out += " ";
        } else if (!first) {
            // Called before each token but the first, so no whitespace leads or trails the text.
            out += sep();
        }
        if (t == "{" || t == "[") depth++;
        first = false;
        prev = t;
        out += t;
    }

    // schemas are those that apply to v; collect widens them into all, where each appears once.
    // With none, members keep the instance's own order.
    void value(const ojson &v, const std::vector<const ojson *> &schemas) {
        std::vector<const ojson *> all;
        for (const ojson *s : schemas) collect(*s, root, draft, all, 0);
        if (v.is_object()) {
            // names in the order of the schemas' properties, then the rest
            std::vector<std::string> order;
            // a const or enum object is written in its own member order
            for (const ojson *s : all) {
                std::vector<const ojson *> fixed;
                if (s->contains("const")) fixed.push_back(&(*s)["const"]);
                if (s->contains("enum") && (*s)["enum"].is_array())
                    for (const ojson &e : (*s)["enum"]) fixed.push_back(&e);
                // Equality is tested through nlohmann::json, which sorts its keys, because
                // ordered_json objects with equal members in another order compare unequal.
                for (const ojson *f : fixed)
                    if (f->is_object() && nlohmann::json(*f) == nlohmann::json(v))
                        for (const auto &[k, _] : f->items())
                            if (std::find(order.begin(), order.end(), k) == order.end())
                                order.push_back(k);
            }
            // A name already placed keeps its place. Properties b, a and an instance with a, c, b
            // give b, a, c.
            for (const ojson *s : all)
                if (s->contains("properties") && (*s)["properties"].is_object())
                    for (const auto &[k, _] : (*s)["properties"].items())
                        if (std::find(order.begin(), order.end(), k) == order.end())
                            order.push_back(k);
            std::vector<std::string> keys;
            for (const std::string &k : order)
                if (v.contains(k)) keys.push_back(k);
            for (const auto &[k, _] : v.items())
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
            tok("{");
            bool firstm = true;
            for (const std::string &k : keys) {
                if (!firstm) tok(",");
                firstm = false;
                tok(json_quoted(k));
                tok(":");
                // The schemas for the member's value: within one schema, additionalProperties
                // counts only when properties does not name the member.
                std::vector<const ojson *> sub;
                for (const ojson *s : all) {
                    if (s->contains("properties") && (*s)["properties"].contains(k))
                        sub.push_back(&(*s)["properties"][k]);
                    else if (s->contains("additionalProperties"))
                        sub.push_back(&(*s)["additionalProperties"]);
                }
                value(v[k], sub);
            }
            tok("}");
        } else if (v.is_array()) {
            tok("[");
            for (size_t i = 0; i < v.size(); i++) {
                if (i) tok(",");
                std::vector<const ojson *> sub;
                for (const ojson *s : all) {
                    const ojson *items = s->contains("items") ? &(*s)["items"] : nullptr;
                    const ojson *prefix =
                        s->contains("prefixItems") ? &(*s)["prefixItems"] : nullptr;
                    // An array under items is the older positional form, with additionalItems for
                    // the rest. With items [A, B] and additionalItems C, element 0 gets A and
                    // element 2 gets C.
                    if (items && items->is_array()) {
                        prefix = items;
                        items = s->contains("additionalItems") ? &(*s)["additionalItems"] : nullptr;
                    }
                    if (prefix && prefix->is_array() && i < prefix->size())
                        sub.push_back(&(*prefix)[i]);
                    else if (items)
                        sub.push_back(items);
                }
                value(v[i], sub);
            }
            tok("]");
        } else if (v.is_string()) {
            tok(json_quoted(v.get<std::string>()));
        } else if (v.is_number()) {
            tok(plain_number(v));
        } else {
            tok(v.dump());
        }
    }
};

} // namespace

std::string canonical_text(const ojson &instance, const ojson &schema, const ojson &root, int draft,
                           const std::function<std::string()> &sep, int indent) {
    // The initialisers follow the order of writer's fields, so a field added or moved there must
    // be matched here.
    writer w{root, draft, sep, indent, "", true, "", 0};
    w.value(instance, {&schema});
    return w.out;
}

recogniser::recogniser(const std::string &gbnf) {
    gm_error err;
    p_ = gm_compile(gbnf.data(), gbnf.size(), nullptr, &err);
    if (p_ != nullptr) m_ = gm_matcher_new(p_, nullptr, &err);
    // m_ is null whichever step failed, so err holds the message of that step.
    if (m_ == nullptr) error_ = err.message;
}

recogniser::~recogniser() {
    // The matcher goes before the program it was made from. Both pointers are still null if
    // compiling failed.
    gm_matcher_free(m_);
    gm_program_free(p_);
}

// The reset makes each document independent of the last. The method is const but moves the shared
// matcher, so calls must not overlap; m_ is null unless error() is "".
int recogniser::accepts(const std::string &doc) const {
    gm_matcher_reset(m_);
    if (gm_status(m_) != GM_LIVE) return -1;
    // Stopping short while still live means the grammar refused a byte; any other status is
    // reported as a limit.
    if (gm_accept_bytes(m_, doc.data(), doc.size()) < doc.size())
        return gm_status(m_) == GM_LIVE ? 0 : -1;
    // All bytes were taken, but a mere beginning of a document still gives 0 here.
    return gm_can_end(m_);
}
