// Hostile schemas for the extended translator: reference cycles, nesting far
// past every bound, and recursion of each of its walks (the reader, the rules,
// the check of enum members) driven to its limit on a thread of a default
// stack. Each ends with an error naming what it met, never a crash.
#include "base/alloc_internal.h"
#include "base/limits_internal.h"
#include "engine/engine.h"
#include "jsonschema/jsonschema.h"
#include "testing/translated.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::string repeat(const std::string &s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

// Runs fn on a thread with the 8 MiB stack a default thread has, so that a
// walk deeper than its bound allows shows here as a crash.
void on_default_stack(const std::function<void()> &fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{8} << 20);
    pthread_t thread;
    auto call = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()> *>(&fn)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Whether the grammar of schema takes doc whole.
bool accepts(const std::string &schema, const std::string &doc) {
    const outcome t = translate(schema);
    EXPECT_NE(t.text, "") << t.err.message;
    gm_error e;
    gm_program *p = gm_compile(t.text.data(), t.text.size(), nullptr, &e);
    EXPECT_NE(p, nullptr) << e.message;
    if (p == nullptr) return false;
    gm_matcher *m = gm_matcher_new(p, nullptr, &e);
    bool ok = m != nullptr && gm_accept_bytes(m, doc.data(), doc.size()) == doc.size();
    uint8_t mask[32];
    int can_end = 0;
    if (ok) gm_admissible(m, mask, &can_end);
    gm_matcher_free(m);
    gm_program_free(p);
    return ok && can_end;
}

// ---- reference cycles ----

struct cycle_case {
    const char *schema;
    size_t offset;
    const char *message;
};

const cycle_case kCycles[] = {
    {R"({"$ref":"#"})", 1, "invalid schema: $ref cycle without an object or array at #"},
    {R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"$ref":"#/$defs/a"}},"$ref":"#/$defs/a"})", 40,
     "invalid schema: $ref cycle without an object or array at #/$defs/b"},
    // a way into the loop first: the loop is found, not the way in
    {R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"$ref":"#/$defs/c"},"c":{"$ref":"#/$defs/b"}},"$ref":"#/$defs/a"})",
     40, "invalid schema: $ref cycle without an object or array at #/$defs/b"},
    // through allOf and anyOf, which read nothing either (found at the anyOf whose
    // alternative leads back to it)
    {R"({"$defs":{"a":{"allOf":[{"$ref":"#/$defs/b"}]},"b":{"anyOf":[{"$ref":"#/$defs/a"},{"type":"null"}]}},"$ref":"#/$defs/a"})",
     51, "invalid schema: $ref cycle without an object or array at #/$defs/b"},
    {R"({"anyOf":[{"type":"null"},{"$ref":"#"}]})", 0,
     "invalid schema: $ref cycle without an object or array at #"},
    // beside an object's own members, not inside one
    {R"({"type":"object","anyOf":[{"$ref":"#"}],"properties":{"a":{"$ref":"#"}}})", 0,
     "invalid schema: $ref cycle without an object or array at #"},
    // before 2019-09 a $ref replaces its siblings: the type does not guard
    {R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"array","$ref":"#"})", 68,
     "invalid schema: $ref cycle without an object or array at #"},
};

TEST(SchemaExtCycles, CycleThatReadsNothingIsRefusedNamingItsPointer) {
    for (const cycle_case &c : kCycles) {
        const outcome o = translate(c.schema);
        EXPECT_EQ(o.text, "") << c.schema;
        EXPECT_EQ(o.err.code, GM_E_SCHEMA) << c.schema;
        EXPECT_EQ(o.err.offset, c.offset) << c.schema;
        EXPECT_STREQ(o.err.message, c.message) << c.schema;
    }
}

TEST(SchemaExtCycles, RecursionThroughAnObjectOrArrayTranslates) {
    const std::string tree =
        R"({"$defs":{"node":{"type":"object","properties":{"name":{"type":"string"},)"
        R"("children":{"type":"array","items":{"$ref":"#/$defs/node"}}},"required":["name"]}},)"
        R"("$ref":"#/$defs/node"})";
    const std::string deep =
        repeat(R"({"name":"n","children":[)", 300) + R"({"name":"leaf"})" + repeat("]}", 300);
    EXPECT_TRUE(accepts(tree, deep));
    EXPECT_FALSE(accepts(tree, repeat(R"({"name":"n","children":[)", 3) + "{}" + "]}]}]}"));
    // the root by "#", beside its own properties, and an allOf of itself
    const std::string self =
        R"({"type":"object","properties":{"next":{"$ref":"#"},"v":{"type":"integer"}},)"
        R"("allOf":[{"$ref":"#"}],"additionalProperties":false})";
    EXPECT_TRUE(accepts(self, repeat(R"({"next":)", 200) + R"({"v":1})" + repeat("}", 200)));
    EXPECT_FALSE(accepts(self, R"({"next":{"v":"x"}})"));
    // JSON itself, as a definition of its own values
    const std::string json =
        R"({"$defs":{"v":{"anyOf":[{"type":["null","boolean","number","string"]},)"
        R"({"type":"array","items":{"$ref":"#/$defs/v"}},)"
        R"({"type":"object","additionalProperties":{"$ref":"#/$defs/v"}}]}},"$ref":"#/$defs/v"})";
    EXPECT_TRUE(accepts(json, R"([1,{"a":[null,"s",{"b":true}]},[[[]]]])"));
}

// ---- nesting past every bound ----

struct deep_case {
    const char *name;
    std::string schema;
    gm_code code;
    const char *message;
};

