// The token-mask workloads, written out in full so every figure can be traced to its input.
#include "testing/token_workloads.h"
#include "tokens/tokens_internal.h"

namespace token_workloads {

namespace {

// Builds four pairs of schema and document once, and spells a text as token ids for a given
// vocabulary. Four builders return a workload by value, all() keeps the results in one shared
// vector, and tokenize() walks a text from left to right by longest match. Nothing here checks a
// document against its schema, so the two texts in a builder have to be changed together.
workload tool_call() {
    workload w;
    w.name = "tool_call";
    w.schema = R"({"type":"object","properties":{)"
               R"("name":{"const":"send_message"},)"
               R"("arguments":{"type":"object","properties":{)"
               R"("recipient":{"type":"string"},"subject":{"type":"string"},)"
               R"("body":{"type":"string"},"urgent":{"type":"boolean"}},)"
               R"("required":["recipient","subject","body","urgent"]}},)"
               R"("required":["name","arguments"]})";
    // The body: 300 characters of free text, with quotes, a newline escape and accents.
    std::string body =
        "Hi Marta, thanks for sending the draft over on Friday. I read it twice and the "
        "structure works; the second section (\\\"what we measured\\\") could lose a paragraph. "
        "Caf\xc3\xa9 on Tuesday at 10:30 suits me.\\nTwo questions: who owns the budget line, and "
        "can we publish the figures before the review? Best, Jo\xc3\xa3o";
    // The body goes in between two raw strings without further escaping, so it must already be
    // valid inside a JSON string. Its \\\" in the source becomes \" in the document and its \\n
    // becomes a backslash and an n, while the accents are raw UTF-8 bytes.
    w.document = R"({"name": "send_message", "arguments": {"recipient": "marta@example.org", )"
                 R"("subject": "Draft, round two", "body": ")" +
                 body + R"(", "urgent": false}})";
    return w;
}

workload array50() {
    workload w;
    w.name = "array50";
    w.schema = R"({"type":"object","properties":{"points":{"type":"array","items":{)"
               R"("type":"object","properties":{"id":{"type":"integer"},"label":{"type":"string"},)"
               R"("x":{"type":"number"},"on":{"type":"boolean"}},)"
               R"("required":["id","label","x","on"]}}},"required":["points"]})";
    std::string doc = "{\"points\": [";
    for (int i = 0; i < 50; i++) {
        // The separator goes in front of every object but the first, which leaves no trailing
        // comma for the closing bracket.
        if (i) doc += ", ";
        // The values come from i alone, so the text is the same on every run. For i = 10 the
        // object has id 71, label "p10", x 1.70 and on true. The fraction is not padded: i = 19
        // gives 703 % 100 = 3 and so x is 1.3.
        doc += "{\"id\": " + std::to_string(i * 7 + 1) + ", \"label\": \"p" + std::to_string(i) +
               "\", \"x\": " + std::to_string(i % 9) + "." + std::to_string((i * 37) % 100) +
               ", \"on\": " + (i % 3 ? "true" : "false") + "}";
    }
    doc += "]}";
    w.document = doc;
    return w;
}

workload enums() {
    workload w;
    w.name = "enums";
    w.schema = R"({"type":"object","properties":{)"
               R"("country":{"enum":["AR","AT","AU","BE","BR","CA","CH","CL","CN","CZ","DE","DK",)"
               R"("ES","FI","FR","GB","GR","IE","IN","IT","JP","KR","MX","NL","NO","NZ","PL","PT",)"
               R"("SE","US"]},)"
               R"("currency":{"enum":["EUR","USD","GBP","JPY","CHF","SEK","NOK","DKK","PLN"]},)"
               R"("tier":{"enum":["free","starter","professional","enterprise"]},)"
               R"("status":{"enum":["active","suspended","closed","pending_review"]},)"
               R"("channel":{"enum":["web","ios","android","partner","sales"]},)"
               R"("priority":{"enum":[1,2,3,5,8]},)"
               R"("region":{"enum":["emea","amer","apac"]},)"
               R"("flag":{"enum":[true,false,null]}},)"
               R"("required":["country","currency","tier","status","channel","priority",)"
               R"("region","flag"]})";
    // The values differ in how soon they are settled: EUR is fixed by its first letter, but after
    // the P of PT the country PL is still open. Priority and flag stand without quotes because
    // their enums hold numbers, booleans and null.
    w.document = R"({"country": "PT", "currency": "EUR", "tier": "professional", )"
                 R"("status": "pending_review", "channel": "android", "priority": 5, )"
                 R"("region": "emea", "flag": null})";
    return w;
}

