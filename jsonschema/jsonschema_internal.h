// The extended translator's shared pieces: the arena every call allocates
// from, the strict JSON tree, decimal numbers, the grammar writer (rules,
// names, repetition, UTF-8 sets) and the per-family entry points.
// Internal: tests include it to drive the pieces directly.
#pragma once

#include "base/error_internal.h"
#include "base/text_internal.h"
#include "jsonschema/jsonschema.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sx {

struct ctx;

// ---- arena: every allocation of one translation, released at its end ----

// First block of the arena; blocks double up to kArenaMaxBlock. A
// translation of a 60 KB schema fits in a few blocks.
constexpr size_t kArenaFirstBlock = 16 * 1024;
constexpr size_t kArenaMaxBlock = 1024 * 1024;

// Working memory of one translation call, its attempts together (approximate
// starts over up to kMaxRestarts times, each attempt from nothing): the
// costliest real schemas take a few hundred MB over all their attempts
// (about a second); past this bound the call is reported too large instead
// of running on for many seconds.
constexpr uint64_t kMaxWorkBytes = 2048ull * 1024 * 1024;

// Thrown through the translator when it stops; the context holds the error.
struct stop {};

struct arena {
    struct block;
    block *head = nullptr;
    size_t next_size = kArenaFirstBlock;
    char *cur = nullptr;
    size_t left = 0;

    void *alloc(size_t n); // never null: throws stop after recording NOMEM or TOO_LARGE
    char *dup(const char *s, size_t n);
    void release();
    struct ctx *owner = nullptr;
    // the bytes of blocks taken by the call's attempts so far (kMaxWorkBytes)
    uint64_t *spent = nullptr;
};

// A growable array in the arena. Growing copies into a new block, so the old
// room is wasted until the translation ends: at most twice the final size.
template <class T> struct vec {
    T *p = nullptr;
    uint32_t n = 0, cap = 0;
    void push(arena &a, const T &v) {
        if (n == cap) {
            uint32_t c = cap ? cap * 2 : 4;
            T *q = static_cast<T *>(a.alloc(sizeof(T) * c));
            if (n) std::memcpy(static_cast<void *>(q), p, sizeof(T) * n);
            p = q;
            cap = c;
        }
        p[n++] = v;
    }
    T &operator[](uint32_t i) const { return p[i]; }
    T *begin() const { return p; }
    T *end() const { return p + n; }
};

// A growable byte string in the arena.
struct text {
    char *p = nullptr;
    size_t n = 0, cap = 0;
    void put(arena &a, const char *s, size_t len);
    void put(arena &a, const char *s) { put(a, s, std::strlen(s)); }
    void put(arena &a, const text &t) { put(a, t.p, t.n); }
    // Several pieces in order, so that a rule's text reads in one call as it will be written.
    template <class... Piece> void cat(arena &a, const Piece &...pieces) { (put(a, pieces), ...); }
    const char *c_str(arena &a); // NUL-terminated copy point (keeps n)
};

// ---- the strict JSON tree ----

enum jkind : uint8_t { J_NULL, J_FALSE, J_TRUE, J_NUM, J_STR, J_ARR, J_OBJ };

struct jv {
    jkind kind;
    uint32_t count;    // elements or members
    size_t offset;     // byte offset of the value in the text
    const char *s;     // string: decoded UTF-8 (may hold NUL); number: its text
    size_t len;        // bytes of s
    jv *kids;          // elements, or member values
    struct jkey *keys; // member names (objects)
    const jv *parent;  // null at the root
    uint32_t index;    // place in the parent
    // Objects of more than kLinearMembers members: an open hash table of
    // member index + 1 (0 empty), mask + 1 slots, a power of two at least
    // twice count. Null otherwise, and then members are searched in order.
    const uint32_t *slots;
    uint32_t mask;
};

// Members searched one by one up to this many; past it, through the hash
// table, so that neither the reader's check for duplicate names nor a
// $ref into a large $defs takes time quadratic in the members.
constexpr uint32_t kLinearMembers = 16;

struct jkey {
    const char *s;
    size_t len;
    size_t offset; // of the name's opening quote
};

