// Formats: exact grammars for the string forms of date, time, date-time,
// duration (RFC 3339 and its appendix), uuid, ipv4, ipv6 (RFC 4291 text
// forms), hostname (RFC 1123), email (dot-atom mailboxes at a hostname) and
// uri (RFC 3986). Where a standard admits forms that validators disagree on,
// the narrower one is kept: no leap second, no
// year 0000, no octet with a leading zero, a hostname of at most four labels
// of at most 62 characters (so never past 253) and no A-labels, no quoted
// local parts. And
// OpenAPI's byte: base64 (RFC 4648) with its padding.
// Each of them also has a twin written as a regular expression, the same
// strings, for where a format meets a length, a pattern or another format
// (the automaton of automaton.cpp) and for checking a const or enum
// member. Formats defined by their expression alone: uri-reference,
// iri and iri-reference (RFC 3987; the URI forms with unreserved widened to
// the BMP's ucschar), json-pointer (RFC 6901), relative-json-pointer
// (without the index adjustment some validators lack, nor the forms
// python3-jsonschema refuses), uri-template (RFC
// 6570, its operators of levels 2 to 4), idn-hostname (labels of ASCII with
// no two hyphens in a row, or of Hangul syllables: forms IDNA's rules all
// take) and idn-email (the mailboxes of email with Hangul beside ASCII). regex has a grammar of the
// expressions that both ECMA-262 and the common engines read alike, and no twin. Each format's
// rules are written once, on first use.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>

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

