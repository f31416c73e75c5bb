// Keywords kept exactly in their decidable cases: oneOf whose alternatives
// are shown apart, uniqueItems over small finite domains, minProperties and maxProperties
// counted over the members, contains with minContains/maxContains counts,
// if / then / else on one member, on types or
// negated, not of string values and taken apart over types, required, properties and items. Each
// schema of the table translates; its rows are accepted or refused as they say; and documents drawn
// from its grammar (compact and pretty) are valid under python3-jsonschema, the oracle. Cases that
// cannot be kept exactly are refused, naming the keyword.
#include "engine/engine.h"
#include "jsonschema/jsonschema.h"
#include "testing/json_text.h"
#include "testing/schema_oracle.h"
#include "tools/sample.h"
#include "testing/translated.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct keyword_case {
    const char *schema;
    std::vector<std::pair<const char *, int>> docs; // compact text, 1 accepted / 0 refused
};

const keyword_case
    kCases[] =
        {
            // oneOf: objects told apart by required members the other never writes
            {R"({"type":"object","oneOf":[{"properties":{"a":{"type":"integer"}},"required":["a"]},{"properties":{"b":{"type":"string"}},"required":["b"]}]})",
             {{R"({"a":1})", 1}, {R"({"b":"x"})", 1}, {R"({"a":1,"b":"x"})", 0}, {"{}", 0}}},
            // by a discriminating const that only one alternative requires
            {R"({"type":"object","oneOf":[{"properties":{"kind":{"const":"x"},"v":{"type":"integer"}},"required":["kind"]},{"properties":{"kind":{"const":"y"}}}]})",
             {{R"({"kind":"x","v":2})", 1},
              {R"({"kind":"y"})", 1},
              {"{}", 1},
              {R"({"kind":"z"})", 0}}},
            // through references, with a shared base
            {R"({"$defs":{"cat":{"type":"object","properties":{"pet":{"const":"cat"},"lives":{"type":"integer"}},"required":["pet"]},"dog":{"type":"object","properties":{"pet":{"enum":["dog","puppy"]},"bark":{"type":"boolean"}},"required":["pet"]}},"oneOf":[{"$ref":"#/$defs/cat"},{"$ref":"#/$defs/dog"}]})",
             {{R"({"pet":"cat","lives":9})", 1},
              {R"({"pet":"puppy","bark":true})", 1},
              {R"({"pet":"cow"})", 0}}},
            // by members the other forbids (a not of one required member: it is absent)
            {R"({"type":"object","properties":{"is":{},"exchange":{},"queue":{}},"oneOf":[{"properties":{"is":{"const":"routingKey"}},"required":["exchange"],"not":{"required":["queue"]}},{"properties":{"is":{"const":"queue"}},"required":["queue"],"not":{"required":["exchange"]}}]})",
             {{R"({"exchange":1})", 1},
              {R"({"queue":1})", 1},
              {R"({"exchange":1,"queue":2})", 0},
              {"{}", 0},
              {R"({"is":"queue","exchange":1})", 0}}},
            {R"({"type":"object","properties":{"a":{},"b":{}},"not":{"required":["a"]}})",
             {{R"({"b":1})", 1}, {R"({"a":1})", 0}, {"{}", 1}}},
            // which no value but an object passes: required holds for every other
            {R"({"not":{"required":["a"]}})",
             {{"{}", 1}, {R"({"a":1})", 0}, {"1", 0}, {"null", 0}}},
            // not of string values: every other string, beside a pattern too and through a
            // reference
            {R"({"type":"string","not":{"enum":["null","int","in-t",""]}})",
             {{R"("null")", 0},
              {R"("nul")", 1},
              {R"("nulls")", 1},
              {R"("int")", 0},
              {R"("in")", 1},
              {R"("in-")", 1},
              {R"("in-t")", 0},
              {R"("")", 0},
              {"\"\xc3\xa9\"", 1},
              {"3", 0}}},
            {R"({"type":"object","properties":{"t":{"type":"string","pattern":"^[a-z]+$","not":{"$ref":"#/$defs/p"}}},"$defs":{"p":{"type":"string","enum":["null","int",7]}}})",
             {{R"({"t":"null"})", 0},
              {R"({"t":"nul"})", 1},
              {R"({"t":"intx"})", 1},
              {R"({"t":"Int"})", 0}}},
            {R"({"not":{"const":"a"}})", {{R"("a")", 0}, {R"("b")", 1}, {"1", 1}, {"null", 1}}},
            // strings by patterns no string matches together, with lengths
            {R"({"oneOf":[{"type":"string","pattern":"^[0-9]+$"},{"type":"string","pattern":"^[a-z]","maxLength":3}]})",
             {{R"("123")", 1}, {R"("ab1")", 1}, {R"("abcd")", 0}, {R"("1a")", 0}}},
            // arrays by the item both must have first
            {R"({"oneOf":[{"type":"array","prefixItems":[{"const":"add"},{"type":"integer"}],"minItems":2,"items":false},{"type":"array","prefixItems":[{"const":"del"}],"minItems":1,"maxItems":1}]})",
             {{R"(["add",3])", 1}, {R"(["del"])", 1}, {R"(["del",3])", 0}, {"[]", 0}}},
            // an alternative that is itself an anyOf, apart from the other in each of its
            // alternatives
            {R"({"oneOf":[{"anyOf":[{"type":"string"},{"type":"null"}]},{"type":"integer","minimum":0}]})",
             {{R"("s")", 1}, {"null", 1}, {"3", 1}, {"-3", 0}}},
            // alternatives not shown apart, each negated exactly in the other's branch
            {R"({"oneOf":[{"required":["a"]},{"required":["b"]}]})",
             {{R"({"a":1})", 1},
              {R"({"b":1})", 1},
              {R"({"a":1,"b":2})", 0},
              {"{}", 0},
              {R"("s")", 0}}},
            {R"({"oneOf":[{"type":["string","null"]},{"type":["null","number"]},{"type":"boolean"}]})",
             {{"1", 1}, {R"("s")", 1}, {"null", 0}, {"true", 1}, {"1.5", 1}}},
            // closed objects apart but for the empty object, which both admit and so oneOf refuses
            {R"({"oneOf":[{"type":"object","additionalProperties":false,"properties":{"type":{"enum":["bank"]},"priority":{"type":"string"}}},{"type":"object","additionalProperties":false,"properties":{"type":{"enum":["internal"]},"ref":{"type":"string"}}}]})",
             {{"{}", 0},
              {R"({"type":"bank"})", 1},
              {R"({"priority":"x"})", 1},
              {R"({"type":"internal","ref":"y"})", 1},
              {R"({"type":"bank","ref":"y"})", 0}}},
            // a string type beside string values: each branch leaves the other's values out
            {R"({"oneOf":[{"type":"number"},{"type":"string"},{"enum":["-INF","INF","NaN"]}]})",
             {{"1.5", 1}, {R"("x")", 1}, {R"("INF")", 0}, {R"("NaN")", 0}, {"null", 0}}},
            // ... and the same through a $ref to the values
            {R"({"$defs":{"R":{"enum":["-INF","INF","NaN"]}},"oneOf":[{"type":"number"},{"type":"string"},{"$ref":"#/$defs/R"}]})",
             {{R"("INF")", 0}, {R"("x")", 1}, {"2", 1}, {"null", 0}}},
            // open objects that overlap: each branch is its alternative without the other
            {R"({"oneOf":[{"type":"object","properties":{"a":{"type":"string"}}},{"type":"object","properties":{"b":{"type":"string"}}}]})",
             {{"{}", 0},
              {R"({"a":"x"})", 0},
              {R"({"a":1})", 1},
              {R"({"b":2})", 1},
              {R"({"a":"x","b":2})", 1},
              {R"({"a":1,"b":2})", 0},
              {R"({"a":"x","b":"y"})", 0}}},
            // a type whole under two alternatives (objects' keywords say nothing of
            // strings) matches both: no value of it is kept
            {R"({"oneOf":[{"required":["type"],"properties":{"type":{"const":"basic"}},"additionalProperties":false},{"required":["type","key"],"properties":{"type":{"const":"apiKey"},"key":{"type":"string"}},"additionalProperties":false}]})",
             {{R"({"type":"basic"})", 1},
              {R"({"type":"apiKey","key":"k"})", 1},
              {R"({"type":"apiKey"})", 0},
              {R"("s")", 0},
              {"1", 0},
              {"null", 0},
              {"[]", 0}}},
            {R"({"oneOf":[{"required":["a"]},{"required":["b"]},{"type":"string"}]})",
             {{R"({"a":1})", 1},
              {R"({"b":1})", 1},
              {R"({"a":1,"b":2})", 0},
              {R"("x")", 0},
              {"1", 0}}},
            // three alternatives over strings: a third's string matches the first two
            // as they are, not as their branches became
            {R"({"oneOf":[{"type":["string","integer"]},{"type":"string"},{"type":["string","null"]}]})",
             {{R"("x")", 0}, {"1", 1}, {"null", 1}, {"true", 0}}},
            // open objects whose members have formats that constrain nothing a value shows
            {R"({"oneOf":[{"type":"object","properties":{"n":{"type":"number","format":"double"}}},{"type":"object","properties":{"s":{"type":"string"}}}]})",
             {{"{}", 0},
              {R"({"n":1})", 0},
              {R"({"n":"x"})", 1},
              {R"({"s":1})", 1},
              {R"({"n":"x","s":1})", 0}}},
            // arrays of different items: each branch holds an item the other's items refuse
            {R"({"oneOf":[{"type":"array","items":{"type":"string"}},{"type":"array","items":{"type":"boolean"}}]})",
             {{"[]", 0}, {R"(["a"])", 1}, {"[true]", 1}, {R"(["a",true])", 0}, {"[1]", 0}}},
            {R"({"type":"array","not":{"items":{"enum":["a","b"]}}})",
             {{"[]", 0}, {R"(["a"])", 0}, {R"(["a","c"])", 1}, {"[1]", 1}}},
            // not of values of strings, booleans and null: the other types, strings and boolean
            {R"({"not":{"enum":["a",false,null]}})",
             {{R"("a")", 0},
              {R"("b")", 1},
              {"false", 0},
              {"true", 1},
              {"null", 0},
              {"1", 1},
              {"[]", 1}}},
            // not of an anyOf: no alternative holds
            {R"({"type":"object","properties":{"a":{},"b":{}},"not":{"anyOf":[{"required":["a"]},{"required":["b"]}]}})",
             {{"{}", 1}, {R"({"a":1})", 0}, {R"({"b":1})", 0}}},
            // a condition negating a union that holds nots: two flags not both true
            {R"({"type":"object","required":["name"],"additionalProperties":false,"properties":{"name":{"type":"string"},"optional":{"type":"boolean"},"development":{"type":"boolean"}},"if":{"not":{"anyOf":[{"type":"object","properties":{"optional":{"enum":[false,null]}}},{"type":"object","properties":{"development":{"enum":[false,null]}}},{"not":{"type":"object","properties":{"optional":{"type":"boolean"}}}},{"not":{"type":"object","properties":{"development":{"type":"boolean"}}}}]}},"then":{"type":"object","additionalProperties":false,"properties":{"name":{"type":"string"}}}})",
             {{R"({"name":"x"})", 1},
              {R"({"name":"x","optional":true})", 1},
              {R"({"name":"x","optional":true,"development":true})", 0},
              {R"({"name":"x","optional":false,"development":true})", 1}}},
            // a discriminating not: the default alternative is every scheme but the other's
            {R"({"oneOf":[{"type":"object","required":["scheme"],"properties":{"scheme":{"type":"string"}},"not":{"properties":{"scheme":{"const":"bearer"}}}},{"type":"object","required":["scheme"],"properties":{"scheme":{"const":"bearer"},"fmt":{"type":"string"}}}]})",
             {{R"({"scheme":"basic"})", 1},
              {R"({"scheme":"bearer"})", 1},
              {R"({"scheme":"bearer","fmt":"j"})", 1},
              {"{}", 0},
              {R"("bearer")", 0}}},
            // not taken apart: of a member's values, of several required members, and
            // of a member's member
            {R"({"type":"object","required":["scheme"],"properties":{"scheme":{"type":"string"},"d":{"type":"integer"}},"not":{"type":"object","properties":{"scheme":{"enum":["bearer"]}}}})",
             {{R"({"scheme":"bearer"})", 0},
              {R"({"scheme":"basic"})", 1},
              {R"({"scheme":"basic","d":1})", 1},
              {R"({"d":1,"scheme":"bearer"})", 0},
              {R"({"scheme":"bearerx"})", 1}}},
            {R"({"properties":{"a":{},"b":{}},"not":{"type":"object","required":["a","b"]}})",
             {{R"({"a":1,"b":2})", 0}, {R"({"a":1})", 1}, {"{}", 1}, {R"("s")", 1}, {"3", 1}}},
            {R"({"type":"object","properties":{"p":{"type":"object","properties":{"q":{"type":"string"}}}},"not":{"properties":{"p":{"properties":{"q":{"const":"x"}}}}}})",
             {{R"({"p":{"q":"x"}})", 0}, {R"({"p":{"q":"y"}})", 1}, {R"({"p":{}})", 0}, {"{}", 0}}},
            // uniqueItems over an enum, numbers equal by value being one value
            {R"({"type":"array","uniqueItems":true,"items":{"enum":["a","b",1,1.0]}})",
             {{R"(["b",1,"a"])", 1}, {R"(["a","a"])", 0}, {R"([1,"a",1])", 0}, {"[]", 1}}},
            // over booleans, with counts
            {R"({"type":"array","uniqueItems":true,"items":{"type":"boolean"},"minItems":2})",
             {{"[true,false]", 1}, {"[false,true]", 1}, {"[true,true]", 0}, {"[true]", 0}}},
            // over enum members the item schema keeps, at most maxItems
            {R"({"type":"array","uniqueItems":true,"items":{"type":"string","enum":["x","y","z",7]},"maxItems":2})",
             {{R"(["z","x"])", 1}, {R"(["x","y","z"])", 0}, {"[7]", 0}}},
            // maxProperties over undeclared members, beside required ones
            {R"({"type":"object","additionalProperties":{"type":"integer"},"maxProperties":2})",
             {{R"({"a":1,"b":2})", 1}, {R"({"a":1,"b":2,"c":3})", 0}, {"{}", 1}}},
            {R"({"type":"object","properties":{"id":{"type":"integer"}},"required":["id"],"additionalProperties":{"type":"boolean"},"maxProperties":2})",
             {{R"({"id":1,"x":true})", 1},
              {R"({"id":1,"x":true,"y":false})", 0},
              {R"({"id":1})", 1}}},
            // maxProperties 1: the empty object or any one member, declared or not
            {R"({"type":"object","properties":{"a":{"type":"integer"},"b":{}},"maxProperties":1})",
             {{"{}", 1},
              {R"({"a":1})", 1},
              {R"({"b":"x"})", 1},
              {R"({"a":1,"b":2})", 0},
              {R"({"a":"s"})", 0}}},
            {R"({"type":"object","properties":{"a":{}},"additionalProperties":{"type":"string"},"maxProperties":1,"minProperties":1})",
             {{"{}", 0},
              {R"({"a":1})", 1},
              {R"({"z":"s"})", 1},
              {R"({"z":1})", 0},
              {R"({"a":1,"z":"s"})", 0}}},
            {R"({"type":"object","properties":{"a":{},"b":{}},"required":["b"],"maxProperties":1})",
             {{R"({"b":1})", 1}, {R"({"a":1,"b":1})", 0}, {R"({"a":1})", 0}}},
            // if / then / else on a discriminating member's value, and on its presence
            {R"({"type":"object","properties":{"kind":{"enum":["a","b"]},"x":{},"y":{}},"required":["kind"],"if":{"properties":{"kind":{"const":"a"}}},"then":{"required":["x"]},"else":{"required":["y"]}})",
             {{R"({"kind":"a","x":1})", 1},
              {R"({"kind":"a","y":1})", 0},
              {R"({"kind":"b","y":1})", 1},
              {R"({"kind":"b","x":1})", 0}}},
            {R"({"if":{"required":["a"]},"then":{"properties":{"b":{"type":"integer"}},"required":["b"]},"properties":{"a":{"type":"null"},"b":{}}})",
             {{R"({"a":null,"b":2})", 1}, {R"({"a":null})", 0}, {R"({"b":"s"})", 1}, {"7", 1}}},
            {R"({"if":{"type":"object","required":["a"]},"then":false,"else":{"type":"string"}})",
             {{R"({})", 0}, {R"("s")", 1}, {R"({"a":1})", 0}, {"1", 0}}},
            // oneOf apart by a member's schema from additionalProperties, where neither declares it
            {R"({"type":"object","oneOf":[{"required":["kind"],"additionalProperties":{"const":"a"}},{"required":["kind"],"additionalProperties":{"const":"b"}}]})",
             {{R"({"kind":"a"})", 1},
              {R"({"kind":"b","x":"b"})", 1},
              {R"({"kind":"a","x":"b"})", 0},
              {"{}", 0}}},
            // a condition on a member whose values additionalProperties enumerates
            {R"({"type":"object","additionalProperties":{"enum":["a","b"]},"required":["kind"],"if":{"properties":{"kind":{"const":"a"}}},"then":{"required":["x"]},"else":{"required":["y"]}})",
             {{R"({"kind":"a","x":"b"})", 1},
              {R"({"kind":"a"})", 0},
              {R"({"kind":"b","y":"a"})", 1},
              {R"({"kind":"b","x":"a"})", 0},
              {R"({"kind":"c","y":"a"})", 0}}},
            // on string values of a member the schema does not enumerate: those and the others
            {R"({"type":"object","properties":{"v":{"type":"string"},"w":{}},"required":["v"],"if":{"properties":{"v":{"enum":["3.0","3.1"]}}},"then":{"required":["w"]}})",
             {{R"({"v":"3.0","w":1})", 1},
              {R"({"v":"3.0"})", 0},
              {R"({"v":"2.0"})", 1},
              {R"({"v":"3.1"})", 0}}},
            {R"({"type":"object","properties":{"t":{"type":"string"}},"if":{"properties":{"t":{"const":"x"}}},"then":{"required":["t"]}})",
             {{R"({"t":"x"})", 1}, {"{}", 0}, {R"({"t":"y"})", 1}}},
            // on a boolean member: its values are true and false
            {R"({"type":"object","properties":{"on":{"type":"boolean"},"n":{"type":"integer"}},"required":["on"],"if":{"properties":{"on":{"const":true}}},"then":{"required":["n"]}})",
             {{R"({"on":true,"n":1})", 1}, {R"({"on":true})", 0}, {R"({"on":false})", 1}}},
            // a negated condition swaps then and else
            {R"({"properties":{"v":{},"w":{}},"if":{"not":{"required":["v"]}},"then":{"required":["w"]},"else":{"type":"object"}})",
             {{"{}", 0}, {R"({"w":1})", 1}, {R"({"v":1})", 1}, {R"("s")", 0}}},
            // conditions on types alone, and decided ones
            {R"({"if":{"type":"string"},"then":{"minLength":2},"else":{"type":"integer"}})",
             {{R"("ab")", 1}, {R"("a")", 0}, {"3", 1}, {"1.5", 0}, {"null", 0}}},
            {R"({"if":{"not":{"type":"object"}},"then":{"type":"string"},"else":{"required":["a"]}})",
             {{R"("s")", 1}, {"1", 0}, {R"({"a":1})", 1}, {"{}", 0}}},
            {R"({"if":true,"then":{"type":"string"},"else":{"type":"integer"}})",
             {{R"("s")", 1}, {"1", 0}}},
            // objects as items
            {R"({"type":"array","uniqueItems":true,"items":{"enum":[{"k":1},{"k":2},[1,2]]}})",
             {{R"([{"k":2},[1,2],{"k":1}])", 1}, {R"([{"k":2},{"k":2}])", 0}}},
            // contains counted: each side of minContains and maxContains, the matches
            // anywhere among other items (numbers beside a number's const among them)
            {R"({"type":"array","contains":{"const":1},"minContains":2})",
             {{"[1,1]", 1},
              {"[1]", 0},
              {"[]", 0},
              {"[2,1,3]", 0},
              {"[1,2,1]", 1},
              {R"([1.5,"1",1,0,1,1])", 1},
              {"[1,1,1,1]", 1}}},
            {R"({"type":"array","contains":{"const":1},"maxContains":2})",
             {{"[1]", 1},
              {"[1,1]", 1},
              {"[1,1,1]", 0},
              {"[]", 0},
              {"[2]", 0},
              {R"([2,1,"a",1])", 1},
              {"[1,2,1,-1,1]", 0}}},
            {R"({"type":"array","contains":{"type":"string"},"minContains":0,"maxContains":1})",
             {{"[]", 1}, {"[1]", 1}, {R"(["a"])", 1}, {R"(["a","b"])", 0}, {R"([1,"a",null])", 1}}},
            {R"({"type":"array","items":{"type":"integer"},"contains":{"const":3},"minContains":2,"maxContains":3,"minItems":2})",
             {{"[3,3]", 1},
              {"[3,1,3]", 1},
              {"[3,3,-3,3]", 1},
              {"[3,3,3,3]", 0},
              {"[3]", 0},
              {R"([3,"a",3])", 0},
              {"[1,3,4,3,0.5]", 0}}},
            {R"({"type":"array","contains":{"const":1},"minContains":0,"maxContains":0})",
             {{"[]", 1}, {"[2,0]", 1}, {"[1]", 0}, {"[2,1]", 0}}},
            {R"({"type":"array","contains":{"const":1},"minContains":0})",
             {{"[]", 1}, {"[1,1]", 1}, {"[2]", 1}}},
            {R"({"type":"array","contains":{"enum":["a","b"]},"minContains":3})",
             {{R"(["a","b","a"])", 1}, {R"(["a","x","b"])", 0}, {R"(["b","b",1,"b"])", 1}}},
            // members counted: optional declared ones under both bounds, beside undeclared ones
            // (which count towards minProperties as one at most: two may share a key)
            {R"({"type":"object","properties":{"a":{},"b":{},"c":{}},"additionalProperties":false,"minProperties":2})",
             {{R"({"a":1,"b":2})", 1},
              {R"({"b":1,"c":2})", 1},
              {R"({"a":1,"b":2,"c":3})", 1},
              {R"({"c":1})", 0},
              {"{}", 0},
              {R"({"a":1,"x":2})", 0}}},
            {R"({"type":"object","properties":{"id":{}},"additionalProperties":true,"maxProperties":2})",
             {{"{}", 1},
              {R"({"id":1,"x":2})", 1},
              {R"({"x":1,"y":2})", 1},
              {R"({"id":1,"x":2,"y":3})", 0},
              {R"({"x":1,"y":2,"z":3})", 0}}},
            {R"({"type":"object","properties":{"a":{},"b":{}},"required":["a"],"additionalProperties":{"type":"integer"},"minProperties":2,"maxProperties":3})",
             {{R"({"a":1})", 0},
              {R"({"a":1,"b":2})", 1},
              {R"({"a":"s","x":2})", 1},
              {R"({"a":1,"x":"s"})", 0},
              {R"({"a":1,"b":2,"x":3})", 1},
              {R"({"a":1,"x":2,"y":3})", 1},
              {R"({"a":1,"b":2,"x":3,"y":4})", 0}}},
            {R"({"type":"object","properties":{"a":{"type":"integer"},"b":{},"c":{},"d":{}},"required":["d"],"minProperties":3,"maxProperties":3})",
             {{R"({"a":1,"b":2,"d":3})", 1},
              {R"({"b":1,"c":2,"d":3})", 1},
              {R"({"a":1,"d":3})", 0},
              {R"({"a":1,"b":2,"c":3,"d":4})", 0},
              {R"({"a":1,"b":2,"c":3})", 0}}},
};

