// The schema workloads: the self-check's case 1 and case 3 with their documents, a 1 KB record,
// and for each the regular expression a peer engine matches instead of our grammar.
#include "bench/workloads.h"

#include <utility>

namespace bench {
namespace {

// The translator's fixed JSON rules, one for one: jws, jstr (with jchar and jhex), jnum, jint.
// Without PCRE2_UTF a class is a set of bytes, as it is in the grammar.
const std::string WS = R"([ \t\n\r]*)";
const std::string STR = R"("(?:[^"\\\x00-\x1f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*")";
const std::string NUM = R"(-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)";
const std::string INT = R"(-?(?:0|[1-9][0-9]*))";
const std::string BOOL = R"((?:true|false))";
const std::string NUL = R"(null)";

// "{" jws KEY jws ":" jws VALUE jws ( "," jws KEY jws ":" jws VALUE jws )* "}", keys in order.
std::string object(const std::vector<std::pair<std::string, std::string>> &props) {
    std::string out = R"(\{)" + WS;
    for (size_t i = 0; i < props.size(); ++i) {
        if (i > 0) out += "," + WS;
        out += "\"" + props[i].first + "\"" + WS + ":" + WS + props[i].second + WS;
    }
    return out + R"(\})";
}

// The one-or-more array form: "[" jws ITEM jws ( "," jws ITEM jws )* "]".
std::string array1(const std::string &item) {
    return R"(\[)" + WS + item + WS + "(?:," + WS + item + WS + R"()*\])";
}

// A whole document: root ::= jws VALUE jws, anchored at both ends.
std::string document(const std::string &value) {
    return R"(\A)" + WS + value + WS + R"(\z)";
}

workload case1() {
    workload w;
    w.name = "case1";
    w.schema = R"({"type":"object","properties":{"score":{"type":"integer"},)"
               R"("verdict":{"type":"string"}},"required":["score","verdict"]})";
    w.document = "{ \"score\" : -42 ,\n  \"verdict\" : \"no_fit\" }";
    w.regex = document(object({{"score", INT}, {"verdict", STR}}));
    w.peer_schema = w.schema;
    return w;
}

workload case3() {
    workload w;
    w.name = "case3";
    w.schema = R"({"type":"object","properties":{"meta":{"type":"object","properties":)"
               R"({"ok":{"type":"boolean"}},"required":["ok"]},"rows":{"type":"array",)"
               R"("minItems":1,"items":{"type":"object","properties":{"v":{"type":"number"},)"
               R"("note":{"type":"null"}},"required":["v","note"]}}},"required":["meta","rows"]})";
    w.document = R"({"meta":{"ok":true},"rows":[{"v":3.5,"note":null},{"v":-1e-3,"note":null}]})";
    w.regex = document(object(
        {{"meta", object({{"ok", BOOL}})}, {"rows", array1(object({{"v", NUM}, {"note", NUL}}))}}));
    w.peer_schema = w.schema;
    return w;
}

// Every kind the translator writes: strings with escapes, integers, numbers with exponents, a
// boolean, null, a const, an enum, a nested object and an array of 12 small objects. Strings
// stay short and indentation shallow: each pending repetition holds a frame of the recogniser.
workload record() {
    workload w;
    w.name = "record";
    w.schema = R"({
  "type": "object",
  "properties": {
    "id": {"type": "integer"},
    "name": {"type": "string"},
    "title": {"type": "string"},
    "score": {"type": "number"},
    "weight": {"type": "number"},
    "count": {"type": "integer"},
    "active": {"type": "boolean"},
    "parent": {"type": "null"},
    "kind": {"const": "record"},
    "status": {"enum": ["draft", "published", "archived"]},
    "owner": {
      "type": "object",
      "properties": {
        "login": {"type": "string"},
        "uid": {"type": "integer"},
        "admin": {"type": "boolean"}
      },
      "required": ["login", "uid", "admin"]
    },
    "items": {
      "type": "array",
      "minItems": 1,
      "items": {
        "type": "object",
        "properties": {
          "sku": {"type": "string"},
          "qty": {"type": "integer"},
          "price": {"type": "number"}
        },
        "required": ["sku", "qty", "price"]
      }
    }
  },
  "required": ["id", "name", "title", "score", "weight", "count", "active", "parent",
               "kind", "status", "owner", "items"]
})";
    w.document = R"({
  "id": 48213,
  "name": "Ada \"Countess\" Lovelace \u00e9\n",
  "title": "Sketch of the Analytical Engine, with notes",
  "score": -0.125E-2,
  "weight": 6.02214076e+23,
  "count": 0,
  "active": true,
  "parent": null,
  "kind": "record",
  "status": "published",
  "owner": {
    "login": "ada",
    "uid": 1815,
    "admin": false
  },
  "items": [
    {"sku": "AE-001-G", "qty": 3, "price": 19.99},
    {"sku": "AE-002-B", "qty": 1, "price": 4.5},
    {"sku": "AE-003-R", "qty": 12, "price": 0.75},
    {"sku": "BX-104-G", "qty": 7, "price": 120},
    {"sku": "BX-105-B", "qty": 2, "price": 1.25e2},
    {"sku": "CT-220-R", "qty": 40, "price": 0.05},
    {"sku": "CT-221-G", "qty": 5, "price": 33.3},
    {"sku": "DL-310-R", "qty": 9, "price": 8.99},
    {"sku": "DL-311-G", "qty": 1, "price": 1999.0},
    {"sku": "EV-400-R", "qty": 16, "price": 2.5E-1},
    {"sku": "EV-401-G", "qty": 3, "price": 64},
    {"sku": "FZ-512-B", "qty": 8, "price": 15.75}
  ]
}
)";
    w.regex = document(object({
        {"id", INT},
        {"name", STR},
        {"title", STR},
        {"score", NUM},
        {"weight", NUM},
        {"count", INT},
        {"active", BOOL},
        {"parent", NUL},
        {"kind", R"("record")"},
        {"status", R"((?:"draft"|"published"|"archived"))"},
        {"owner", object({{"login", STR}, {"uid", INT}, {"admin", BOOL}})},
        {"items", array1(object({{"sku", STR}, {"qty", INT}, {"price", NUM}}))},
    }));
    w.peer_schema = w.schema;
    const std::string konst = R"({"const": "record"})";
    w.peer_schema.replace(w.peer_schema.find(konst), konst.size(), R"({"enum": ["record"]})");
    return w;
}