// The twins: each NAME's expression, <<NAME>> standing for another one's
// in a group. In the IRI forms <<unreserved>> stands for iunreserved and
// <<query>> for iquery.
struct twin {
    const char *name;
    const char *re;
};
const twin kTwins[] = {
    {"year", "[0-9]{3}[1-9]|[0-9]{2}[1-9]0|[0-9][1-9]00|[1-9]000"},
    {"leap", "[0-9]{2}(?:0[48]|[2468][048]|[13579][26])|(?:0[48]|[2468][048]|[13579][26])00"},
    {"date", "<<year>>-(?:(?:0[13578]|1[02])-(?:0[1-9]|[12][0-9]|3[01])|(?:0[469]|11)-(?:0[1-9]|"
             "[12][0-9]|30)|02-(?:0[1-9]|1[0-9]|2[0-8]))|<<leap>>-02-29"},
    {"time", "(?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9](?:\\.[0-9]+)?(?:[Zz]|[+\\-](?:[01][0-9]|2["
             "0-3]):[0-5][0-9])"},
    {"date-time", "<<date>>[Tt]<<time>>"},
    {"dur-time", "T(?:[0-9]+H(?:[0-9]+M(?:[0-9]+S)?)?|[0-9]+M(?:[0-9]+S)?|[0-9]+S)"},
    {"dur-date",
     "(?:[0-9]+Y(?:[0-9]+M(?:[0-9]+D)?)?|[0-9]+M(?:[0-9]+D)?|[0-9]+D)(?:<<dur-time>>)?"},
    {"duration", "P(?:<<dur-date>>|<<dur-time>>|[0-9]+W)"},
    {"uuid", "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"},
    {"octet", "25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9]"},
    {"ipv4", "<<octet>>\\.<<octet>>\\.<<octet>>\\.<<octet>>"},
    {"h16", "[0-9a-fA-F]{1,4}"},
    {"ls32", "<<h16>>:<<h16>>|<<ipv4>>"},
    {"ipv6",
     "(?:<<h16>>:){6}<<ls32>>|::(?:<<h16>>:){5}<<ls32>>|(?:<<h16>>)?::(?:<<h16>>:){4}<<"
     "ls32>>|(?:(?:<<h16>>:)?<<h16>>)?::(?:<<h16>>:){3}<<ls32>>|(?:(?:<<h16>>:){0,2}<<h16>>)"
     "?::(?:<<h16>>:){2}<<ls32>>|(?:(?:<<h16>>:){0,3}<<h16>>)?::<<h16>>:<<ls32>>|(?:(?:<<"
     "h16>>:){0,4}<<h16>>)?::<<ls32>>|(?:(?:<<h16>>:){0,5}<<h16>>)?::<<h16>>|(?:(?:<<h16>>:"
     "){0,6}<<h16>>)?::"},
    // no "--" as its third and fourth characters: that marks a punycode
    // label, whose encoding would have to be checked
    {"label", "[a-zA-Z0-9](?:[a-zA-Z0-9]|[a-zA-Z0-9\\-][a-zA-Z0-9]|[a-zA-Z0-9\\-]{2}[a-zA-Z0-9]|"
              "[a-zA-Z0-9\\-](?:[a-zA-Z0-9][a-zA-Z0-9\\-]|-[a-zA-Z0-9])[a-zA-Z0-9\\-]{0,57}["
              "a-zA-Z0-9])?"},
    {"hostname", "<<label>>(?:\\.<<label>>(?:\\.<<label>>(?:\\.<<label>>)?)?)?"},
    {"email", "[a-zA-Z0-9!#$%&'*+\\-/=?^_`{|}~]+(?:\\.[a-zA-Z0-9!#$%&'*+\\-/=?^_`{|}~]+)*@<<"
              "hostname>>"},
    {"byte", "(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?"},
    // RFC 3986 and 3987
    {"unreserved", "[a-zA-Z0-9\\-._~]"},
    // RFC 3987's ucschar, the BMP's and each supplementary plane's but its last two code points
    {"ucschar",
     "[\\u00a0-\\ud7ff\\uf900-\\ufdcf\\ufdf0-\\uffef"
     "\\ud800\\udc00-\\ud83f\\udffd\\ud840\\udc00-\\ud87f\\udffd\\ud880\\udc00-"
     "\\ud8bf\\udffd\\ud8c0\\udc00-\\ud8ff\\udffd\\ud900\\udc00-\\ud93f\\udffd\\ud940\\udc00-"
     "\\ud97f\\udffd\\ud980\\udc00-\\ud9bf\\udffd\\ud9c0\\udc00-\\ud9ff\\udffd\\uda00\\udc00-"
     "\\uda3f\\udffd\\uda40\\udc00-\\uda7f\\udffd\\uda80\\udc00-\\udabf\\udffd\\udac0\\udc00-"
     "\\udaff\\udffd\\udb00\\udc00-\\udb3f\\udffd\\udb40\\udc00-\\udb7f\\udffd]"},
    {"iprivate", "[\\ue000-\\uf8ff\\udb80\\udc00-\\udbbf\\udffd\\udbc0\\udc00-\\udbff\\udffd]"},
    {"iunreserved", "[a-zA-Z0-9\\-._~]|<<ucschar>>"},
    {"pct", "%[0-9a-fA-F]{2}"},
    {"subdelim", "[!$&'()*+,;=]"},
    {"pchar-nc", "<<unreserved>>|<<pct>>|<<subdelim>>|@"},
    {"pchar", "<<pchar-nc>>|:"},
    {"fragment", "(?:<<pchar>>|/|\\?)*"},
    {"query", "<<fragment>>"},
    {"iquery", "(?:<<pchar>>|/|\\?|<<iprivate>>)*"},
    {"regname", "(?:<<unreserved>>|<<pct>>|<<subdelim>>)*"},
    {"host", "\\[<<ipv6>>\\]|<<ipv4>>|<<regname>>"},
    {"userinfo", "(?:<<unreserved>>|<<pct>>|<<subdelim>>|:)*"},
    {"authority", "(?:<<userinfo>>@)?<<host>>(?::[0-9]*)?"},
    {"hier", "//<<authority>>(?:/(?:<<pchar>>)*)*|/(?:(?:<<pchar>>)+(?:/(?:<<pchar>>)*)*)?|(?:<<"
             "pchar>>)+(?:/(?:<<pchar>>)*)*|"},
    {"relative", "(?://<<authority>>(?:/(?:<<pchar>>)*)*|/(?:(?:<<pchar>>)+(?:/(?:<<pchar>>)*)*)?"
                 "|(?:<<pchar-nc>>)+(?:/(?:<<pchar>>)*)*|)(?:\\?<<query>>)?(?:#<<fragment>>)?"},
    {"uri", "[a-zA-Z][a-zA-Z0-9+\\-.]*:<<hier>>(?:\\?<<query>>)?(?:#<<fragment>>)?"},
    {"uri-reference", "<<uri>>|<<relative>>"},
    {"iri", "<<uri>>"},
    {"iri-reference", "<<uri>>|<<relative>>"},
    // RFC 6901
    {"json-pointer", "(?:/(?:[^~/]|~[01])*)*"},
    // python3-jsonschema, a validator many use, takes no "0" followed by a
    // digit in the number and no empty pointer after it: both left out
    {"relative-json-pointer", "(?:0|[1-9]+0?)(?:#|(?:/(?:[^~/]|~[01])*)+)"},
    // RFC 6570: its literals leave out the apostrophe (0x27) between & and (
    {"varchar", "[a-zA-Z0-9_]|<<pct>>"},
    {"varspec", "(?:<<varchar>>)(?:\\.?(?:<<varchar>>))*(?::[1-9][0-9]{0,3}|\\*)?"},
    {"uri-template",
     "(?:[!#$&(-;=?-\\[\\]_a-z~]|<<ucschar>>|<<pct>>|\\{[+#./;?&]?<<varspec>>(?:,<<varspec>>)*"
     "\\})*"},
    // an ASCII label, or one of Hangul syllables short enough that its
    // punycode form stays within 63 bytes
    {"idn-label", "[a-zA-Z0-9](?:-?[a-zA-Z0-9]){0,30}|[\\uac00-\\ud7a3]{1,8}"},
    {"idn-hostname",
     "<<idn-label>>(?:\\.<<idn-label>>(?:\\.<<idn-label>>(?:\\.<<idn-label>>)?)?)?"},
    {"idn-email",
     "[a-zA-Z0-9!#$%&'*+\\-/=?^_`{|}~\\uac00-\\ud7a3]+(?:\\.[a-zA-Z0-9!#$%&'*+\\-/=?^_`"
     "{|}~\\uac00-\\ud7a3]+)*@<<idn-hostname>>"},
};