TEST(SchemaExtKeywords, KeptExactlyAsTheRowsSay) {
    for (const keyword_case &kc : kCases) {
        grammar g(kc.schema, SX_WS_NONE);
        ASSERT_NE(g.m, nullptr) << kc.schema << ": " << g.error;
        for (const auto &[doc, want] : kc.docs)
            EXPECT_EQ(g.accepts(doc), want) << kc.schema << " on " << doc;
    }
}

TEST(SchemaExtKeywords, DocumentsDrawnFromEachGrammarAreValid) {
    if (!schema_oracle::present()) GTEST_SKIP() << schema_oracle::SKIP_HINT;
    const std::string cases = schema_oracle::cases_file("keywords");
    std::ofstream out(cases);
    std::mt19937_64 rng(99);
    int docs = 0;
    for (const keyword_case &kc : kCases)
        for (const sx_whitespace ws : {SX_WS_BOUNDED, SX_WS_PRETTY}) {
            grammar g(kc.schema, ws);
            ASSERT_NE(g.m, nullptr) << kc.schema << ": " << g.error;
            sampler s(g.p);
            ASSERT_TRUE(s.ok());
            std::string doc;
            for (int i = 0; i < 100; i++) {
                if (!s.draw(rng, doc, 60)) continue;
                out << R"({"draft":2020,"schema":)" << kc.schema << R"(,"doc":)" << json_quoted(doc)
                    << "}\n";
                docs++;
            }
        }
    out.close();
    EXPECT_GT(docs, 1000);
    EXPECT_EQ(schema_oracle::run(GRAMMASK_ORACLE, cases), "");
}

