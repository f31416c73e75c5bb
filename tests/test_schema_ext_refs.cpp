// $ref across bases and documents: references resolved as RFC 3986's own
// examples say (seen in the URIs the resolver is asked for), $id bases in
// each dialect, embedded resources, cycles across documents, the refusals
// that name a missing document, and the bounds on the documents loaded; the
// documents of each case walked through the engine.
#include "engine/engine.h"
#include "jsonschema/jsonschema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Documents by URI; every URI asked for is kept, in order.
struct library {
    std::map<std::string, std::string> docs;
    // Misses are kept too, since the URI is stored before the lookup. That lets a library with no
    // documents show how references were resolved.
    std::vector<std::string> asked;
    // The callback given to the translator through run, with the library itself as user. It
    // returns 0 when the document is found and 1 when there is none. The text handed out points
    // into the string held by docs and is not copied, so docs must not change while a translation
    // is using it.
    static int resolve(void *user, const char *uri, const char **text, size_t *len) {
        library &l = *static_cast<library *>(user);
        l.asked.push_back(uri);
        auto it = l.docs.find(uri);
        // On a miss text and len are left unset, so the caller has only the return value to go by.
        if (it == l.docs.end()) return 1;
        *text = it->second.data();
        *len = it->second.size();
        return 0;
    }
};

using result_ptr = std::unique_ptr<sx_result, void (*)(sx_result *)>;

// Translates one schema under the given dialect and bounds. A null lib sets no resolver, which is
// a different case from a resolver that finds nothing, and the messages for the two differ. A null
// base leaves the root without a URI of its own unless it has an $id. The caller reads either the
// grammar or the error from the same result, so a refused schema still has to give a result that
// is not null.
result_ptr run(const std::string &schema, library *lib, int draft, const char *base,
               unsigned max_documents = SX_DEFAULT_MAX_DOCUMENTS,
               size_t max_bytes = SX_DEFAULT_MAX_DOCUMENT_BYTES) {
    sx_options o;
    // Must come before the assignments below, which override only some of the fields; the rest
    // keep the defaults set here.
    sx_options_init(&o);
    // The strings later given to accepts are written without blanks between their tokens, to fit
    // this setting.
    o.whitespace = SX_WS_NONE;
    o.draft = static_cast<sx_draft>(draft);
    o.base_uri = base;
    if (lib != nullptr) {
        o.resolver = library::resolve;
        o.resolver_user = lib;
    }
    o.max_documents = max_documents;
    o.max_document_bytes = max_bytes;
    return result_ptr(sx_translate(schema.data(), schema.size(), &o), sx_result_free);
}

// 1 the engine accepts doc whole under the grammar, 0 not.
int accepts(const char *gbnf, const std::string &doc) {
    // Compiles the grammar afresh on each call. A grammar that does not compile gives -1, which
    // equals neither 1 nor 0, so the caller's comparison fails whichever answer it expected.
    gm_error e;
    gm_program *p = gm_compile(gbnf, std::strlen(gbnf), nullptr, &e);
    EXPECT_NE(p, nullptr) << e.message;
    if (p == nullptr) return -1;
    gm_matcher *m = gm_matcher_new(p, nullptr, &e);
    // Both halves are needed. The byte count shows that no byte was refused, but a mere prefix
    // such as "[7" passes that as well; gm_can_end then asks whether the grammar may stop there.
    int v = gm_accept_bytes(m, doc.data(), doc.size()) == doc.size() && gm_can_end(m);
    // The matcher was made from the program, so it is freed first.
    gm_matcher_free(m);
    gm_program_free(p);
    return v;
}