// Nesting allowed in schema text (reader recursion): see sx_options. The
// values' offsets count from base, so that the documents of one translation
// share one range of offsets; uri names a document other than the root in
// the reader's messages (null for the root).
const jv *read_json(ctx &c, const char *text, size_t len, size_t base = 0,
                    const char *uri = nullptr);

using gm_text::hex_digit;

// A hash of a value that equal values share (json_equal's equality).
uint64_t json_hash(ctx &c, const jv *v);

bool key_is(const jkey &k, const char *name);
const jv *member(const jv *obj, const char *name); // null when absent
const jv *member(const jv *obj, const char *name, size_t len);
bool json_equal(ctx &c, const jv *a, const jv *b);

// ---- decimals: numbers exactly as written, never through the locale ----

// value = (neg ? -1 : 1) * digits * 10^exp, digits without leading or
// trailing zeros ("" for zero, which is never negative).
struct decimal {
    bool neg = false;
    const char *digits = "";
    uint32_t ndigits = 0;
    int64_t exp = 0;
};
// Exponents past this are refused as out of range (the digit rules would be
// that long).
constexpr int64_t kMaxDecimalExp = 4096;
bool parse_decimal(arena &a, const jv *num, decimal *out); // false when out of range
int compare(const decimal &x, const decimal &y);           // -1, 0, 1
bool is_integer(const decimal &d);
bool fits_u64(const decimal &d, uint64_t *out); // non-negative integers only
decimal from_u64(arena &a, uint64_t v);
// Canonical JSON text of a number: integers in full, others as digits with
// a point or an exponent, as short as the value allows.
void put_decimal_json(arena &a, text &t, const decimal &d);

// ---- the context of one translation ----

// A schema seen as the conjunction of some nodes: a document is valid when
// it is valid under every one. done marks combinators already distributed.
struct part {
    const jv *node;
    uint8_t done;
};
enum : uint8_t { DONE_ANYOF = 1, DONE_ONEOF = 2, DONE_IF = 4, DONE_NOT = 8 };
using parts = vec<part>;

struct memo_entry {
    uint64_t hash;
    const part *key;
    uint32_t nkey;
    const char *name;
    bool empty;     // admits no document
    uint32_t level; // of a pretty-printed document; 0 in the other layouts
    uint32_t open;  // while its rule is written: ctx::containers then, plus 1; else 0
};

// An array's items by value, to find an item in time independent of their
// number: an open hash table of the first index of each distinct value + 1.
struct value_index {
    const jv *arr; // null for an empty slot of ctx::indexes
    uint32_t *slots;
    uint64_t *hashes; // of each item
    uint32_t mask;
    bool repeats; // some value stands twice
};

// A keyword widened by starting the translation again without it: the
// offset of the schema that holds it (stable across readings of the text)
// and its name.
struct dropped_keyword {
    size_t offset;
    char keyword[32];
};
// Keywords widened by starting again: a keyword refused deep in the walk
// (inside a number's digit rules, an object's members) cannot be taken back
// there, so the translation starts over without it. Each costs one more
// translation; 32 keep the worst case to 33 translations of the schema.
constexpr uint32_t kMaxRestarts = 32;

// One widening made under the option approximate (sx_approximation).
struct approximation {
    const jv *node;
    const char *keyword;
    const char *what;
};

struct resources;
// Text written once as a rule (a large class of characters, a string's languages): its key
// and the rule's name.
struct class_rule {
    uint64_t hash;
    const char *body;
    size_t len;
    const char *name; // null for an empty slot of ctx::classes
};
// A class whose alternatives are longer than this is written once as a rule, wherever it
// stands: a property escape's runs to kilobytes, and real schemas repeat their patterns.
constexpr size_t kClassRuleBytes = 2048;
// A part of a class (its escapes, its characters past ASCII) longer than this is written once
// as a rule: the parts of all characters but a few run to hundreds of bytes, and a trie of
// declared keys repeats them at every node.
constexpr size_t kClassPartBytes = 128;

struct name_suffix {
    const char *base; // null for an empty slot
    uint64_t hash;
    unsigned next;
};