// An enum of one array nested `levels` deep, whose items are a definition
// of arrays of itself: checking the member recurses once per level.
std::string nested_member(size_t levels) {
    return R"({"$defs":{"a":{"items":{"$ref":"#/$defs/a"}}},"$ref":"#/$defs/a","enum":[)" +
           repeat("[", levels) + repeat("]", levels) + "]}";
}

std::vector<deep_case> deep_cases(size_t n) {
    // definitions d0 .. dn, each an array of the next: rules within rules
    std::string chain = R"({"$ref":"#/$defs/d0","$defs":{)";
    for (size_t i = 0; i < n; i++)
        chain += (i ? "," : "") + std::string("\"d") + std::to_string(i) +
                 R"(":{"type":"array","items":{"$ref":"#/$defs/d)" + std::to_string(i + 1) + "\"}}";
    chain += ",\"d" + std::to_string(n) + "\":{}}}";
    // two nots of each other: only the check of a member reaches them
    const std::string nots =
        R"({"$defs":{"n":{"not":{"$ref":"#/$defs/m"}},"m":{"not":{"$ref":"#/$defs/n"}}},)"
        R"("items":{"$ref":"#/$defs/n"},"enum":[[1]]})";
    return {
        {"nested arrays", repeat("[", n) + repeat("]", n), GM_E_SYNTAX, nullptr},
        {"nested allOf", repeat(R"({"allOf":[)", n) + "{}" + repeat("]}", n), GM_E_SYNTAX, nullptr},
        {"nested items", repeat(R"({"items":)", n) + "{}" + repeat("}", n), GM_E_SYNTAX, nullptr},
        {"chain of definitions", chain, GM_E_UNSUPPORTED, "nesting too deep"},
        {"nots of each other", nots, GM_E_UNSUPPORTED, "nesting too deep"},
    };
}

TEST(SchemaExtDeep, EveryWalkStopsAtItsBound) {
    sx_options deepest;
    sx_options_init(&deepest);
    deepest.max_depth = SX_MAX_DEPTH_CAP;
    sx_options shallow;
    sx_options_init(&shallow);
    shallow.max_depth = 150;
    on_default_stack([&] {
        for (const deep_case &c : deep_cases(100000))
            for (const sx_options *o : {static_cast<const sx_options *>(nullptr),
                                        static_cast<const sx_options *>(&deepest),
                                        static_cast<const sx_options *>(&shallow)}) {
                const outcome r = translate(c.schema, o);
                EXPECT_EQ(r.text, "") << c.name;
                EXPECT_EQ(r.err.code, c.code) << c.name << ": " << r.err.message;
                if (c.message != nullptr) {
                    EXPECT_NE(std::string(r.err.message).find(c.message), std::string::npos)
                        << c.name << ": " << r.err.message;
                }
            }
    });
    // Checking a member recurses once per level of it, which the reader has
    // bounded already: at the deepest the reader takes, the member translates.
    deepest.max_depth = SX_MAX_DEPTH_CAP;
    const std::string member = nested_member(SX_MAX_DEPTH_CAP - 2);
    on_default_stack([&] { EXPECT_NE(translate(member, &deepest).text, ""); });
    EXPECT_TRUE(accepts(nested_member(100), repeat("[", 100) + repeat("]", 100)));
    EXPECT_FALSE(accepts(nested_member(100), repeat("[", 99) + repeat("]", 99)));
}

TEST(SchemaExtDeep, BoundAboveTheCapIsAnInvalidArgument) {
    sx_options o;
    sx_options_init(&o);
    o.max_depth = SX_MAX_DEPTH_CAP + 1;
    EXPECT_EQ(translate("{}", &o).err.code, GM_E_ARG);
    o.max_depth = SX_MAX_DEPTH_CAP;
    EXPECT_NE(translate("{}", &o).text, "");
}

} // namespace

// ---- counted repetition under large bounds ----

// A string of minLength lo and maxLength hi walked one 'a' at a time: the
// text may end exactly where lo <= count <= hi, and the 'a' past hi is
// refused. One walk covers every count of the bound.
void expect_counts(uint32_t lo, uint32_t hi) {
    const std::string schema = R"({"type":"string","minLength":)" + std::to_string(lo) +
                               R"(,"maxLength":)" + std::to_string(hi) + "}";
    const outcome t = translate(schema);
    ASSERT_NE(t.text, "") << t.err.message;
    gm_error e;
    gm_program *p = gm_compile(t.text.data(), t.text.size(), nullptr, &e);
    ASSERT_NE(p, nullptr) << e.message;
    gm_matcher *m = gm_matcher_new(p, nullptr, &e);
    ASSERT_NE(m, nullptr) << e.message;
    ASSERT_EQ(gm_accept(m, '"'), 1);
    uint32_t wrong = 0;
    for (uint32_t k = 0;; k++) {
        gm_matcher *end = gm_matcher_fork(m);
        ASSERT_NE(end, nullptr);
        const int closes = gm_accept(end, '"');
        gm_matcher_free(end);
        if ((closes == 1) != (k >= lo && k <= hi) && wrong++ < 5)
            ADD_FAILURE() << schema << ": closing after " << k << " characters gave " << closes;
        const int more = gm_accept(m, 'a');
        if (k == hi) {
            EXPECT_EQ(more, 0) << schema;
            break;
        }
        ASSERT_EQ(more, 1) << schema << " at " << k;
    }
    gm_matcher_free(m);
    gm_program_free(p);
}

TEST(SchemaExtCounts, EveryCountWithinTheBoundsAndNoOther) {
    // around each power of 16, with remainders in each digit
    const uint32_t his[] = {255, 256, 257, 4095, 4096, 4097, 4351, 65535, 65536, 69905};
    for (const uint32_t hi : his) expect_counts(0, hi);
    expect_counts(300, 5000);
    expect_counts(4097, 4097);
    expect_counts(70000, 70001);
}