// The library stays empty, so a reference that leaves the base has to end in a refusal. The
// resolved URI is checked in two places: the request made to the resolver and the message of the
// refusal. For "g;x=1/../y" the path merges to /b/c/g;x=1/../y, and removing the dot segments
// leaves /b/c/y.
TEST(SchemaExtRefs, ReferencesResolveAsTheRfcExamplesSay) {
    // RFC 3986 section 5.4, base http://a/b/c/d;p?q: the document each reference names
    // (its fragment cut), or "" where it names the base itself and nothing is fetched
    const struct {
        const char *ref, *uri;
    } rows[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", ""},
        {"g#s", "http://a/b/c/g"},
        {"g?y#s", "http://a/b/c/g?y"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // the abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g"},
        {"g#s/../x", "http://a/b/c/g"},
        {"http:g", "http:g"},
    };
    for (const auto &row : rows) {
        library lib;
        // The anchor s in the root gives "#s" something to land on, so that row translates without
        // a fetch. In "g#s" the same fragment belongs to the other document and must not be looked
        // up here.
        const std::string schema =
            std::string(R"({"$defs":{"s":{"$anchor":"s"}},"$ref":")") + row.ref + "\"}";
        result_ptr r = run(schema, &lib, 2020, "http://a/b/c/d;p?q");
        ASSERT_NE(r, nullptr);
        if (row.uri[0] == '\0') {
            EXPECT_TRUE(lib.asked.empty()) << row.ref;
            EXPECT_NE(sx_result_gbnf(r.get()), nullptr) << row.ref;
        } else {
            // Comparing whole vectors also fails when the URI is asked for twice or when some
            // other URI is asked for beside it.
            EXPECT_EQ(lib.asked, std::vector<std::string>{row.uri}) << row.ref;
            EXPECT_NE(std::string(sx_result_error(r.get())->message).find(row.uri),
                      std::string::npos)
                << row.ref << ": " << sx_result_error(r.get())->message;
        }
    }
}

// One schema with its documents, and what is expected of it: either strings the grammar takes and
// refuses, or a refusal with its place. A row with a refusal leaves accept and refuse empty, as
// they are not looked at.
struct doc_case {
    const char *what;
    int draft;
    const char *base; // the root's URI, or null
    const char *schema;
    // Because an empty list means no resolver at all, a row about a document that cannot be found
    // has to list some unrelated one, as the row for gone.json does with other.json.
    std::vector<std::pair<std::string, std::string>> docs; // the resolver's; none: no resolver
    std::vector<std::string> accept, refuse;
    const char *refusal; // part of the message when the schema is refused, else null
    // Compared whole, unlike the message. It starts with "#" for a place in the root and with the
    // document's URI for a place in a loaded one. For text that is not JSON it is the URI alone,
    // since there is no tree to point into.
    const char *pointer; // the refusal's pointer, when refused
};

TEST(SchemaExtRefs, BasesAnchorsAndDocumentsResolveInEachDialect) {
    const doc_case cases[] = {
        {"a relative file in a subfolder",
         2020,
         "file:///s/root.json",
         R"({"properties":{"a":{"$ref":"defs/item.json"}},"required":["a"]})",
         {{"file:///s/defs/item.json", R"({"type":"integer"})"}},
         {R"({"a":1})"},
         {R"({"a":"x"})", "{}"},
         nullptr,
         nullptr},
        {"a parent folder, and a pointer into the document",
         2020,
         "file:///s/a/root.json",
         R"({"$ref":"../b/x.json#/$defs/n"})",
         {{"file:///s/b/x.json", R"({"$defs":{"n":{"type":"string","maxLength":1}}})"}},
         {R"("a")"},
         {R"("ab")", "1"},
         nullptr,
         nullptr},
        {"a loaded document's references resolve against its own URI",
         2020,
         "file:///s/root.json",
         R"({"$ref":"sub/a.json"})",
         {{"file:///s/sub/a.json", R"({"type":"array","items":{"$ref":"b.json"}})"},
          {"file:///s/sub/b.json", R"({"const":7})"}},
         {"[7,7]", "[]"},
         {"[8]"},
         nullptr,
         nullptr},
        {"an absolute URI with an anchor",
         2020,
         nullptr,
         R"({"$ref":"http://ex.com/t.json#pos"})",
         {{"http://ex.com/t.json",
           R"({"$defs":{"p":{"$anchor":"pos","type":"integer","minimum":0}}})"}},
         {"3"},
         {"-1"},
         nullptr,
         nullptr},
        {"a subschema named by $id, with no resolver",
         2020,
         nullptr,
         R"({"$id":"http://ex.com/root.json","properties":{"a":{"$ref":"item.json"}},"required":["a"],"$defs":{"i":{"$id":"item.json","type":"boolean"}}})",
         {},
         {R"({"a":true})"},
         {R"({"a":1})"},
         nullptr,
         nullptr},
        {"$id bases nested",
         2020,
         nullptr,
         R"({"$id":"http://ex.com/r.json","$ref":"b/y.json","$defs":{"x":{"$id":"b/","$defs":{"y":{"$id":"y.json","type":"null"}}}}})",
         {},
         {"null"},
         {"1"},
         nullptr,
         nullptr},
        {"a pointer resolves within the resource its $id names",
         2019,
         nullptr,
         R"({"$id":"http://ex.com/r.json","$ref":"inner.json#/$defs/n","$defs":{"i":{"$id":"inner.json","$defs":{"n":{"type":"string"}}},"n":{"type":"integer"}}})",
         {},
         {R"("x")"},
         {"1"},
         nullptr,
         nullptr},
        {"draft 4: id, and an anchor as id \"#name\"",
         4,
         nullptr,
         R"({"id":"http://ex.com/r.json","properties":{"a":{"$ref":"#neg"}},"required":["a"],"definitions":{"n":{"id":"#neg","type":"integer","maximum":0}}})",
         {},
         {R"({"a":-1})"},
         {R"({"a":1})"},
         nullptr,
         nullptr},
        {"draft 4 reads no $id",
         4,
         nullptr,
         R"({"properties":{"a":{"$ref":"item.json"}},"definitions":{"i":{"$id":"item.json"}}})",
         {},
         {},
         {},
         "another document, and no resolver given: item.json",
         "#/properties/a"},
        {"draft 7: an anchor as $id \"#name\"",
         7,
         nullptr,
         R"({"$ref":"#t","definitions":{"t":{"$id":"#t","const":"t"}}})",
         {},
         {R"("t")"},
         {R"("u")"},
         nullptr,
         nullptr},
        {"draft 7: a $ref makes its sibling $id ignored",
         7,
         nullptr,
         R"({"definitions":{"a":{"$id":"http://other/","$ref":"#/definitions/b"},"b":{"type":"integer"}},"properties":{"p":{"$ref":"#/definitions/a"}},"required":["p"]})",
         {},
         {R"({"p":1})"},
         {R"({"p":"x"})"},
         nullptr,
         nullptr},
        {"2020-12: the same $id is the base of its sibling $ref",
         2020,
         nullptr,
         R"({"$defs":{"a":{"$id":"http://other/","$ref":"#/$defs/b","$defs":{"b":{"type":"string"}}},"b":{"type":"integer"}},"properties":{"p":{"$ref":"#/$defs/a"}},"required":["p"]})",
         {},
         {R"({"p":"x"})"},
         {R"({"p":1})"},
         nullptr,
         nullptr},
        {"an $id inside an enum value names nothing",
         2020,
         nullptr,
         R"({"$defs":{"e":{"enum":[{"$id":"http://ex.com/id.json","type":"null"}]},"real":{"$id":"http://ex.com/id.json","type":"string"}},"$ref":"http://ex.com/id.json"})",
         {},
         {R"("x")"},
         {"null", R"({"$id":"http://ex.com/id.json","type":"null"})"},
         nullptr,
         nullptr},
        {"a cycle across documents through objects",
         2020,
         "file:///s/a.json",
         R"({"type":"object","properties":{"next":{"$ref":"b.json"}}})",
         {{"file:///s/b.json", R"({"type":"object","properties":{"n":{"$ref":"c.json"}}})"},
          {"file:///s/c.json",
           R"({"type":"object","properties":{"b":{"$ref":"b.json"},"a":{"$ref":"a.json"}}})"}},
         {R"({"next":{"n":{"b":{"n":{"a":{}}}}}})", "{}"},
         {R"({"next":{"n":{"b":{"n":1}}}})", R"({"next":{"b":{}}})"},
         nullptr,
         nullptr},
        {"a cycle of lone references across documents",
         2020,
         "file:///s/a.json",
         R"({"$ref":"x.json"})",
         {{"file:///s/x.json", R"({"$ref":"y.json"})"},
          {"file:///s/y.json", R"({"$ref":"x.json"})"}},
         {},
         {},
         "$ref cycle",
         "file:///s/y.json#"},
        {"a missing document is named",
         2020,
         "http://ex.com/r.json",
         R"({"properties":{"a":{"$ref":"gone.json#/x"}}})",
         {{"http://ex.com/other.json", "{}"}},
         {},
         {},
         "no document: http://ex.com/gone.json",
         "#/properties/a"},
        {"a missing anchor is named",
         2020,
         "http://ex.com/r.json",
         R"({"$ref":"t.json#nowhere"})",
         {{"http://ex.com/t.json", "{}"}},
         {},
         {},
         "no anchor: http://ex.com/t.json#nowhere",
         "#"},
        {"a document of another dialect",
         2020,
         nullptr,
         R"({"$ref":"http://ex.com/d7.json"})",
         {{"http://ex.com/d7.json", R"({"$schema":"http://json-schema.org/draft-07/schema#"})"}},
         {},
         {},
         "a document of another dialect: http://json-schema.org/draft-07/schema#",
         "#"},
        {"a refusal in another document stands there",
         2020,
         nullptr,
         R"({"$ref":"http://ex.com/u.json#/$defs/u"})",
         {{"http://ex.com/u.json", R"({"$defs":{"u":{"type":"number","multipleOf":0.37}}})"}},
         {},
         {},
         "at http://ex.com/u.json#/$defs/u",
         "http://ex.com/u.json#/$defs/u"},
        {"a document that is not JSON",
         2020,
         nullptr,
         R"({"$ref":"http://ex.com/j.json"})",
         {{"http://ex.com/j.json", R"({"type": [1})"}},
         {},
         {},
         "at byte 11 of http://ex.com/j.json",
         "http://ex.com/j.json"},
    };
    for (const doc_case &k : cases) {
        // A new library for each case, so that asked holds the requests of this case alone.
        library lib;
        for (const auto &[uri, text] : k.docs) lib.docs[uri] = text;
        result_ptr r = run(k.schema, k.docs.empty() ? nullptr : &lib, k.draft, k.base);
        ASSERT_NE(r, nullptr);
        const char *gbnf = sx_result_gbnf(r.get());
        const gm_error &err = *sx_result_error(r.get());
        // each document is asked for once, however often it is referred to
        std::vector<std::string> asked = lib.asked;
        // Sorting brings equal URIs next to each other, which is what adjacent_find needs to see a
        // repeat. It is done on a copy.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end()) << k.what;
        if (k.refusal != nullptr) {
            EXPECT_EQ(gbnf, nullptr) << k.what;
            EXPECT_NE(std::string(err.message).find(k.refusal), std::string::npos)
                << k.what << ": " << err.message;
            EXPECT_STREQ(sx_result_pointer(r.get()), k.pointer) << k.what;
            // There is no grammar to try here, and accepts takes the length of the text it is
            // given, so a null must not reach it.
            continue;
        }
        // An ASSERT rather than an EXPECT, because the loops below hand gbnf to accepts, which
        // needs a string.
        ASSERT_NE(gbnf, nullptr) << k.what << ": " << err.message;
        for (const std::string &d : k.accept) EXPECT_EQ(accepts(gbnf, d), 1) << k.what << ": " << d;
        for (const std::string &d : k.refuse) EXPECT_EQ(accepts(gbnf, d), 0) << k.what << ": " << d;
    }
}

// Each subschema and document holds a different constant, so a reference that lands on a neighbour
// shows up as a wrong integer. The repeated references show that a document is loaded once and
// then shared.
TEST(SchemaExtRefs, ManyResourcesAndDocumentsResolveEachToItsOwn) {
    // n subschemas named by $id in the root and n documents, each referred to twice; the
    // i-th admits the integer i alone
    const int n = 600;
    library lib;
    std::string defs, props, required;
    for (int i = 0; i < n; i++) {
        const std::string k = std::to_string(i);
        defs += (i ? "," : "") + std::string("\"d") + k + "\":{\"$id\":\"d" + k +
                ".json\",\"const\":" + k + "}";
        // Only the e documents are put in the library. The d names live in the root as $id, so a
        // request for one of them would miss and the translation would be refused.
        lib.docs["http://ex.com/e" + k + ".json"] = "{\"const\":" + k + "}";
        // Three references for each i: a to the embedded subschema, b to the document, and c to
        // that document again with an empty fragment, which must count as the same document.
        props += (i ? "," : "") + std::string("\"a") + k + "\":{\"$ref\":\"d" + k + ".json\"},\"b" +
                 k + "\":{\"$ref\":\"e" + k + ".json\"},\"c" + k + "\":{\"$ref\":\"e" + k +
                 ".json#\"}";
    }
    const std::string schema = "{\"$id\":\"http://ex.com/r.json\",\"$defs\":{" + defs +
                               "},\"properties\":{" + props + "}}";
    // The limit on documents is exactly n, so there is no room for loading even one of them a
    // second time.
    result_ptr r = run(schema, &lib, 2020, nullptr, n, SX_DEFAULT_MAX_DOCUMENT_BYTES);
    ASSERT_NE(r, nullptr);
    const char *gbnf = sx_result_gbnf(r.get());
    ASSERT_NE(gbnf, nullptr) << sx_result_error(r.get())->message;
    // 600 requests for 1200 references, b and c sharing one each.
    EXPECT_EQ(lib.asked.size(), size_t(n));
    // Properties left out are allowed because the schema requires none. The first and the last
    // index are tried, in the order the schema lists them.
    EXPECT_EQ(accepts(gbnf, R"({"a0":0,"b0":0,"c0":0,"a599":599,"b599":599})"), 1);
    // 599 is the constant of the next index, so a lookup off by one would let it through. The b
    // row below asks the same of the documents.
    EXPECT_EQ(accepts(gbnf, R"({"a598":599})"), 0);
    EXPECT_EQ(accepts(gbnf, R"({"b598":599})"), 0);
    // c17 is right, so the refusal can come only from c18, which is given its neighbour's value.
    EXPECT_EQ(accepts(gbnf, R"({"c17":17,"c18":17})"), 0);
}

// The root is a single line, so a line of 2 in the error can come only from the loaded document.
// The offset counts from 0 while the line and column count from 1.
TEST(SchemaExtRefs, RefusalsArePlacedInTheirOwnDocument) {
    // a keyword refused, and JSON that breaks, each in a document of two lines
    const struct {
        const char *doc;
        gm_code code;
        // Must first occur at the faulty spot, since the expected offset is found by searching for
        // it. "2}" meets the stray second number and not the 1 before it.
        const char *at; // the refusal stands where this first appears
    } rows[] = {
        {"{\"type\":\"number\",\n  \"multipleOf\":0.37}", GM_E_UNSUPPORTED, "\"multipleOf"},
        {"{\"type\":\"number\",\n  \"minimum\":1 2}", GM_E_SYNTAX, "2}"},
    };
    for (const auto &row : rows) {
        library lib;
        lib.docs["http://ex.com/u.json"] = row.doc;
        result_ptr r = run(R"({"$ref":"http://ex.com/u.json"})", &lib, 2020, nullptr);
        ASSERT_NE(r, nullptr);
        const gm_error &e = *sx_result_error(r.get());
        // In the first row the line break is at offset 17 and the quote before multipleOf at 20.
        const size_t at = std::string(row.doc).find(row.at);
        EXPECT_EQ(e.code, row.code) << e.message;
        EXPECT_EQ(e.offset, at) << e.message;
        EXPECT_EQ(e.line, 2u) << e.message;
        // Subtracting the offset of the line break gives a column that starts at 1: 20 - 17 = 3 in
        // the first row, after two blanks.
        EXPECT_EQ(e.column, at - std::string(row.doc).find('\n')) << e.message;
    }
}

// The chain needs all three documents, so each bound can be set to just enough or to one too few.
TEST(SchemaExtRefs, DocumentsLoadedStayWithinTheirBounds) {
    // a chain of three documents past the root
    library lib;
    lib.docs["http://ex.com/1.json"] = R"({"$ref":"2.json"})";
    lib.docs["http://ex.com/2.json"] = R"({"$ref":"3.json"})";
    lib.docs["http://ex.com/3.json"] = R"({"type":"integer"})";
    size_t total = 0;
    // Only the loaded texts are summed, 17 + 17 + 18 = 52 bytes. The first row translates with
    // exactly this bound, which shows that the bound is inclusive and that the root's own text is
    // not counted.
    for (const auto &[uri, text] : lib.docs) total += text.size();
    const std::string root = R"({"$ref":"http://ex.com/1.json"})";
    // The rows change one bound at a time from the pair that just fits. A limit of 0 documents
    // means that none may be loaded, not that there is no limit.
    const struct {
        unsigned documents;
        size_t bytes;
        const char *refusal; // null: translates
    } rows[] = {
        {3, total, nullptr},
        {2, total, "too many documents (limit is 2)"},
        {3, total - 1, "documents too large (limit is "},
        {0, total, "too many documents (limit is 0)"},
    };
    for (const auto &row : rows) {
        // The library is shared by all rows, so the requests of the row before have to be dropped
        // or the count at the end would include them.
        lib.asked.clear();
        result_ptr r = run(root, &lib, 2020, nullptr, row.documents, row.bytes);
        ASSERT_NE(r, nullptr);
        const gm_error &err = *sx_result_error(r.get());
        if (row.refusal == nullptr) {
            EXPECT_NE(sx_result_gbnf(r.get()), nullptr) << err.message;
            continue;
        }
        EXPECT_EQ(sx_result_gbnf(r.get()), nullptr);
        // Both bounds give the same code; only the message tells which one was passed.
        EXPECT_EQ(err.code, GM_E_TOO_LARGE);
        EXPECT_NE(std::string(err.message).find(row.refusal), std::string::npos) << err.message;
        // The one extra leaves room for asking for the document that goes past the limit before it
        // is refused. With a limit of 2 at most three requests are made, and with 0 at most one,
        // so the chain is not followed any further.
        EXPECT_LE(lib.asked.size(), row.documents + 1u);
    }
}

} // namespace