// About 100 KB: a title, a body string of some 72 KB with escapes and UTF-8, an array of 500
// tag strings and one of 3000 numbers.
workload doc100k() {
    workload w;
    w.name = "doc100k";
    w.schema = R"({"type":"object","properties":{"title":{"type":"string"},)"
               R"("body":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}},)"
               R"("values":{"type":"array","items":{"type":"number"}}},)"
               R"("required":["title","body","tags","values"]})";
    std::string body;
    for (int i = 0; body.size() < 72000; ++i)
        body += "Paragraph " + std::to_string(i) +
                R"(: the engine walks \"long\" strings byte by byte, caf\u00e9 \u00fcber )"
                "\xc3\xa9t\xc3\xa9 \\n";
    std::string tags, values;
    for (int i = 0; i < 500; ++i)
        tags += (i ? ", \"" : "\"") + ("tag-" + std::to_string(i * 7)) + "\"";
    for (int i = 0; i < 3000; ++i)
        values += (i ? ", " : "") + std::to_string(i * 37 % 1000) + (i % 3 ? ".25" : "") +
                  (i % 5 == 0 ? "e-3" : "");
    w.document = "{\"title\": \"A long document for the walk, with a title of some length\",\n"
                 " \"body\": \"" +
                 body + "\",\n \"tags\": [" + tags + "],\n \"values\": [" + values + "]}";
    const auto array0 = [](const std::string &item) {
        return R"(\[)" + WS + "(?:" + item + WS + "(?:," + WS + item + WS + R"()*)?\])";
    };
    w.regex = document(
        object({{"title", STR}, {"body", STR}, {"tags", array0(STR)}, {"values", array0(NUM)}}));
    w.peer_schema = w.schema;
    return w;
}

} // namespace

const std::vector<workload> &long_workloads() {
    static const std::vector<workload> all = {doc100k()};
    return all;
}

const std::vector<workload> &workloads() {
    static const std::vector<workload> all = {case1(), case3(), record()};
    return all;
}

const char *const case2_schema = R"({"type":"object","properties":{"fit":{"type":"string","enum":)"
                                 R"(["no_fit","partial_fit","strong_fit"]}},"required":["fit"]})";
const char *const case2_prefix = "{\"fit\":\"p";

} // namespace bench