const twin *find_twin(const char *s, size_t n) {
    for (const twin &t : kTwins)
        if (std::strlen(t.name) == n && std::memcmp(t.name, s, n) == 0) return &t;
    return nullptr;
}

// The expression of a twin, the names it uses expanded. Twins refer only to
// those defined above them, so the expansion ends.
void expand(ctx &c, const twin &t, bool iri, text &out) {
    for (const char *p = t.re; *p;) {
        if (p[0] == '<' && p[1] == '<') {
            const char *end = std::strstr(p, ">>");
            const char *name = p + 2;
            size_t n = static_cast<size_t>(end - name);
            if (iri && n == 10 && std::memcmp(name, "unreserved", 10) == 0)
                name = "iunreserved", n = 11;
            if (iri && n == 5 && std::memcmp(name, "query", 5) == 0) name = "iquery", n = 6;
            out.put(c.a, "(?:");
            expand(c, *find_twin(name, n), iri, out);
            out.put(c.a, ")");
            p = end + 2;
        } else {
            out.put(c.a, p, 1);
            p++;
        }
    }
}

// Formats whose grammar is their twin's expression.
const char *const kByTwin[] = {
    "uri-reference",         "iri",          "iri-reference", "json-pointer",
    "relative-json-pointer", "uri-template", "idn-hostname",  "idn-email"};

bool by_twin(const char *s, size_t n) {
    for (const char *t : kByTwin)
        if (std::strlen(t) == n && std::memcmp(t, s, n) == 0) return true;
    return false;
}

// The expressions that ECMA-262 and the common regex engines read alike:
// alternatives of items, each an atom with at most one quantifier (lazy or
// not), anchors at an alternative's ends, groups plain or non-capturing,
// classes of letters, digits, the three ranges a-z A-Z 0-9 and escapes. The
// text is the string's JSON form: a backslash is written "\\\\".
const char *const kRegex[] = {
    "f-regex ::= f-re-seq ( \"|\" f-re-seq )*",
    "f-re-seq ::= \"^\"? f-re-item* \"$\"?",
    "f-re-item ::= f-re-atom ( [*+?] \"?\"? | \"{\" [0-9] \"}\" | \"{\" [0-9] \",}\" )?",
    "f-re-atom ::= [a-zA-Z0-9 _\\-,:;!@#%&=<>'~] | \".\" | \"\\\\\\\\\" ( [dDwWsS] | "
    "[.*+?^$()\\[\\]{}|/\\-] | \"\\\\\\\\\" ) | \"(\" \"?:\"? f-regex \")\" | \"[\" \"^\"? "
    "f-re-class+ \"]\"",
    "f-re-class ::= [a-zA-Z0-9 _] | \"a-z\" | \"A-Z\" | \"0-9\" | \"\\\\\\\\\" ( [dws] | "
    "[.\\-\\[\\]^/] | \"\\\\\\\\\" )",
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
    {"regex", kRegex, {nullptr}},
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
    return find(format->s, format->len) != nullptr || by_twin(format->s, format->len);
}

const rnode *format_regex(ctx &c, const jv *format) {
    const twin *t = find_twin(format->s, format->len);
    if (t == nullptr || !format_known(format)) return nullptr;
    text re;
    re.put(c.a, "^(?:");
    bool iri = format->len >= 3 && std::memcmp(format->s, "iri", 3) == 0;
    expand(c, *t, iri, re);
    re.put(c.a, ")$");
    return parse_regex(c, format->parent, re.p, re.n);
}

bool emit_format(ctx &c, const jv *format, text &body) {
    if (by_twin(format->s, format->len)) {
        // the rule is the twin's expression, written once
        char name[48];
        std::snprintf(name, sizeof name, "f-%.*s", static_cast<int>(format->len), format->s);
        if (reserve_name(c, name)) {
            text t;
            emit_regex(c, format_regex(c, format), t);
            add_rule(c, c.a.dup(name, std::strlen(name)), t);
        }
        body.put(c.a, name);
        return true;
    }
    const entry *e = find(format->s, format->len);
    if (e == nullptr) unsupported(c, format->parent, "format");
    ensure(c, *e);
    body.put(c.a, "f-");
    body.put(c.a, e->name);
    return true;
}

bool format_valid(ctx &c, const jv *format, const char *s, size_t n, bool *decided) {
    const rnode *r = format_regex(c, format);
    *decided = r != nullptr;
    return r != nullptr && regex_matches(c, format->parent, r, s, n);
}

} // namespace sx