workload record() {
    workload w;
    w.name = "record";
    w.schema = R"({"type":"object","properties":{)"
               R"("id":{"type":"integer"},"name":{"type":"string"},"title":{"type":"string"},)"
               R"("score":{"type":"number"},"active":{"type":"boolean"},"parent":{"type":"null"},)"
               R"("kind":{"const":"record"},"status":{"enum":["draft","published","archived"]},)"
               R"("owner":{"type":"object","properties":{"login":{"type":"string"},)"
               R"("uid":{"type":"integer"},"admin":{"type":"boolean"}},)"
               R"("required":["login","uid","admin"]},)"
               R"("items":{"type":"array","minItems":1,"items":{"type":"object","properties":{)"
               R"("sku":{"type":"string"},"qty":{"type":"integer"},"price":{"type":"number"}},)"
               R"("required":["sku","qty","price"]}}},)"
               R"("required":["id","name","title","score","active","parent","kind","status",)"
               R"("owner","items"]})";
    w.document = "{\n  \"id\": 48213,\n  \"name\": \"Ada \\\"Countess\\\" Lovelace \\u00e9\\n\",\n"
                 "  \"title\": \"Sketch of the Analytical Engine, with notes\",\n"
                 "  \"score\": -0.125E-2,\n  \"active\": true,\n  \"parent\": null,\n"
                 "  \"kind\": \"record\",\n  \"status\": \"published\",\n"
                 "  \"owner\": {\"login\": \"ada\", \"uid\": 1815, \"admin\": false},\n"
                 "  \"items\": [\n";
    // A row starts inside the sku string and ends after the price, without the brace. The loop
    // below adds both ends, so the first one becomes {"sku": "AE-001-G", "qty": 3, "price":
    // 19.99}.
    const char *const rows[] = {
        "AE-001-G\", \"qty\": 3, \"price\": 19.99",  "AE-002-B\", \"qty\": 1, \"price\": 4.5",
        "AE-003-R\", \"qty\": 12, \"price\": 0.75",  "BX-104-G\", \"qty\": 7, \"price\": 120",
        "BX-105-B\", \"qty\": 2, \"price\": 1.25e2", "CT-220-R\", \"qty\": 40, \"price\": 0.05",
        "CT-221-G\", \"qty\": 5, \"price\": 33.3",   "DL-310-R\", \"qty\": 9, \"price\": 8.99",
        "DL-311-G\", \"qty\": 1, \"price\": 1999.0", "EV-400-R\", \"qty\": 16, \"price\": 2.5E-1",
        "EV-401-G\", \"qty\": 3, \"price\": 64",     "FZ-512-B\", \"qty\": 8, \"price\": 15.75",
        "GH-600-R\", \"qty\": 2, \"price\": 7.0",    "GH-601-G\", \"qty\": 11, \"price\": 0.5",
        "HJ-702-B\", \"qty\": 6, \"price\": 42",
    };
    bool first = true;
    for (const char *r : rows) {
        if (!first) w.document += ",\n";
        first = false;
        w.document += std::string("    {\"sku\": \"") + r + "}";
    }
    // A newline follows the last brace, so a grammar for this document must admit whitespace after
    // the value too.
    w.document += "\n  ]\n}\n";
    return w;
}

} // namespace

const std::vector<workload> &all() {
    // Built on the first call and kept until the program ends, so references into the vector stay
    // good between calls.
    static const std::vector<workload> w = {tool_call(), array50(), enums(), record()};
    return w;
}

std::vector<uint32_t> tokenize(const gm_vocab *v, const std::string &text) {
    std::vector<uint32_t> out;
    size_t at = 0;
    while (at < text.size()) {
        // The match is greedy and never goes back. With the tokens a, abc and bcd, the text abcd
        // takes abc and then fails on d, although a and bcd would spell it. len is declared first
        // so that its address can be passed while best is initialised.
        uint32_t len, best = gm_tok::longest_token(v, text.data() + at, text.size() - at, &len);
        // The ids found so far are dropped, so a caller never gets a partial spelling. An empty
        // text also gives an empty result, and the two cases look alike.
        if (best == gm_tok::NO_TOKEN) return {};
        out.push_back(best);
        at += len;
    }
    return out;
}

} // namespace token_workloads
