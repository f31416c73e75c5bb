// selfcheck: runs built-in schemas and documents through the whole library,
// as a text generator would use it, and reports every expectation that fails.
#include "grammar/grammar.h"
#include "schema/schema.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int fails = 0;
gr_grammar G;
gr_state S;
char f[256];
int n = 0;
uint8_t mask[32];
int can_end = 0;
char err[160];
const char *sc = nullptr;

// The condition is evaluated exactly once; its source text is the report.
#define EXPECT(cond) expect((cond), #cond, __FILE__, __LINE__)

bool expect(bool ok, const char *text, const char *file, int line) {
    if (!ok) {
        std::printf("FAIL %s:%d: %s\n", file, line, text);
        fails++;
    }
    return ok;
}

// Schema text to compiled grammar; prints the parse diagnostic when the
// translated text does not compile. The translator's message goes to errbuf
// when one is given, else to a private buffer.
int compile(const char *schema, gr_grammar *g, char *errbuf, size_t errlen) {
    char own_err[160];
    if (errbuf == nullptr) {
        errbuf = own_err;
        errlen = sizeof own_err;
    }
    char *gbnf = schema_to_gbnf(schema, errbuf, errlen);
    if (gbnf == nullptr) return -1;
    if (gr_parse(g, gbnf) != 0) {
        std::printf("  gr_parse error: %s\nGBNF:\n%s\n", g->err, gbnf);
        std::free(gbnf);
        return -1;
    }
    std::free(gbnf);
    return 0;
}

// Bytes of text accepted before the first one that is not.
int walk(gr_state *s, const char *text) {
    int accepted = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (gr_accept(s, static_cast<uint8_t>(*p)) != 1) break;
        accepted++;
    }
    return accepted;
}

void forced() {
    n = gr_forced(&S, f, sizeof f);
}
void admissible() {
    gr_admissible(&S, mask, &can_end);
}

// A case whose grammar did not compile is skipped: G holds no usable grammar.
bool compiled(bool ok) {
    if (!ok) gr_free(&G);
    return ok;
}

// An object with an integer and a string property; forced runs and whitespace.
void object_of_integer_and_string() {
    const char *rest = "score\":-42,\"verdict\":\"no_fit\"}";
    const char *sloppy = "{ \"score\" : -42 ,\n  \"verdict\" : \"no_fit\" }";
    sc = "{\"type\":\"object\",\"properties\":{\"score\":{\"type\":\"integer\"},"
         "\"verdict\":{\"type\":\"string\"}},\"required\":[\"score\",\"verdict\"]}";
    if (!compiled(EXPECT(compile(sc, &G, NULL, 0) == 0))) return;
    gr_state_init(&S, &G);
    forced();
    EXPECT(n == 0);
    EXPECT(walk(&S, "{\"") == 2);
    forced();
    EXPECT(n > 0 && strncmp(f, "score\"", 6) == 0);
    EXPECT(walk(&S, rest) == (int)strlen(rest));
    admissible();
    EXPECT(can_end == 1);
    gr_state_init(&S, &G);
    EXPECT(walk(&S, sloppy) == (int)strlen(sloppy));
    admissible();
    EXPECT(can_end == 1);
    gr_free(&G);
}

// A string enum: once one member is left, the rest of it is forced.
void string_enum() {
    sc = "{\"type\":\"object\",\"properties\":{\"fit\":{\"type\":\"string\",\"enum\":"
         "[\"no_fit\",\"partial_fit\",\"strong_fit\"]}},\"required\":[\"fit\"]}";
    if (!compiled(EXPECT(compile(sc, &G, NULL, 0) == 0))) return;
    gr_state_init(&S, &G);
    EXPECT(walk(&S, "{\"fit\":\"p") == 9);
    forced();
    EXPECT(n > 0 && strncmp(f, "artial_fit\"", 11) == 0);
    gr_free(&G);
}