struct ctx {
    arena a;
    sx_options opt;
    gm_error *err = nullptr;
    const char *schema = nullptr; // the schema text, where refusals are placed
    int draft = 2020;             // 4, 6, 7, 2019, 2020; OpenAPI 3.0 reads as 4 with openapi set
    bool openapi = false;
    // the refusal's JSON pointer, whole (the message holds it cut)
    const char *fail_pointer = nullptr;
    // under approximate: the widenings made, each once (a hash set of them)
    vec<approximation> approximations;
    approximation *approx_set = nullptr;
    uint32_t approx_cap = 0;
    // under approximate: the keywords dropped by starting again, and the one
    // a refusal asks to drop next
    const dropped_keyword *dropped = nullptr;
    uint32_t ndropped = 0;
    dropped_keyword restart{};
    bool want_restart = false;
    const jv *root = nullptr;
    size_t root_len = 0;      // bytes of the root's text: other documents' offsets start past it
    resources *res = nullptr; // the documents and the places $id and anchors name (refs.cpp)
    const char *reading = nullptr; // the URI of the other document being read, for its errors
    text rules;                    // every rule line but root's, in the order finished
    uint32_t nrules = 0;
    // names: open hash set of the rule names in use
    const char **names = nullptr;
    uint32_t names_cap = 0, names_n = 0;
    // for each base of a name, the suffix its next name tries first (those below are taken),
    // an open hash table: a thousand rules of one hint would otherwise probe a thousand names
    name_suffix *suffixes = nullptr;
    uint32_t suffixes_cap = 0, suffixes_n = 0;
    memo_entry *memo = nullptr;
    uint32_t memo_cap = 0, memo_n = 0;
    value_index *indexes = nullptr; // of the arrays searched by value, by address
    uint32_t indexes_cap = 0, indexes_n = 0;
    class_rule *classes = nullptr; // the texts written once (named_text), an open hash table
    uint32_t classes_cap = 0, classes_n = 0;
    uint32_t depth = 0;        // translation recursion
    uint32_t containers = 0;   // objects and arrays being written around the current rule
    uint32_t checks = 0;       // recursion of valid()
    uint32_t level = 0;        // nesting of the value being written (pretty layout)
    uint32_t value_levels = 0; // pretty: the levels whose any-value rule is used, a bit each
    // shared rules written once, on first use
    bool need_ws = false, need_value = false, need_str = false, need_char = false, need_num = false,
         need_int = false, need_kchar = false, need_digit = false;
    uint32_t formats_written = 0; // one bit per format
    bool format_ldh = false;
};

