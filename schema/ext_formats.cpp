// Formats: exact grammars for the string forms of date, time, date-time,
// duration (RFC 3339 and its appendix), uuid, ipv4, ipv6 (RFC 4291 text
// forms), hostname (RFC 1123), email (dot-atom mailboxes at a hostname) and
// uri (RFC 3986). Where a standard admits forms that validators disagree on,
// the narrower one is kept: no leap second, no
// year 0000, no octet with a leading zero, a hostname of at most four labels
// of at most 62 characters (so never past 253) and no A-labels, no quoted
// local parts. And
// OpenAPI's byte: base64 (RFC 4648) with its padding.
// Each format's rules are written once, on first use.
#include "schema/ext_internal.h"

namespace sx {
namespace {

struct format_def {
    const char *name;
    const char *rule;         // the rule a string of the format is
    const char *const *lines; // its rules, each "name ::= body"
};

// Digits and two-digit fields.
const char *const kDate[] = {
    "f-date ::= f-year \"-\" ( ( \"0\" [13578] | \"1\" [02] ) \"-\" f-d31 | ( \"0\" [469] | "
    "\"11\" ) \"-\" f-d30 | \"02-\" f-d28 ) | f-leap \"-02-29\"",
    "f-year ::= [0-9] [0-9] [0-9] [1-9] | [0-9] [0-9] [1-9] \"0\" | [0-9] [1-9] \"00\" | [1-9] "
    "\"000\"",
    "f-leap ::= [0-9] [0-9] ( \"0\" [48] | [2468] [048] | [13579] [26] ) | ( \"0\" [48] | [2468] "
    "[048] | [13579] [26] ) \"00\"",
    "f-d31 ::= \"0\" [1-9] | [12] [0-9] | \"3\" [01]",
    "f-d30 ::= \"0\" [1-9] | [12] [0-9] | \"30\"",
    "f-d28 ::= \"0\" [1-9] | \"1\" [0-9] | \"2\" [0-8]",
    nullptr};
const char *const kTime[] = {
    "f-time ::= f-hh \":\" f-mm \":\" f-mm ( \".\" [0-9]+ )? ( [Zz] | [+\\-] f-hh \":\" f-mm )",
    "f-hh ::= [01] [0-9] | \"2\" [0-3]", "f-mm ::= [0-5] [0-9]", nullptr};
const char *const kDateTime[] = {"f-date-time ::= f-date [Tt] f-time", nullptr};
const char *const kDuration[] = {
    "f-duration ::= \"P\" ( f-dur-date | f-dur-time | [0-9]+ \"W\" )",
    "f-dur-date ::= ( [0-9]+ \"Y\" ( [0-9]+ \"M\" ( [0-9]+ \"D\" )? )? | [0-9]+ \"M\" ( [0-9]+ "
    "\"D\" )? | [0-9]+ \"D\" ) f-dur-time?",
    "f-dur-time ::= \"T\" ( [0-9]+ \"H\" ( [0-9]+ \"M\" ( [0-9]+ \"S\" )? )? | [0-9]+ \"M\" ( "
    "[0-9]+ \"S\" )? | [0-9]+ \"S\" )",
    nullptr};
const char *const kUuid[] = {
    "f-uuid ::= f-hex4 f-hex4 \"-\" f-hex4 \"-\" f-hex4 \"-\" f-hex4 \"-\" f-hex4 f-hex4 f-hex4",
    "f-hex4 ::= [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F]", nullptr};
const char *const kIpv4[] = {
    "f-ipv4 ::= f-octet \".\" f-octet \".\" f-octet \".\" f-octet",
    "f-octet ::= \"25\" [0-5] | \"2\" [0-4] [0-9] | \"1\" [0-9] [0-9] | [1-9] [0-9] | [0-9]",
    nullptr};
const char *const kIpv6[] = {
    "f-ipv6 ::= f-h16c f-h16c f-h16c f-h16c f-h16c f-h16c f-ls32 | \"::\" f-h16c f-h16c f-h16c "
    "f-h16c f-h16c f-ls32 | f-h16? \"::\" f-h16c f-h16c f-h16c f-h16c f-ls32 | ( f-h16c? f-h16 )? "
    "\"::\" f-h16c f-h16c f-h16c f-ls32 | ( ( f-h16c f-h16c? )? f-h16 )? \"::\" f-h16c f-h16c "
    "f-ls32 | ( ( f-h16c ( f-h16c f-h16c? )? )? f-h16 )? \"::\" f-h16c f-ls32 | ( ( f-h16c ( "
    "f-h16c ( f-h16c f-h16c? )? )? )? f-h16 )? \"::\" f-ls32 | ( ( f-h16c ( f-h16c ( f-h16c ( "
    "f-h16c f-h16c? )? )? )? )? f-h16 )? \"::\" f-h16 | ( ( f-h16c ( f-h16c ( f-h16c ( f-h16c ( "
    "f-h16c f-h16c? )? )? )? )? )? f-h16 )? \"::\"",
    "f-h16 ::= f-hexd ( f-hexd ( f-hexd f-hexd? )? )?",
    "f-h16c ::= f-h16 \":\"",
    "f-ls32 ::= f-h16 \":\" f-h16 | f-ipv4",
    "f-hexd ::= [0-9a-fA-F]",
    nullptr};
const char *const kHostname[] = {
    "f-hostname ::= f-label ( \".\" f-label ( \".\" f-label ( \".\" f-label )? )? )?",
    // "--" in a label's third and fourth places is IDNA's (RFC 5891 4.2.3.1):
    // an A-label, whose Punycode and rules a grammar cannot check, so none
    "f-label ::= f-an ( f-an | f-ldh ( f-an ( f-ldh_upto58 f-an )? | \"-\" f-an ( f-ldh_upto57 "
    "f-an )? ) )?",
    "f-an ::= [a-zA-Z0-9]", nullptr};
const char *const kEmail[] = {"f-email ::= f-atom ( \".\" f-atom )* \"@\" f-hostname",
                              "f-atom ::= [a-zA-Z0-9!#$%&'*+\\-/=?\\^_`{|}~]+", nullptr};
// RFC 3986: URI = scheme ":" hier-part [ "?" query ] [ "#" fragment ]
const char *const kUri[] = {
    "f-uri ::= [a-zA-Z] [a-zA-Z0-9+\\-.]* \":\" f-hier ( \"?\" f-query )? ( \"#\" f-query )?",
    "f-hier ::= \"//\" f-authority f-seg* | \"/\" ( f-pchar+ f-seg* )? | f-pchar+ f-seg* | \"\"",
    "f-authority ::= ( f-userinfo \"@\" )? f-host ( \":\" [0-9]* )?",
    "f-userinfo ::= ( f-unreserved | f-pct | f-subdelim | \":\" )*",
    "f-host ::= \"[\" f-ipv6 \"]\" | f-ipv4 | f-regname",
    "f-regname ::= ( f-unreserved | f-pct | f-subdelim )*",
    "f-seg ::= \"/\" f-pchar*",
    "f-pchar ::= f-unreserved | f-pct | f-subdelim | \":\" | \"@\"",
    "f-query ::= ( f-pchar | \"/\" | \"?\" )*",
    "f-pct ::= \"%\" f-hexd f-hexd",
    "f-unreserved ::= [a-zA-Z0-9\\-._~]",
    "f-subdelim ::= [!$&'()*+,;=]",
    nullptr};

const char *const kLdh[] = {"f-ldh ::= [a-zA-Z0-9\\-]", nullptr};
// RFC 4648 base64 with padding (OpenAPI's "byte")
const char *const kByte[] = {"f-byte ::= f-b64q* ( f-b64 f-b64 \"==\" | f-b64 f-b64 f-b64 \"=\" )?",
                             "f-b64q ::= f-b64 f-b64 f-b64 f-b64", "f-b64 ::= [A-Za-z0-9+/]",
                             nullptr};

// Each format and the formats it builds on.
struct entry {
    const char *name;
    const char *const *lines;
    const char *needs[3];
};
const entry kFormats[] = {
    {"date", kDate, {nullptr}},
    {"time", kTime, {nullptr}},
    {"date-time", kDateTime, {"date", "time", nullptr}},
    {"duration", kDuration, {nullptr}},
    {"uuid", kUuid, {nullptr}},
    {"ipv4", kIpv4, {nullptr}},
    {"ipv6", kIpv6, {"ipv4", nullptr}},
    {"hostname", kHostname, {"-ldh", nullptr}},
    {"email", kEmail, {"hostname", nullptr}},
    {"uri", kUri, {"ipv6", nullptr}},
    {"byte", kByte, {nullptr}},
};

const entry *find(const char *s, size_t n) {
    for (const entry &e : kFormats)
        if (std::strlen(e.name) == n && std::memcmp(e.name, s, n) == 0) return &e;
    return nullptr;
}

// Writes a format's rules once; returns its rule name.
void ensure(ctx &c, const entry &e);

void ensure_lines(ctx &c, const char *const *lines) {
    for (const char *const *l = lines; *l; l++) {
        const char *sep = std::strstr(*l, " ::= ");
        char name[48];
        size_t n = static_cast<size_t>(sep - *l);
        std::memcpy(name, *l, n);
        name[n] = '\0';
        if (std::strcmp(name, "f-ldh") == 0) {
            // the hyphen-or-alphanumeric run of a label, counted
            if (c.format_ldh) continue;
            c.format_ldh = true;
            text body;
            body.put(c.a, "[a-zA-Z0-9\\-]");
            add_rule(c, "f-ldh", body);
            text run;
            put_repeat(c, run, "f-ldh", 0, 57);
            put_repeat(c, run, "f-ldh", 0, 58);
            continue;
        }
        text body;
        body.put(c.a, sep + 5);
        add_rule(c, c.a.dup(name, n), body);
    }
}

void ensure(ctx &c, const entry &e) {
    uint32_t bit = 1u << static_cast<uint32_t>(&e - kFormats);
    if (c.formats_written & bit) return;
    c.formats_written |= bit;
    for (const char *n : e.needs) {
        if (n == nullptr) break;
        if (n[0] == '-') {
            ensure_lines(c, kLdh);
        } else {
            ensure(c, *find(n, std::strlen(n)));
        }
    }
    ensure_lines(c, e.lines);
}

} // namespace

bool format_known(const jv *format) {
    return find(format->s, format->len) != nullptr;
}

bool emit_format(ctx &c, const jv *format, text &body) {
    const entry *e = find(format->s, format->len);
    if (e == nullptr) unsupported(c, format->parent, "format");
    ensure(c, *e);
    body.put(c.a, "f-");
    body.put(c.a, e->name);
    return true;
}

bool format_valid(const jv *, const char *, size_t, bool *decided) {
    // a const or enum member under a format: not decided here
    *decided = false;
    return false;
}

} // namespace sx