// Nested object, non-empty array of objects, boolean, null, exponent.
void nested_object_and_array() {
    const char *inst =
        "{\"meta\":{\"ok\":true},\"rows\":[{\"v\":3.5,\"note\":null},{\"v\":-1e-3,\"note\":null}]}";
    sc = "{\"type\":\"object\",\"properties\":{\"meta\":{\"type\":\"object\",\"properties\":"
         "{\"ok\":{\"type\":\"boolean\"}},\"required\":[\"ok\"]},\"rows\":{\"type\":\"array\","
         "\"minItems\":1,\"items\":{\"type\":\"object\",\"properties\":{\"v\":{\"type\":"
         "\"number\"},\"note\":{\"type\":\"null\"}},\"required\":[\"v\",\"note\"]}}},"
         "\"required\":[\"meta\",\"rows\"]}";
    if (!compiled(EXPECT(compile(sc, &G, NULL, 0) == 0))) return;
    gr_state_init(&S, &G);
    EXPECT(walk(&S, inst) == (int)strlen(inst));
    admissible();
    EXPECT(can_end == 1);
    gr_free(&G);
}

// A property name and a const value that both need JSON escapes.
void escaped_key_and_const() {
    const char *inst = "{\"k\\\"x\":\"a\\\\b\"}";
    sc = "{\"type\":\"object\",\"properties\":{\"k\\\"x\":{\"const\":\"a\\\\b\"}},"
         "\"required\":[\"k\\\"x\"]}";
    if (!compiled(EXPECT(compile(sc, &G, NULL, 0) == 0))) return;
    gr_state_init(&S, &G);
    EXPECT(walk(&S, inst) == (int)strlen(inst));
    gr_free(&G);
}

// A string value with the escapes \", \u00e9 and \n.
void string_with_escapes() {
    const char *inst = "{\"t\":\"hello \\\"w\\\" \\u00e9\\n x\"}";
    sc = "{\"type\":\"object\",\"properties\":{\"t\":{\"type\":\"string\"}},\"required\":[\"t\"]}";
    if (!compiled(EXPECT(compile(sc, &G, NULL, 0) == 0))) return;
    gr_state_init(&S, &G);
    EXPECT(walk(&S, inst) == (int)strlen(inst));
    gr_free(&G);
}

// Schemas outside the accepted subset are refused; text that is not JSON is
// handed over and must not disturb the run.
void refusals() {
    EXPECT(schema_to_gbnf("{\"oneOf\":[{\"type\":\"string\"}]}", err, sizeof err) == NULL);
    EXPECT(schema_to_gbnf("{\"type\":\"string\",\"pattern\":\"a+\"}", err, sizeof err) == NULL);
    EXPECT(schema_to_gbnf("{\"type\":\"object\",\"properties\":{\"a\":{\"type\":\"string\"},"
                          "\"b\":{\"type\":\"string\"}},\"required\":[\"a\"]}",
                          err, sizeof err) == NULL);
    std::free(schema_to_gbnf("not json at all {{", err, sizeof err));
}

// "0" alone is a whole integer; a digit after a leading "0" is refused.
void integer_leading_zero() {
    sc = "{\"type\":\"object\",\"properties\":{\"n\":{\"type\":\"integer\"}},\"required\":[\"n\"]}";
    if (!compiled(EXPECT(compile(sc, &G, NULL, 0) == 0))) return;
    gr_state_init(&S, &G);
    EXPECT(walk(&S, "{\"n\":0}") == 7);
    gr_state_init(&S, &G);
    EXPECT(walk(&S, "{\"n\":01}") < 8);
    gr_free(&G);
}

// An enum of numbers, written as integer literals.
void number_enum() {
    sc = "{\"type\":\"object\",\"properties\":{\"b\":{\"enum\":[1,2,3]}},\"required\":[\"b\"]}";
    if (!compiled(EXPECT(compile(sc, &G, NULL, 0) == 0))) return;
    gr_state_init(&S, &G);
    EXPECT(walk(&S, "{\"b\":2}") == 7);
    gr_free(&G);
}

} // namespace

int main() {
    object_of_integer_and_string();
    string_enum();
    nested_object_and_array();
    escaped_key_and_const();
    string_with_escapes();
    refusals();
    integer_leading_zero();
    number_enum();
    if (fails != 0) {
        std::printf("selfcheck: %d FAILED\n", fails);
        return 1;
    }
    std::printf("selfcheck: OK\n");
    return 0;
}