// The offset of a refusal that has no place in the schema text: a limit of
// the options, memory, an argument, a schema that admits nothing.
constexpr size_t kNowhere = SIZE_MAX;
// Fill c.err (the first refusal only) at offset in the schema text, or at no
// place for kNowhere, and unwind the translation.
[[noreturn]] void fail(ctx &c, gm_code code, size_t offset, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// "unsupported schema: KEYWORD (VALUE) at POINTER; HINT", the pointer of
// node, the offset of the keyword's member in node (or node's own). The hint
// names the option that would help. Under the option approximate, a keyword
// of node that can be dropped (droppable) is dropped instead, by starting
// the translation again without it.
[[noreturn]] void unsupported(ctx &c, const jv *node, const char *keyword);
[[noreturn]] void unsupported(ctx &c, const jv *node, const char *keyword, const char *hint);
// "invalid schema: WHAT at POINTER"
[[noreturn]] void invalid(ctx &c, const jv *node, const char *what);
// "invalid schema: WHAT at POINTER; HINT"
[[noreturn]] void invalid(ctx &c, const jv *node, const char *what, const char *hint);
// The JSON pointer of node as a URI fragment: "#" for the root,
// "#/properties/a~1b" below it (RFC 6901 escapes), whole, in the arena.
const char *pointer_of(ctx &c, const jv *node);

// ---- dialects and widenings ----

// How the dialect takes a keyword of a schema object.
enum kw_role : uint8_t {
    KW_UNKNOWN,    // not a keyword of the dialect: an annotation, or refused with strict_keywords
    KW_ANNOTATION, // a keyword that asserts nothing
    KW_ASSERTION   // a keyword the walk reads
};
kw_role keyword_role(const ctx &c, const jkey &k);
// Whether the walk passes over key k of node: an annotation, a keyword the
// dialect does not define (refused here under strict_keywords), or one
// dropped by a widening.
bool passed_over(ctx &c, const jv *node, const jkey &k);
// Whether keyword was dropped from node by starting again.
bool is_dropped(const ctx &c, const jv *node, const char *keyword);
// Whether dropping keyword from the schema that holds it admits a superset
// of its documents (it only asserts: no sibling reads it).
bool droppable(const char *keyword);
// What the grammar admits beyond the schema once keyword is dropped (static
// text, for note_approximation).
const char *widening_of(const char *keyword);
// Record a widening under the option approximate: the grammar admits, at
// the schema node (its JSON pointer is reported), beyond what keyword allows,
// what (a phrase, static text: "repeated items"). Each (node, keyword, what)
// is recorded once however often the walk passes it. The extended
// translator's families call it wherever they widen instead of refusing.
void note_approximation(ctx &c, const jv *node, const char *keyword, const char *what);
inline bool approximating(const ctx &c) {
    return c.opt.approximate != 0;
}

// ---- the grammar writer ----

// The token separator: " ws " or " " when whitespace is none.
const char *W(ctx &c);
// The separators of a container at the current level. In the pretty layout
// they are line breaks and indents, elsewhere W. A container is written
//   open A ( B item C ( "," D item C )* E )? close
// and a member as key K1 ":" K2 value.
struct layout {
    const char *A, *B, *C, *D, *E, *K1, *K2;
};
layout layout_of(ctx &c);
bool pretty(const ctx &c);
// Reserve a fixed rule name (with '_', which derived names never hold);
// false when it was taken already, that is, its rules are written.
bool reserve_name(ctx &c, const char *name);
// A fresh rule name derived from hint (made of identifier bytes).
const char *new_name(ctx &c, const char *hint);
// Append "name ::= body\n" to the rules.
void add_rule(ctx &c, const char *name, const text &body);
// A GBNF literal matching the bytes s[0..n).
void put_literal(ctx &c, text &t, const char *s, size_t n);
// A literal matching string s written as JSON with minimal escapes.
void put_string_literal(ctx &c, text &t, const char *s, size_t n);
// The canonical JSON text of v, tokens separated by W, as GBNF.
void put_value_literal(ctx &c, text &t, const jv *v);
// unit repeated from min to max times (max UINT32_MAX for no bound), unit
// an expression that can stand alone (a name, literal or group).
void put_repeat(ctx &c, text &t, const char *unit, uint32_t min, uint32_t max);
// The bodies of the shared int and num rules (the digit options apply).
void put_int_body(ctx &c, text &t);
void put_num_body(ctx &c, text &t);

// Code point sets, written as UTF-8 byte sequences in the JSON encoding of a
// string's characters (quote, backslash and controls escaped).
struct cp_range {
    uint32_t lo, hi;
};
using cpset = vec<cp_range>;
void cps_add(ctx &c, cpset &s, uint32_t lo, uint32_t hi);
cpset cps_normal(ctx &c, const cpset &s); // sorted, merged, surrogates removed
cpset cps_complement(ctx &c, const cpset &s);
// A GBNF expression for one character of the set; "[]" for the empty set.
void put_cpset(ctx &c, text &t, const cpset &s);
// The rule written for key[0..n) (a large class's text, the description of a string's
// languages), null before keep_named names one: what a translation writes once however often
// it stands.
const char *named_text(ctx &c, const char *key, size_t n);
void keep_named(ctx &c, const char *key, size_t n, const char *name);

// Shared rule names (the flags make them written at the end).
const char *rule_value(ctx &c); // any JSON value
const char *rule_str(ctx &c);   // any JSON string
const char *rule_char(ctx &c);  // one character of a string, any encoding
const char *rule_num(ctx &c);   // any number
const char *rule_int(ctx &c);   // any integer
const char *rule_kchar(ctx &c); // one character in its canonical encoding

// ---- the families ----

// The rule for the conjunction of ps, written once per distinct conjunction.
const char *rule_for(ctx &c, const parts &ps, const char *hint, bool *empty = nullptr);
const char *rule_for_node(ctx &c, const jv *node, const char *hint);

// Everything the keywords of a conjunction say, gathered per type.
enum : uint8_t {
    T_NULL = 1,
    T_BOOL = 2,
    T_OBJ = 4,
    T_ARR = 8,
    T_STR = 16,
    T_INT = 32, // numbers with an integer value
    T_FRAC = 64 // numbers with a fraction
};
constexpr uint8_t T_ALL = 127;

struct bound {
    bool set = false;
    bool open = false;
    decimal v;
};

struct obj_view {
    const jv *node;
    const jv *props;      // object or null
    const jv *patterns;   // object or null
    const jv *additional; // schema, or null when absent
};
struct arr_view {
    const jv *node;
    const jv *prefix; // array of schemas or null
    const jv *rest;   // schema applied after the prefix, or null
};

struct facts {
    uint8_t types = T_ALL;
    const jv *type_node = nullptr; // where the types were narrowed last
    // const and enum: each a list of candidate values
    vec<const jv *> consts; // const values
    vec<const jv *> enums;  // enum arrays
    // numbers
    bound lo, hi;
    vec<const jv *> multiple_of;
    // strings
    uint64_t min_len = 0, max_len = UINT64_MAX;
    vec<const jv *> patterns; // pattern values (strings), with their nodes
    vec<const jv *> formats;
    // arrays
    vec<arr_view> arrays;
    uint64_t min_items = 0, max_items = UINT64_MAX;
    vec<const jv *> contains;
    const jv *unique = nullptr;
    // objects
    vec<obj_view> objects;
    vec<const jv *> required; // required arrays
    uint64_t min_props = 0, max_props = UINT64_MAX;
    vec<const jv *> property_names;
    vec<const jv *> dependent; // dependentRequired, or dependencies (drafts 4 to 7)
    // not
    vec<const jv *> nots;
    // the strings a not of an enum or const leaves out, and the schema of that not
    vec<const jv *> excluded;
    const jv *excluded_at = nullptr;
    // the nodes, for messages
    const jv *first = nullptr;
};

// The schemas member name s[0..n) of an object is valid under, appended to
// out: in each view, its properties entry, every pattern of its
// patternProperties the name matches, and its additionalProperties where
// neither names the member (propertyNames, which judges the name, is not
// among them). Returns whether the name matches a pattern of the view watch
// (null: none). Each pattern is tried once per name.
bool member_schemas(ctx &c, const facts &f, const char *s, size_t n, parts &out,
                    const obj_view *watch = nullptr);

// Gather the facts of a flattened conjunction (no $ref, allOf, anyOf or
// oneOf left to expand). Refuses unknown keywords.
void gather(ctx &c, const parts &ps, facts &f);
// Flatten $ref and allOf into ps; false when a part is the schema false.
bool flatten(ctx &c, const parts &in, parts &out);
// The first part with an anyOf or oneOf still to distribute, or -1.
int first_combinator(ctx &c, const parts &ps, const char **which);
void emit_combinator(ctx &c, const parts &ps, int at, const char *which, const char *hint,
                     text &body, bool *empty);
bool parts_disjoint(ctx &c, const parts &a, const parts &b);
// Whether a `not` of schema s is kept exactly (emit_conj): of types alone,
// of one required member, or of true or false.
bool negation_kept(ctx &c, const jv *s);
// The same without taking the not apart (negation_splits): kept whole.
bool negation_kept_whole(ctx &c, const jv *s);
// Whether a not of s is taken apart exactly (negation.cpp): s a conjunction
// of types (not integer alone), required, string enum or const values, and
// properties whose schemas are taken apart in turn.
bool negation_splits(ctx &c, const jv *s);
// For such an s: {"anyOf": [...]}, one alternative per way a value fails s,
// standing where s stands.
const jv *negation_union(ctx &c, const jv *s);
// Whether key k of a schema says nothing a negation must keep: an
// annotation, or a keyword the dialect does not define.
bool asserts_nothing(const ctx &c, const jkey &k);
// The type bits a type name of node stands for.
uint8_t type_bits(ctx &c, const jv *node, const jv *name);
// The schema {"not": s}, standing at key `at` of node (s is not copied).
const jv *negation(ctx &c, const jv *node, uint32_t at, const jv *s);
// o as an object of n members the translator writes (read from no document), standing at
// `index` of parent with the place `offset`: keys and members in c's arena, each member empty
// and standing at its own index of o.
void init_object(ctx &c, jv *o, const jv *parent, uint32_t index, uint32_t offset, uint32_t n);
// The same object in a node of its own.
jv *new_object(ctx &c, const jv *parent, uint32_t index, uint32_t offset, uint32_t n);
// arr (a member init_object made) as the array of the type names of bits: "number" for both
// number bits, "integer" for the integer bit alone.
void type_names(ctx &c, jv *arr, uint8_t bits);
// if / then / else at ps[at], as the union of parts the condition is
// constant on (conditions.cpp); refuses a condition it cannot decide.
void emit_condition(ctx &c, const parts &ps, int at, const char *hint, text &body, bool *empty);

// The schema a $ref of node names: in its document, by $id or anchor, or in
// another document loaded through the options' resolver (refs.cpp).
const jv *resolve_ref(ctx &c, const jv *node, const jv *ref);
// The dialect a document's $schema names (4, 6, 7, 2019, 2020), fallback
// where it names none this translator knows (0 for OpenAPI 3.0, which names
// none), and 3 for draft 3, which is refused.
int draft_of(const jv *root, int fallback);
// RFC 3986: reference ref[0..rn) resolved against base[0..bn), in the arena.
const char *resolve_uri(ctx &c, const char *base, size_t bn, const char *ref, size_t rn,
                        size_t *len);
// The URI of the document other than the root that node stands in, or null
// for the root's; and the text of the document an offset of the translation
// falls in, the offset made one in that text.
const char *document_of(const ctx &c, const jv *node);
const char *document_text(const ctx &c, size_t *offset);

// The index of the first item of arr equal to value, or UINT32_MAX; and
// whether some value stands twice in arr. Each takes time independent of
// arr's length once arr has been indexed, on its first search.
uint32_t find_item(ctx &c, const jv *arr, const jv *value);
bool has_repeats(ctx &c, const jv *arr);

// Whether value is valid under the facts (for enum and const members).
// Refuses what it cannot decide.
bool valid(ctx &c, const jv *value, const parts &ps);
bool valid_facts(ctx &c, const jv *value, const facts &f, const parts &ps);

// A non-negative integer keyword value kw of node (2.0 counts as 2; past
// 64 bits, UINT64_MAX - 1); invalid otherwise.
uint64_t count_value(ctx &c, const jv *node, const jv *v, const char *kw);
// The count of items a contains schema asks for: minContains (default 1) to
// maxContains (UINT64_MAX when absent) of the schema that holds it, from
// 2019-09 on, each unless dropped by a widening.
void contains_counts(ctx &c, const jv *contains, uint64_t *lo, uint64_t *hi);

// Each returns false when the type admits no document under the facts.
bool emit_object(ctx &c, const facts &f, const char *hint, text &body);
bool emit_array(ctx &c, const facts &f, const char *hint, text &body);
// Arrays under uniqueItems with more than one item (unique.cpp): 1
// written, 0 none admitted, -1 not kept (the items are no small finite
// domain; why may name the limit reached).
int emit_unique(ctx &c, const facts &f, const char *hint, text &body, const char **why);
bool emit_string(ctx &c, const facts &f, text &body);
bool emit_number(ctx &c, const facts &f, text &body);
bool emit_format(ctx &c, const jv *format, text &body); // false: unknown (caller decides)
bool format_known(const jv *format);
// Whether s has the format, undecided for a format without a twin expression.
bool format_valid(ctx &c, const jv *format, const char *s, size_t n, bool *decided);

// Regular expressions (the ECMA-262 subset of schemas): a GBNF expression for
// the strings that contain a match (search semantics, anchors honoured).
void emit_pattern(ctx &c, const jv *node, const jv *pattern, text &body);
// Whether s (UTF-8) contains a match; refuses what emit_pattern refuses.
bool pattern_matches(ctx &c, const jv *node, const jv *pattern, const char *s, size_t n);

// A parsed pattern (regex.cpp): its tree, wrapped for search where it is
// not anchored. Refuses what emit_pattern refuses, as "pattern" at node.
enum rkind : uint8_t { R_SET, R_CAT, R_ALT, R_REP, R_ANY, R_LOOK };
struct rnode {
    rkind kind;
    bool behind = false, negated = false; // R_LOOK: a lookbehind; (?! or (?<!
    cpset set;                            // R_SET
    vec<rnode *> kids;                    // R_CAT, R_ALT
    rnode *kid = nullptr;                 // R_REP; R_LOOK: what is looked for
    uint32_t min = 0, max = 0;
};
const rnode *parse_regex(ctx &c, const jv *node, const char *s, size_t n);
bool regex_matches(ctx &c, const jv *node, const rnode *r, const char *s, size_t n);
// The GBNF expression of r's strings (the characters between the quotes); r holds no
// assertion (regex_asserts), whose grammar is written from its automaton (emit_pattern).
void emit_regex(ctx &c, const rnode *r, text &body);
// A format's strings as a parsed expression, anchored; null for a format
// with a grammar only (or none).
const rnode *format_regex(ctx &c, const jv *format);
// r without the free characters its search starts with, where every top-level alternative
// of r has them (no ^): r's strings are any characters then the returned one's. Null
// otherwise.
const rnode *search_tail(ctx &c, const rnode *r);
// r with its top-level alternatives searched on both sides (".*M.*") made one search of their
// middles (".*(M|W).*"), the same strings; null where fewer than two are. Each alternative's
// own search is a state of its own that subsets tell apart, two to the alternatives of them.
const rnode *merge_searches(ctx &c, const rnode *r);
// The fewest and most characters of r's strings (UINT64_MAX: no most).
void regex_lengths(const rnode *r, uint64_t *lo, uint64_t *hi);
// r for strings of at most max characters, its counts that the bound leaves unreachable
// unbounded: the same strings of at most max characters, often a far smaller automaton.
const rnode *unbound_counts(ctx &c, const rnode *r, uint64_t max);
// A Thompson automaton: a state takes one character of its set (kind 0),
// splits to two states (1) or matches (2).
struct nfa_state {
    uint8_t kind;
    const cpset *set;
    uint32_t out, out2;
};
// Appends r's automaton to st, its match state first; returns its entry.
// any is the set the search's free characters take.
uint32_t build_nfa(ctx &c, const jv *node, const rnode *r, vec<nfa_state> &st, const cpset *any);

// Whether r holds an assertion (a lookaround, or ^ or $ inside the pattern): its automaton is
// then the one of lookaround.cpp, and its grammar is written from that automaton.
bool regex_asserts(const rnode *r);
// The automaton of r, whose assertions look at the whole string (lookaround.cpp), appended to
// st as build_nfa does, deterministic. Refuses at node, naming the limit, past its limits.
uint32_t build_asserting_nfa(ctx &c, const jv *node, const rnode *r, vec<nfa_state> &st,
                             const cpset *any);

// Strings in every one of several regular languages (patterns, format
// forms) with min to max characters (automaton.cpp): the expression of
// their characters, between the quotes. False when there is none. Refuses
// at node, as keyword, past its limits; with gave_up, sets it and returns false there.
bool emit_regular(ctx &c, const jv *node, const char *keyword, const vec<const rnode *> &langs,
                  uint64_t min, uint64_t max, text &body, bool *gave_up = nullptr);
// Whether no string is in every one of langs with min to max characters;
// false also where that is not shown within the limits.
bool regular_empty(ctx &c, const jv *node, const vec<const rnode *> &langs, uint64_t min,
                   uint64_t max);

} // namespace sx