// The rows' verdicts are python3-jsonschema's: what the table says of a document is what the
// validator says of it.
TEST(SchemaExtKeywords, RowsAgreeWithTheOracle) {
    if (!schema_oracle::present()) GTEST_SKIP() << schema_oracle::SKIP_HINT;
    for (const int want : {1, 0}) {
        const std::string cases = schema_oracle::cases_file(want ? "rows-valid" : "rows-invalid");
        std::ofstream out(cases);
        int n = 0;
        for (const keyword_case &kc : kCases)
            for (const auto &[doc, verdict] : kc.docs)
                if (verdict == want) {
                    out << R"({"draft":2020,"schema":)" << kc.schema << R"(,"doc":)"
                        << json_quoted(doc) << "}\n";
                    n++;
                }
        out.close();
        const std::string report = schema_oracle::run(GRAMMASK_ORACLE, cases);
        if (want)
            EXPECT_EQ(report, "");
        else // one line per document the validator rejects
            EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), n) << report;
    }
}

struct refusal_case {
    const char *schema;
    const char *message;
};

const refusal_case kRefusals[] = {
    // a document could match both: not written as a union
    {R"({"oneOf":[{"type":"string","pattern":"a"},{"type":"string","pattern":"b"}]})",
     "unsupported schema: oneOf ([...]) at #; option approximate reads it as anyOf"},
    {R"({"type":"object","oneOf":[{"properties":{"a":{}},"required":["a"],"additionalProperties":true},{"properties":{"b":{}},"required":["b"]}]})",
     "unsupported schema: oneOf ([...]) at #; option approximate reads it as anyOf"},
    // open objects overlap beyond the empty one, and a member's minLength has no exact negation
    {R"({"oneOf":[{"type":"object","properties":{"a":{"type":"string","minLength":2}}},{"type":"object","properties":{"b":{"type":"string"}}}]})",
     "unsupported schema: oneOf ([...]) at #; option approximate reads it as anyOf"},
    // a condition on a member whose values the schema does not enumerate
    {R"({"type":"object","properties":{"t":{"type":"integer"}},"if":{"properties":{"t":{"minimum":3}}},"then":{"required":["t"]}})",
     "unsupported schema: if ({...}) at #; option approximate drops it"},
    // a not of values that are not all strings
    {R"({"not":{"enum":["a",1]}})",
     "unsupported schema: not ({...}) at #; option approximate drops it"},
    // a minProperties only undeclared members can meet
    {R"({"type":"object","properties":{"id":{}},"additionalProperties":true,"minProperties":2})",
     "unsupported schema: minProperties (2) at #; met only by several undeclared members, whose "
     "keys may repeat; option approximate drops it"},

    // distinctness of unbounded values
    {R"({"type":"array","uniqueItems":true,"items":{"type":"string"}})",
     "unsupported schema: uniqueItems (true) at #; option approximate drops it"},
    {R"({"type":"array","uniqueItems":true,"items":{"enum":[1,2,3,4,5,6,7,8,9,10,11,12,13,14]}})",
     "unsupported schema: uniqueItems (true) at #; more than 4096 sets of distinct items"},
    // a count past the states counted contains writes, and items failing contains with no
    // exact grammar
    {R"({"type":"array","contains":{"const":1},"minContains":300})",
     "unsupported schema: minContains (300) at #; a count past 255 (kMaxContainsStates); option "
     "approximate drops it"},
    {R"({"type":"array","contains":{"const":1},"minContains":0,"maxContains":256})",
     "unsupported schema: maxContains (256) at #; a count past 255 (kMaxContainsStates); option "
     "approximate drops it"},
    {R"({"type":"array","contains":{"minimum":3},"minContains":2})",
     "unsupported schema: contains ({...}) at #; counted, and the items that fail it are not "
     "written exactly; option approximate drops it"},
};

TEST(SchemaExtKeywords, UndecidedCasesAreRefusedNamingTheKeyword) {
    for (const refusal_case &rc : kRefusals) {
        gm_error err;
        char *t = sx_schema_to_gbnf(rc.schema, std::strlen(rc.schema), nullptr, &err);
        EXPECT_EQ(t, nullptr) << rc.schema;
        std::free(t);
        EXPECT_EQ(err.code, GM_E_UNSUPPORTED) << rc.schema;
        EXPECT_STREQ(err.message, rc.message) << rc.schema;
    }
    // members counted past the states the translator writes: 64 optional ones, 63 of them asked
    std::string wide = R"({"type":"object","additionalProperties":false,"properties":{)";
    for (int i = 0; i < 64; i++) wide += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":{}";
    wide += R"(},"minProperties":63})";
    gm_error err;
    char *t = sx_schema_to_gbnf(wide.data(), wide.size(), nullptr, &err);
    EXPECT_EQ(t, nullptr);
    std::free(t);
    EXPECT_STREQ(err.message, "unsupported schema: minProperties (63) at #; counted over more "
                              "than 4096 states (kMaxPropertyStates); option approximate drops it");
}

} // namespace
