// Regular expressions of the ECMA-262 subset that schemas use, into GBNF:
// characters, classes and their escapes (with ECMA-262's legacy forms: a
// '[' in a class, octal escapes, a class escape beside '-'), the dot,
// groups (capturing, named or not), alternation, quantifiers with bounds,
// ^ and $ anywhere, lookaheads and lookbehinds, Unicode property escapes of
// the general categories (read as the u flag reads them). A pattern matches
// anywhere in the string, as JSON Schema says. A pattern with assertions
// inside it (lookarounds, or anchors past the ends of its alternatives) is
// an automaton of lookaround.cpp; the others are written as they read.
// Back-references and word boundaries are refused (widened, under the
// option approximate), and so is the syntax of other regex dialects, by
// name. Where regex dialects differ, what every one of them admits is kept
// (add_class, uc_add), and inside a negative lookaround what any of them
// admits, so that what it leaves out every dialect leaves out.
#include "jsonschema/jsonschema_internal.h"
#include "jsonschema/unicode_internal.h"

#include <cstdio>
#include <new>

namespace sx {

namespace {

// Nesting of groups in a pattern; the parser recurses once per group.
constexpr int kMaxRegexNesting = 64;
// Bound on a quantifier's counts: {n,m} is written with about 2 log2 m rules;
// the automata expand it, within kMaxRegexStates. Patterns count to a few
// thousand (".{0,2048}" beside maxLength 2048).
constexpr uint32_t kMaxRegexCount = 100000;
// States of the matcher's automaton for one pattern.
constexpr uint32_t kMaxRegexStates = 100000;
// Groups a ^ may stand at the start of, one in another, in a lookahead (lookahead()), and
// the alternatives spread from them: each level copies the alternatives it spreads.
constexpr int kMaxSpread = 8;
constexpr uint32_t kMaxSpreadAlternatives = 256;

struct rparser {
    ctx &c;
    const jv *node;
    uint32_t *cp;
    uint32_t n, i = 0;
    int depth = 0;

    [[noreturn]] void refuse() { unsupported(c, node, "pattern"); }
    // A refusal naming the construct cp[from..i) and why it is not kept.
    [[noreturn]] void refuse(uint32_t from, const char *why) {
        text t;
        for (uint32_t k = from; k < i && k < n && k < from + 24; k++) {
            unsigned char b[4];
            const int len = gm_text::utf8_encode(cp[k], b);
            t.put(c.a, reinterpret_cast<const char *>(b), static_cast<size_t>(len));
        }
        t.cat(c.a, ": ", why, approximating(c) ? "" : "; option approximate drops it");
        unsupported(c, node, "pattern", t.c_str(c.a));
    }
    rnode *make(rkind k) {
        rnode *r = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
        new (r) rnode();
        r->kind = k;
        return r;
    }
    bool at(uint32_t ch) const { return i < n && cp[i] == ch; }

    // A class escape's characters. Dialects differ: ECMA-262 (which JSON
    // Schema names) has ASCII \d and \w and counts U+FEFF as \s; the
    // Unicode-aware engines of other validators take any script's digits
    // and letters, and U+001C-001F and U+0085 as space. A grammar must
    // refuse what any of them refuses, so an escape standing for itself
    // keeps what every dialect's escape matches (narrow), and one whose
    // class is negated keeps what some dialect's escape matches (wide), so
    // that its complement is what no dialect's escape matches.
    void add_class(cpset &s, uint32_t esc, bool wide) {
        switch (esc) {
        case 'd':
            cps_add(c, s, '0', '9');
            if (wide) cps_add(c, s, 0x80, 0x10FFFF);
            break;
        case 'D': {
            cpset d;
            add_class(d, 'd', !wide);
            for (const cp_range &r : cps_complement(c, d)) cps_add(c, s, r.lo, r.hi);
            break;
        }
        case 'w':
            cps_add(c, s, '0', '9');
            cps_add(c, s, 'A', 'Z');
            cps_add(c, s, '_', '_');
            cps_add(c, s, 'a', 'z');
            if (wide) cps_add(c, s, 0x80, 0x10FFFF);
            break;
        case 'W': {
            cpset w;
            add_class(w, 'w', !wide);
            for (const cp_range &r : cps_complement(c, w)) cps_add(c, s, r.lo, r.hi);
            break;
        }
        case 's':
            space(s);
            if (wide) {
                cps_add(c, s, 0x1C, 0x1F);
                cps_add(c, s, 0x85, 0x85);
                cps_add(c, s, 0x180E, 0x180E); // a space in Unicode before 6.3
                cps_add(c, s, 0xFEFF, 0xFEFF);
            }
            break;
        case 'S': {
            cpset sp;
            add_class(sp, 's', !wide);
            for (const cp_range &r : cps_complement(c, sp)) cps_add(c, s, r.lo, r.hi);
            break;
        }
        }
    }
    // what every dialect counts as space
    void space(cpset &s) {
        cps_add(c, s, 0x09, 0x0D);
        cps_add(c, s, ' ', ' ');
        cps_add(c, s, 0xA0, 0xA0);
        cps_add(c, s, 0x1680, 0x1680);
        cps_add(c, s, 0x2000, 0x200A);
        cps_add(c, s, 0x2028, 0x2029);
        cps_add(c, s, 0x202F, 0x202F);
        cps_add(c, s, 0x205F, 0x205F);
        cps_add(c, s, 0x3000, 0x3000);
    }
    uint32_t hex(int digits) {
        uint32_t v = 0;
        for (int k = 0; k < digits; k++) {
            if (i >= n) refuse();
            const int d = hex_digit(cp[i++]);
            if (d < 0) refuse();
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return v;
    }
    // An escape that stands for one character, after the backslash; -1 for
    // a class escape (d, w, s and their capitals).
    int64_t escape(bool in_class) {
        if (i >= n) refuse();
        const uint32_t from = i - 1;
        uint32_t ch = cp[i++];
        switch (ch) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
        case 's':
        case 'S': return -static_cast<int64_t>(ch);
        case 't': return '\t';
        case 'n': return '\n';
        case 'r': return '\r';
        case 'v': return '\v';
        case 'f': return '\f';
        case 'b':
            if (in_class) return '\b';
            refuse(from, "a word boundary inside a negative lookaround");
        case 'B': refuse(from, "a word boundary inside a negative lookaround");
        case '0': {
            // \0 and up to two more octal digits: ECMA-262's legacy octal escape, read alike
            // by every dialect
            uint32_t v = 0;
            for (int k = 0; k < 2 && i < n && cp[i] >= '0' && cp[i] <= '7'; k++)
                v = v * 8 + (cp[i++] - '0');
            return v;
        }
        case 'x': return hex(2);
        case 'c':
            // a control character: the letter's code modulo 32
            if (i < n && ((cp[i] | 0x20) >= 'a' && (cp[i] | 0x20) <= 'z')) return cp[i++] % 32;
            refuse(from, "\\c without a letter");
        case 'u': {
            if (at('{')) {
                // a code point, as the u flag reads it
                i++;
                uint32_t v = 0, digits = 0;
                for (; i < n && cp[i] != '}'; i++, digits++) {
                    const int d = hex_digit(cp[i]);
                    if (d < 0 || digits >= 6) refuse();
                    v = v * 16 + static_cast<uint32_t>(d);
                }
                if (i >= n || digits == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) refuse();
                i++;
                return v;
            }
            uint32_t v = hex(4);
            if (v >= 0xD800 && v <= 0xDBFF && i + 5 < n + 0 && cp[i] == '\\' && cp[i + 1] == 'u') {
                i += 2;
                uint32_t lo = hex(4);
                if (lo < 0xDC00 || lo > 0xDFFF) refuse();
                v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            }
            if (v >= 0xD800 && v <= 0xDFFF) refuse();
            return v;
        }
        case '-':
            if (in_class) return '-';
            return '-';
        case 'A':
        case 'Z':
        case 'z':
        case 'G': refuse(from, "an anchor of other regex dialects (ECMA-262 writes ^ and $)");
        case 'k': refuse(from, "a back-reference");
        case 'p':
        case 'P': refuse(from, "a property escape without its name in braces");
        default:
            // letters and digits are escapes some dialect gives a meaning;
            // any other character stands for itself
            if (in_class && ch >= '1' && ch <= '7') {
                // an octal escape (a class holds no back-reference): up to three digits from
                // \1 to \3, two from \4 to \7, where other dialects read three
                uint32_t v = ch - '0';
                const int more = ch <= '3' ? 2 : 1;
                for (int k = 0; k < more && i < n && cp[i] >= '0' && cp[i] <= '7'; k++)
                    v = v * 8 + (cp[i++] - '0');
                if (ch >= '4' && i - from == 3 && i < n && cp[i] >= '0' && cp[i] <= '7') {
                    i++;
                    refuse(from, "an octal escape that regex dialects read apart");
                }
                return v;
            }
            if (in_class && (ch == '8' || ch == '9'))
                refuse(from, "\\8 or \\9 in a class, which regex dialects read apart");
            if (ch >= '1' && ch <= '9') refuse(from, "a back-reference");
            if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
                refuse(from, "an escape ECMA-262 does not define");
            return ch;
        }
    }

    // A property escape \p{Name} or \P{Name} at i, after the backslash: true
    // with i past it, *p the property, *negated for \P; false, i unchanged,
    // where none stands. A name ECMA-262 does not give (a script without
    // "Script=", other dialects' \p{Alnum}, \p{Print}) is refused, and under
    // the option approximate stands for any character (*known false).
    bool property_escape(uc_property *p, bool *negated, bool *known) {
        if (!(at('p') || at('P')) || i + 1 >= n || cp[i + 1] != '{') return false;
        const uint32_t from = i - 1;
        *negated = at('P');
        i += 2;
        const uint32_t name = i;
        while (i < n && cp[i] != '}') i++;
        if (i >= n) refuse();
        *known = uc_lookup(cp + name, i - name, p);
        i++;
        if (*known) return true;
        if (!approximating(c)) refuse(from, "a property ECMA-262 does not name");
        note_approximation(c, node, "pattern", "characters outside a property escape");
        return true;
    }

    // Under the option approximate, what the grammar cannot keep of an
    // escape at i (after the backslash), widened: a word boundary (inside a
    // negative lookaround) is dropped, a back-reference matches any string;
    // inside a negative lookaround each matches nothing instead. Null for
    // other escapes.
    rnode *widened_escape() {
        if (!approximating(c) || i >= n) return nullptr;
        const uint32_t ch = cp[i];
        if (ch == 'b' || ch == 'B') {
            i++;
            note_approximation(c, node, "pattern", "strings a word boundary rejects");
            return inverted_ ? make(R_SET) : make(R_CAT); // inside (?!, no string: it widens
        }
        if ((ch >= '1' && ch <= '9') || (ch == 'k' && i + 1 < n && cp[i + 1] == '<')) {
            if (ch == 'k')
                while (i < n && cp[i] != '>') i++;
            else
                while (i + 1 < n && cp[i + 1] >= '0' && cp[i + 1] <= '9') i++;
            if (i >= n) refuse();
            i++;
            note_approximation(c, node, "pattern", "strings a back-reference rejects");
            if (inverted_) return make(R_SET); // inside (?!, no string: it widens
            rnode *any = make(R_SET);
            cps_add(c, any->set, 0, 0x10FFFF);
            any->set = cps_normal(c, any->set);
            rnode *r = make(R_REP);
            r->kid = any;
            r->min = 0;
            r->max = UINT32_MAX;
            return r;
        }
        return nullptr;
    }

    // Why a group opening "(?" then ch is refused.
    static const char *group_syntax(uint32_t ch) {
        switch (ch) {
        case '>': return "an atomic group of other regex dialects";
        case '#': return "a comment of other regex dialects";
        case 'P': return "a named group or reference in Python's form";
        case '|': return "a branch reset group of other regex dialects";
        default: return "inline flags or a group of other regex dialects";
        }
    }

    // The character after a '-' in a class (the class started at from): a character, or -1
    // for a class escape (d, w, s and their capitals).
    int64_t class_atom(uint32_t from) {
        if (cp[i] != '\\') return cp[i++];
        i++;
        if ((at('p') || at('P')) && i + 1 < n && cp[i + 1] == '{')
            refuse(from, "a range from a class");
        return escape(true);
    }

    /* class -> '[' '^'? ( item ( '-' item )? )* ']' */
    rnode *klass() {
        i++; // '['
        bool neg = false;
        if (at('^')) {
            neg = true;
            i++;
        }
        cpset s;
        bool first = true;
        while (true) {
            if (i >= n) refuse();
            if (cp[i] == ']' && !first) break;
            if (cp[i] == ']' && first) break; // [] is empty, [^] is anything
            first = false;
            int64_t lo;
            const uint32_t from = i;
            uc_property prop;
            bool prop_neg, known;
            if (cp[i] == '\\' && (i++, property_escape(&prop, &prop_neg, &known))) {
                // in a negated class, every character some engine gives the
                // property, so that the class leaves out all of them
                if (known)
                    uc_add(c, s, prop, prop_neg, neg != inverted_);
                else if (neg == inverted_)
                    cps_add(c, s, 0, 0x10FFFF); // any character, none in a negated class
                if (at('-') && i + 1 < n && cp[i + 1] != ']') refuse(from, "a range from a class");
                continue;
            } else if (cp[from] == '\\') {
                lo = escape(true);
            } else if (cp[i] == '[' && i + 1 < n &&
                       (cp[i + 1] == ':' || cp[i + 1] == '.' || cp[i + 1] == '=')) {
                // ECMA-262 reads '[' in a class as itself; other dialects read these as POSIX
                i += 2;
                refuse(from, "a POSIX class of other regex dialects");
            } else if (cp[i] == '&' && i + 1 < n && cp[i + 1] == '&') {
                i += 2;
                refuse(from, "a class intersection of other regex dialects");
            } else {
                lo = cp[i++];
            }
            // ECMA-262 (Annex B): a class escape beside '-' makes no range, and the '-' is
            // a character of the class
            if (lo < 0) {
                add_class(s, static_cast<uint32_t>(-lo), neg != inverted_);
                if (at('-') && i + 1 < n && cp[i + 1] != ']') {
                    i++;
                    cps_add(c, s, '-', '-');
                    const int64_t next = class_atom(from);
                    if (next < 0)
                        add_class(s, static_cast<uint32_t>(-next), neg != inverted_);
                    else
                        cps_add(c, s, static_cast<uint32_t>(next), static_cast<uint32_t>(next));
                }
                continue;
            }
            if (at('-') && i + 1 < n && cp[i + 1] != ']') {
                i++;
                const int64_t hi = class_atom(from);
                if (hi < 0) {
                    cps_add(c, s, static_cast<uint32_t>(lo), static_cast<uint32_t>(lo));
                    cps_add(c, s, '-', '-');
                    add_class(s, static_cast<uint32_t>(-hi), neg != inverted_);
                    continue;
                }
                if (hi < lo) refuse();
                cps_add(c, s, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
            } else {
                cps_add(c, s, static_cast<uint32_t>(lo), static_cast<uint32_t>(lo));
            }
        }
        i++; // ']'
        rnode *r = make(R_SET);
        r->set = neg ? cps_complement(c, s) : cps_normal(c, s);
        return r;
    }

    bool number(uint32_t *out) {
        if (!(i < n && cp[i] >= '0' && cp[i] <= '9')) return false;
        uint64_t v = 0;
        const uint32_t from = i;
        while (i < n && cp[i] >= '0' && cp[i] <= '9') {
            v = v * 10 + (cp[i++] - '0');
            if (v > kMaxRegexCount) refuse(from, "a count past 100000");
        }
        *out = static_cast<uint32_t>(v);
        return true;
    }

    // '{' n ( ',' m? )? '}' at i; false (i unchanged) when it is no quantifier
    bool braces(uint32_t *mn, uint32_t *mx) {
        uint32_t save = i;
        i++;
        if (!number(mn)) {
            i = save;
            return false;
        }
        *mx = *mn;
        if (at(',')) {
            i++;
            if (!number(mx)) *mx = UINT32_MAX;
        }
        if (!at('}')) {
            i = save;
            return false;
        }
        i++;
        if (*mx != UINT32_MAX && *mx < *mn) refuse();
        return true;
    }

    /* seq -> ( atom quantifier? )* ; quantifier -> ( '*' | '+' | '?' | braces ) '?'? */
    rnode *seq(bool top) {
        rnode *cat = make(R_CAT);
        bool start = true;
        while (i < n && cp[i] != '|' && cp[i] != ')') {
            rnode *atom = nullptr;
            const uint32_t from = i;
            uint32_t ch = cp[i];
            bool assertion = false; // atom holds no character, and takes no quantifier
            const bool first = start;
            start = false;
            // an anchor at an end of a top-level alternative anchors its search; one elsewhere
            // is an assertion on the whole string
            if (ch == '^') {
                i++;
                if (top && first) {
                    anchored_start_ = true;
                    continue;
                }
                atom = at_start();
                assertion = true;
            }
            uc_property prop;
            bool prop_neg, known;
            if (ch == '$') {
                i++;
                if (top && (i >= n || cp[i] == '|' || (cp[i] == ')' && spliced_ > 0))) {
                    anchored_end_ = true;
                    continue;
                }
                atom = inverted_ ? at_end_wide() : at_end();
                assertion = true;
            }
            bool lookaround = false, behind = false, negated = false;
            if (atom != nullptr) {
                // an anchor, made above
            } else if (ch == '(') {
                i++;
                if (at('?')) {
                    i++;
                    if (at(':')) {
                        i++;
                    } else if (at('<') && i + 1 < n && cp[i + 1] != '=' && cp[i + 1] != '!') {
                        while (i < n && cp[i] != '>') i++; // a named group
                        if (i >= n) refuse();
                        i++;
                    } else if (at('=') || at('!') || at('<')) {
                        behind = at('<');
                        if (behind) i++;
                        negated = at('!');
                        i++;
                        lookaround = true;
                    } else {
                        if (i < n) i++;
                        refuse(from, group_syntax(cp[i - 1]));
                    }
                }
                if (++depth > kMaxRegexNesting) refuse();
                const bool outer = inverted_;
                if (negated) inverted_ = !inverted_;
                atom = alts(false);
                inverted_ = outer;
                depth--;
                if (!at(')')) refuse();
                i++;
                if (lookaround) {
                    atom = behind ? look(true, negated, atom) : lookahead(negated, atom);
                    assertion = true;
                }
            } else if (ch == '[') {
                atom = klass();
            } else if (ch == '.') {
                i++;
                atom = make(R_SET);
                cpset s;
                cps_add(c, s, 0, 0x10FFFF);
                // ECMA-262's line ends; inside a negative lookaround only the one that every
                // dialect's dot leaves out
                cpset lt;
                cps_add(c, lt, '\n', '\n');
                if (!inverted_) {
                    cps_add(c, lt, '\r', '\r');
                    cps_add(c, lt, 0x2028, 0x2029);
                }
                atom->set = cps_complement(c, lt);
            } else if (ch == '\\' && !inverted_ && i + 1 < n &&
                       (cp[i + 1] == 'b' || cp[i + 1] == 'B')) {
                i += 2;
                atom = word_boundary(cp[i - 1] == 'B');
                assertion = true;
            } else if (ch == '\\' && (i++, (atom = widened_escape()) != nullptr)) {
                // an assertion or reference the grammar cannot keep, widened
            } else if (ch == '\\' && property_escape(&prop, &prop_neg, &known)) {
                atom = make(R_SET);
                if (known)
                    uc_add(c, atom->set, prop, prop_neg, inverted_);
                else if (!inverted_)
                    cps_add(c, atom->set, 0, 0x10FFFF);
                atom->set = cps_normal(c, atom->set);
            } else if (ch == '\\') {
                int64_t e = escape(false);
                atom = make(R_SET);
                if (e < 0)
                    add_class(atom->set, static_cast<uint32_t>(-e), inverted_);
                else
                    cps_add(c, atom->set, static_cast<uint32_t>(e), static_cast<uint32_t>(e));
                atom->set = cps_normal(c, atom->set);
            } else if (ch == '*' || ch == '+' || ch == '?') {
                refuse(); // nothing to repeat
            } else {
                uint32_t mn, mx;
                if (ch == '{' && braces(&mn, &mx)) refuse();
                // "{,n}" is a literal here and a quantifier in other dialects
                if (ch == '{' && i + 1 < n && cp[i + 1] == ',') {
                    i += 2;
                    refuse(i - 2, "a quantifier in other regex dialects, a literal in ECMA-262");
                }
                i++;
                atom = make(R_SET);
                cps_add(c, atom->set, ch, ch);
            }
            // quantifier
            uint32_t mn = 1, mx = 1;
            bool q = false;
            if (at('*')) {
                mn = 0, mx = UINT32_MAX, q = true;
                i++;
            } else if (at('+')) {
                mn = 1, mx = UINT32_MAX, q = true;
                i++;
            } else if (at('?')) {
                mn = 0, mx = 1, q = true;
                i++;
            } else if (at('{') && braces(&mn, &mx)) {
                q = true;
            }
            if (q && assertion) {
                // ECMA-262 (Annex B) repeats a lookahead, which takes no character, once at
                // most: it holds where it must be met once, and asks nothing where none will do
                if (!lookaround || behind) refuse(from, "a quantified assertion");
                if (at('?')) i++;
                if (mn == 0) atom = make(R_CAT);
                q = false;
            }
            if (q) {
                if (at('?')) i++; // lazy: the same strings
                if (at('+')) {
                    i++;
                    refuse(i - 2, "a possessive quantifier of other regex dialects");
                }
                if (at('*') || at('?') || at('{')) {
                    uint32_t a, b;
                    if (!at('{') || braces(&a, &b)) refuse();
                }
                rnode *r = make(R_REP);
                r->kid = atom;
                r->min = mn;
                r->max = mx;
                atom = r;
            }
            cat->kids.push(c.a, atom);
        }
        return cat;
    }

    /* alts -> seq ( '|' seq )* */
    // The end of the group opening at k (the index of its ')'), or n.
    uint32_t group_end(uint32_t k) const {
        int open = 0;
        for (; k < n; k++) {
            if (cp[k] == '\\') {
                k++;
            } else if (cp[k] == '[') {
                for (k++; k < n && cp[k] != ']'; k++)
                    if (cp[k] == '\\') k++;
            } else if (cp[k] == '(') {
                open++;
            } else if (cp[k] == ')' && --open == 0) {
                return k;
            }
        }
        return n;
    }

    // A top-level alternative that is one group alone, (X) or (?:X) or
    // (?<name>X), is X's alternatives at the top level, anchors and all:
    // "(^a$)|(^b$)" is "^a$|^b$".
    bool top_group(rnode *alt) {
        if (!at('(') ||
            (i + 1 < n && cp[i + 1] == '?' &&
             !(i + 2 < n && (cp[i + 2] == ':' || (cp[i + 2] == '<' && i + 3 < n &&
                                                  cp[i + 3] != '=' && cp[i + 3] != '!')))))
            return false;
        uint32_t end = group_end(i);
        if (end >= n ||
            (end + 1 < n && cp[end + 1] != '|' && !(cp[end + 1] == ')' && spliced_ > 0)))
            return false;
        i++;
        if (at('?')) {
            i++;
            if (at(':')) {
                i++;
            } else {
                while (i < n && cp[i] != '>') i++; // a named group
                i++;
            }
        }
        if (++depth > kMaxRegexNesting) refuse();
        spliced_++;
        rnode *inner = alts(true);
        spliced_--;
        depth--;
        if (!at(')')) refuse();
        i++;
        for (rnode *k : inner->kids) alt->kids.push(c.a, k);
        return true;
    }

    rnode *alts(bool top) {
        rnode *alt = make(R_ALT);
        for (;;) {
            if (top && top_group(alt)) {
                if (!at('|')) break;
                i++;
                continue;
            }
            bool s0 = anchored_start_, e0 = anchored_end_;
            anchored_start_ = anchored_end_ = false;
            rnode *s = seq(top);
            if (top) {
                // the search: anything before and after unless anchored
                trim(s, !anchored_start_, !anchored_end_);
                rnode *wrapped = make(R_CAT);
                if (!anchored_start_) wrapped->kids.push(c.a, any_run());
                if (s->kids.n) wrapped->kids.push(c.a, s);
                if (!anchored_end_ && (anchored_start_ || s->kids.n))
                    wrapped->kids.push(c.a, any_run());
                s = wrapped;
            }
            anchored_start_ = s0;
            anchored_end_ = e0;
            alt->kids.push(c.a, s);
            if (!at('|')) break;
            i++;
        }
        return alt;
    }

    // Where a match may start anywhere, a leading repetition counts its fewest:
    // a match with more copies holds one with fewer, starting later; and so at
    // an open end. "[a-z][a-z0-9]{0,62}" searched is "[a-z]" searched, and
    // ".*\\S.*" is "\\S": the same strings, with automata a count smaller.
    void trim(rnode *cat, bool start, bool end) {
        for (int side = 0; side < 2; side++) {
            if (!(side == 0 ? start : end)) continue;
            while (cat->kids.n > 0) {
                const uint32_t at = side == 0 ? 0 : cat->kids.n - 1;
                rnode *k = cat->kids[at];
                vec<rnode *> inner; // what stands in k's place
                if (k->kind == R_ALT && k->kids.n == 1 && k->kids[0]->kind == R_CAT) {
                    inner = k->kids[0]->kids; // a group of one sequence
                } else if (k->kind == R_CAT) {
                    inner = k->kids;
                } else if (k->kind == R_REP && k->max > k->min) {
                    k->max = k->min;
                    if (k->min > 0) continue;
                } else if (k->kind == R_REP && k->min == 1) {
                    inner.push(c.a, k->kid);
                } else {
                    break;
                }
                vec<rnode *> kids;
                for (uint32_t j = 0; j < at; j++) kids.push(c.a, cat->kids[j]);
                for (rnode *x : inner) kids.push(c.a, x);
                for (uint32_t j = at + 1; j < cat->kids.n; j++) kids.push(c.a, cat->kids[j]);
                cat->kids = kids;
            }
        }
    }

    // A lookaround of body.
    rnode *look(bool behind, bool negated, rnode *body) {
        rnode *r = make(R_LOOK);
        r->behind = behind;
        r->negated = negated;
        r->kid = body;
        return r;
    }
    // \b (or \B, negated) where every dialect finds one: the word characters are ASCII's in
    // ECMA-262 and any script's letters, marks, digits and connectors elsewhere, so a boundary
    // is asked of both readings, the second taking every character past ASCII that some
    // dialect might call a word character (disputed). Both find one only between characters
    // whose kind every dialect agrees on; both find none also between two disputed
    // characters, which \B then rules out.
    rnode *word_boundary(bool negated) {
        rnode *disputed = make(R_SET);
        uc_property p;
        p.categories = 1u << UC_LU | 1u << UC_LL | 1u << UC_LT | 1u << UC_LM | 1u << UC_LO |
                       1u << UC_MN | 1u << UC_MC | 1u << UC_ME | 1u << UC_ND | 1u << UC_NL |
                       1u << UC_NO | 1u << UC_PC;
        uc_add(c, disputed->set, p, false, true);
        cps_add(c, disputed->set, 0x200C, 0x200D); // joiners, word characters in some dialects
        cpset past;
        for (const cp_range &x : cps_normal(c, disputed->set))
            if (x.hi >= 0x80) cps_add(c, past, x.lo < 0x80 ? 0x80 : x.lo, x.hi);
        disputed->set = cps_normal(c, past);
        rnode *r = make(R_CAT);
        for (int wide = 0; wide < 2; wide++) {
            rnode *w = make(R_SET);
            add_class(w->set, 'w', false);
            if (wide == 1)
                for (const cp_range &x : disputed->set) cps_add(c, w->set, x.lo, x.hi);
            w->set = cps_normal(c, w->set);
            rnode *either = make(R_ALT);
            for (int side = 0; side < 2; side++) {
                // a word character before and none after, or none before and one after; \B:
                // the same kind on both sides
                const bool before = side == 0, after = negated ? before : !before;
                rnode *cat = make(R_CAT);
                cat->kids.push(c.a, look(true, !before, w));
                cat->kids.push(c.a, look(false, !after, w));
                either->kids.push(c.a, cat);
            }
            r->kids.push(c.a, either);
        }
        if (negated) {
            rnode *either = make(R_ALT), *x = make(R_CAT), *y = make(R_CAT);
            x->kids.push(c.a, look(true, true, disputed));
            y->kids.push(c.a, look(false, true, disputed));
            either->kids.push(c.a, x);
            either->kids.push(c.a, y);
            r->kids.push(c.a, either);
        }
        return r;
    }
    // ^ and $ as assertions: no character before, no character after.
    rnode *at_start() { return look(true, true, make(R_ANY)); }
    rnode *at_end() { return look(false, true, make(R_ANY)); }
    static bool is_start(const rnode *r) {
        return r->kind == R_LOOK && r->behind && r->negated && r->kid->kind == R_ANY;
    }
    // $ inside a negative lookaround, as some dialect reads it: also before a last line feed.
    rnode *at_end_wide() {
        rnode *lf = make(R_SET);
        cps_add(c, lf->set, '\n', '\n');
        rnode *opt = make(R_REP);
        opt->kid = lf;
        opt->max = 1;
        rnode *body = make(R_CAT);
        body->kids.push(c.a, opt);
        body->kids.push(c.a, at_end());
        return look(false, false, body);
    }
    // Whether the sequence k begins with ^ in some alternative of the groups it begins with.
    static bool leads_with_start(const rnode *k, int depth) {
        if (k->kind != R_CAT || k->kids.n == 0) return false;
        if (is_start(k->kids[0])) return true;
        if (k->kids[0]->kind != R_ALT || depth >= kMaxSpread) return false;
        for (const rnode *g : k->kids[0]->kids)
            if (leads_with_start(g, depth + 1)) return true;
        return false;
    }
    // The sequence k as alternatives, into out: where a ^ stands at the start of a group it
    // begins with, one alternative per alternative of that group, each followed by the rest
    // of k ("((^a)|b)c" is "^ac" or "bc"), so that lookahead() finds the ^ in front.
    void spread(rnode *k, vec<rnode *> &out, int depth) {
        if (!leads_with_start(k, depth) || is_start(k->kids[0])) {
            if (out.n >= kMaxSpreadAlternatives)
                unsupported(c, node, "pattern",
                            "more than 256 alternatives of a lookahead spread from its groups");
            out.push(c.a, k);
            return;
        }
        for (rnode *g : k->kids[0]->kids) {
            rnode *t = make(R_CAT);
            if (g->kind == R_CAT)
                for (rnode *x : g->kids) t->kids.push(c.a, x);
            else
                t->kids.push(c.a, g);
            for (uint32_t j = 1; j < k->kids.n; j++) t->kids.push(c.a, k->kids[j]);
            spread(t, out, depth + 1);
        }
    }
    // A lookahead of body (alternatives): a ^ that begins one of them asks about the
    // lookahead's place, not what follows it, and stands before it, so that the automaton of
    // a lookahead never looks behind: (?=^A|B) is ^(?=A) or (?=B); (?!^A|B) is (?!B) and
    // either not at the start or (?!A).
    rnode *lookahead(bool negated, rnode *body) {
        rnode *lead = make(R_ALT), *rest = make(R_ALT);
        vec<rnode *> alts;
        for (rnode *k : body->kids) spread(k, alts, 0);
        for (rnode *k : alts) {
            if (k->kind != R_CAT || k->kids.n == 0 || !is_start(k->kids[0])) {
                rest->kids.push(c.a, k);
                continue;
            }
            rnode *t = make(R_CAT);
            uint32_t j = 0;
            while (j < k->kids.n && is_start(k->kids[j])) j++;
            for (; j < k->kids.n; j++) t->kids.push(c.a, k->kids[j]);
            lead->kids.push(c.a, t);
        }
        if (lead->kids.n == 0) return look(false, negated, body);
        rnode *r = make(negated ? R_CAT : R_ALT);
        if (!negated) {
            rnode *a = make(R_CAT);
            a->kids.push(c.a, at_start());
            a->kids.push(c.a, look(false, false, lead));
            r->kids.push(c.a, a);
            if (rest->kids.n) {
                rnode *b = make(R_CAT);
                b->kids.push(c.a, look(false, false, rest));
                r->kids.push(c.a, b);
            }
            return r;
        }
        rnode *either = make(R_ALT), *later = make(R_CAT), *not_a = make(R_CAT);
        later->kids.push(c.a, look(true, false, make(R_ANY)));
        not_a->kids.push(c.a, look(false, true, lead));
        either->kids.push(c.a, later);
        either->kids.push(c.a, not_a);
        r->kids.push(c.a, either);
        if (rest->kids.n) r->kids.push(c.a, look(false, true, rest));
        return r;
    }

    rnode *any_run() {
        rnode *r = make(R_REP);
        r->kid = make(R_ANY);
        r->min = 0;
        r->max = UINT32_MAX;
        return r;
    }

    bool anchored_start_ = false, anchored_end_ = false;
    bool inverted_ = false; // inside an odd number of negative lookarounds
    int spliced_ = 0;       // top-level groups being read as top-level alternatives
};

rnode *parse_text(ctx &c, const jv *node, const char *text, size_t len) {
    // decode the pattern into code points
    uint32_t *cps = static_cast<uint32_t *>(c.a.alloc(sizeof(uint32_t) * (len + 1)));
    uint32_t n = 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len;) {
        uint32_t v;
        unsigned b = s[i];
        int k = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        v = k == 0 ? b : k == 1 ? (b & 0x1F) : k == 2 ? (b & 0x0F) : (b & 0x07);
        for (int j = 1; j <= k; j++) v = (v << 6) | (s[i + j] & 0x3F);
        i += k + 1;
        cps[n++] = v;
    }
    rparser p{c, node, cps, n};
    rnode *r = p.alts(true);
    if (p.i != n) p.refuse(); // a stray ')'
    return r;
}

rnode *parse(ctx &c, const jv *node, const jv *pattern) {
    return parse_text(c, node, pattern->s, pattern->len);
}

bool is_alt(const rnode *r) {
    return r->kind == R_ALT && r->kids.n > 1;
}

void emit(ctx &c, const rnode *r, text &t);

// A name for r standing alone, for counted repetition.
const char *unit_rule(ctx &c, const rnode *r) {
    const char *name = new_name(c, "pat");
    text body;
    emit(c, r, body);
    add_rule(c, name, body);
    return name;
}

void emit(ctx &c, const rnode *r, text &t) {
    switch (r->kind) {
    case R_ANY: t.put(c.a, rule_kchar(c)); break;
    case R_SET: put_cpset(c, t, r->set); break;
    case R_CAT:
        if (r->kids.n == 0) t.put(c.a, "\"\"");
        for (uint32_t i = 0; i < r->kids.n; i++) {
            if (i) t.put(c.a, " ");
            bool paren = is_alt(r->kids[i]);
            if (paren) t.put(c.a, "( ");
            emit(c, r->kids[i], t);
            if (paren) t.put(c.a, " )");
        }
        break;
    case R_ALT:
        for (uint32_t i = 0; i < r->kids.n; i++) {
            if (i) t.put(c.a, " | ");
            emit(c, r->kids[i], t);
        }
        break;
    case R_LOOK: break; // never reached: emit_pattern writes such trees from their automaton
    case R_REP: {
        const char *op = nullptr;
        if (r->min == 0 && r->max == UINT32_MAX) op = "*";
        if (r->min == 1 && r->max == UINT32_MAX) op = "+";
        if (r->min == 0 && r->max == 1) op = "?";
        if (r->min == 1 && r->max == 1) {
            t.put(c.a, "( ");
            emit(c, r->kid, t);
            t.put(c.a, " )");
        } else if (op != nullptr) {
            t.put(c.a, "( ");
            emit(c, r->kid, t);
            t.put(c.a, " )");
            t.put(c.a, op);
        } else {
            t.put(c.a, "( ");
            put_repeat(c, t, unit_rule(c, r->kid), r->min, r->max);
            t.put(c.a, " )");
        }
        break;
    }
    }
}

// ---- the matcher: a Thompson automaton, run over the whole string ----

struct nfa {
    ctx &c;
    const jv *node;
    vec<nfa_state> &st;
    uint32_t add(uint8_t k, const cpset *s, uint32_t o1, uint32_t o2) {
        if (st.n >= kMaxRegexStates)
            unsupported(c, node, "pattern", "more than 100000 states of its automaton");
        st.push(c.a, nfa_state{k, s, o1, o2});
        return st.n - 1;
    }
    // Builds r so that it continues to `next`; returns its entry.
    uint32_t build(const rnode *r, uint32_t next, const cpset *any) {
        switch (r->kind) {
        case R_ANY: return add(0, any, next, 0);
        case R_SET: return add(0, &r->set, next, 0);
        case R_CAT:
            for (uint32_t i = r->kids.n; i > 0; i--) next = build(r->kids[i - 1], next, any);
            return next;
        case R_ALT: {
            uint32_t e = build(r->kids[0], next, any);
            for (uint32_t i = 1; i < r->kids.n; i++)
                e = add(1, nullptr, e, build(r->kids[i], next, any));
            return e;
        }
        case R_REP: {
            uint32_t e = next;
            if (r->max == UINT32_MAX) {
                uint32_t loop = add(1, nullptr, 0, next);
                st[loop].out = build(r->kid, loop, any);
                e = loop;
            } else {
                for (uint32_t k = r->min; k < r->max; k++)
                    e = add(1, nullptr, build(r->kid, e, any), next);
            }
            for (uint32_t k = 0; k < r->min; k++) e = build(r->kid, e, any);
            return e;
        }
        case R_LOOK: break; // never reached: build_nfa hands such trees to lookaround.cpp
        }
        return next;
    }
};

bool in_set(const cpset &s, uint32_t cp) {
    for (const cp_range &r : s)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

void closure(const vec<nfa_state> &st, uint32_t s, uint8_t *on, vec<uint32_t> &list, ctx &c) {
    // iterative, so that long chains of splits cannot exhaust the call stack
    vec<uint32_t> work;
    work.push(c.a, s);
    while (work.n) {
        uint32_t x = work[--work.n];
        if (on[x]) continue;
        on[x] = 1;
        if (st[x].kind == 1) {
            work.push(c.a, st[x].out2);
            work.push(c.a, st[x].out);
        } else {
            list.push(c.a, x);
        }
    }
}

// Sums and products that stop at UINT64_MAX, "no bound".
uint64_t sat_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
uint64_t sat_mul(uint64_t a, uint64_t b) {
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

void lengths(const rnode *r, uint64_t *lo, uint64_t *hi) {
    switch (r->kind) {
    case R_LOOK: *lo = *hi = 0; return;
    case R_ANY:
    case R_SET: *lo = *hi = 1; return;
    case R_CAT:
        *lo = *hi = 0;
        for (const rnode *k : r->kids) {
            uint64_t a = 0, b = 0;
            lengths(k, &a, &b);
            *lo = sat_add(*lo, a);
            *hi = sat_add(*hi, b);
        }
        return;
    case R_ALT:
        *lo = r->kids.n ? UINT64_MAX : 0;
        *hi = 0;
        for (const rnode *k : r->kids) {
            uint64_t a = 0, b = 0;
            lengths(k, &a, &b);
            if (a < *lo) *lo = a;
            if (b > *hi) *hi = b;
        }
        return;
    case R_REP: {
        uint64_t a = 0, b = 0;
        lengths(r->kid, &a, &b);
        *lo = sat_mul(a, r->min);
        *hi = b == 0 ? 0 : r->max == UINT32_MAX ? UINT64_MAX : sat_mul(b, r->max);
        return;
    }
    }
}

} // namespace

const rnode *parse_regex(ctx &c, const jv *node, const char *s, size_t n) {
    return parse_text(c, node, s, n);
}

const rnode *search_tail(ctx &c, const rnode *r) {
    // an assertion looks at the characters before the pattern's match too
    if (r->kind != R_ALT || r->kids.n == 0 || regex_asserts(r)) return nullptr;
    rnode *out = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
    new (out) rnode();
    out->kind = R_ALT;
    for (const rnode *k : r->kids) {
        if (k->kind != R_CAT || k->kids.n == 0 || k->kids[0]->kind != R_REP ||
            k->kids[0]->kid->kind != R_ANY)
            return nullptr;
        rnode *rest = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
        new (rest) rnode();
        rest->kind = R_CAT;
        for (uint32_t i = 1; i < k->kids.n; i++) rest->kids.push(c.a, k->kids[i]);
        out->kids.push(c.a, rest);
    }
    return out;
}

namespace {

bool any_run(const rnode *r) {
    return r->kind == R_REP && r->min == 0 && r->max == UINT32_MAX && r->kid->kind == R_ANY;
}

} // namespace

const rnode *merge_searches(ctx &c, const rnode *r) {
    if (r->kind != R_ALT || regex_asserts(r)) return nullptr;
    rnode *mid = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
    new (mid) rnode();
    mid->kind = R_ALT;
    rnode *out = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
    new (out) rnode();
    out->kind = R_ALT;
    const rnode *any = nullptr;
    for (rnode *k : r->kids) {
        if (k->kind != R_CAT || k->kids.n < 2 || !any_run(k->kids[0]) ||
            !any_run(k->kids[k->kids.n - 1])) {
            out->kids.push(c.a, k);
            continue;
        }
        any = k->kids[0];
        rnode *m = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
        new (m) rnode();
        m->kind = R_CAT;
        for (uint32_t i = 1; i + 1 < k->kids.n; i++) m->kids.push(c.a, k->kids[i]);
        mid->kids.push(c.a, m);
    }
    if (mid->kids.n < 2) return nullptr;
    rnode *both = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
    new (both) rnode();
    both->kind = R_CAT;
    both->kids.push(c.a, const_cast<rnode *>(any));
    both->kids.push(c.a, mid);
    both->kids.push(c.a, const_cast<rnode *>(any));
    out->kids.push(c.a, both);
    return out;
}

void regex_lengths(const rnode *r, uint64_t *lo, uint64_t *hi) {
    lengths(r, lo, hi);
}

namespace {

// A copy of r in which a count that the bound makes unreachable is unbounded: r's count
// {m,n} of a unit of at least u characters, beside at least rest characters elsewhere in
// every string through it, reaches at most (max - rest) / u under the bound, so an n at or
// past that asks nothing. Unbounded, the automaton loops where it counted each repetition
// (a search for [a-z]{1,61} beside maxLength 63 blows up by the counts).
rnode *unbound(ctx &c, const rnode *r, uint64_t max, uint64_t rest) {
    // shared, not changed; an assertion's counts are not counted in the string's length alone
    if (r->kind == R_SET || r->kind == R_ANY || r->kind == R_LOOK) return const_cast<rnode *>(r);
    // what a lookaround looks for overlaps the characters beside it, which the bound counts
    // once: its counts are kept
    if (r->kind == R_LOOK) return const_cast<rnode *>(r);
    rnode *out = static_cast<rnode *>(c.a.alloc(sizeof(rnode)));
    new (out) rnode();
    out->kind = r->kind;
    out->min = r->min;
    out->max = r->max;
    if (r->kind == R_ALT) {
        for (const rnode *k : r->kids) out->kids.push(c.a, unbound(c, k, max, rest));
        return out;
    }
    if (r->kind == R_CAT) {
        uint64_t all = 0;
        vec<uint64_t> lo;
        for (const rnode *k : r->kids) {
            uint64_t a, b;
            lengths(k, &a, &b);
            lo.push(c.a, a);
            all = sat_add(all, a);
        }
        for (uint32_t i = 0; i < r->kids.n; i++)
            out->kids.push(c.a, unbound(c, r->kids[i], max, sat_add(rest, all - lo[i])));
        return out;
    }
    uint64_t unit, most;
    lengths(r->kid, &unit, &most);
    if (r->max != UINT32_MAX && unit > 0 && rest <= max) {
        const uint64_t reach = (max - rest) / unit;
        if (r->max >= reach && reach >= r->min) out->max = UINT32_MAX;
    }
    const uint64_t others = r->min > 1 ? sat_mul(unit, r->min - 1) : 0;
    out->kid = unbound(c, r->kid, max, sat_add(rest, others));
    return out;
}

} // namespace

const rnode *unbound_counts(ctx &c, const rnode *r, uint64_t max) {
    return unbound(c, r, max, 0);
}

uint32_t build_nfa(ctx &c, const jv *node, const rnode *r, vec<nfa_state> &st, const cpset *any) {
    if (regex_asserts(r)) return build_asserting_nfa(c, node, r, st, any);
    nfa a{c, node, st};
    uint32_t match = a.add(2, nullptr, 0, 0);
    return a.build(r, match, any);
}

void emit_regex(ctx &c, const rnode *r, text &body) {
    body.put(c.a, "( ");
    emit(c, r, body);
    body.put(c.a, " )");
}

void emit_pattern(ctx &c, const jv *node, const jv *pattern, text &body) {
    rnode *r = parse(c, node, pattern);
    if (regex_asserts(r)) {
        vec<const rnode *> langs;
        langs.push(c.a, r);
        text chars;
        if (!emit_regular(c, node, "pattern", langs, 0, UINT64_MAX, chars)) chars.put(c.a, "[]");
        body.cat(c.a, "( ", chars, " )");
        return;
    }
    body.put(c.a, "( ");
    emit(c, r, body);
    body.put(c.a, " )");
}

bool regex_matches(ctx &c, const jv *node, const rnode *r, const char *s, size_t n) {
    vec<nfa_state> st;
    cpset any;
    cps_add(c, any, 0, 0x10FFFF);
    uint32_t start = build_nfa(c, node, r, st, &any);
    uint8_t *on = static_cast<uint8_t *>(c.a.alloc(st.n));
    std::memset(on, 0, st.n);
    vec<uint32_t> cur, next;
    closure(st, start, on, cur, c);
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n;) {
        unsigned b = u[i];
        int k = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t cp = k == 0 ? b : k == 1 ? (b & 0x1F) : k == 2 ? (b & 0x0F) : (b & 0x07);
        for (int j = 1; j <= k && i + j < n; j++) cp = (cp << 6) | (u[i + j] & 0x3F);
        i += k + 1;
        std::memset(on, 0, st.n);
        next.n = 0;
        for (uint32_t x : cur)
            if (st[x].kind == 0 && in_set(*st[x].set, cp)) closure(st, st[x].out, on, next, c);
        vec<uint32_t> t = cur;
        cur = next;
        next = t;
        if (cur.n == 0) return false;
    }
    for (uint32_t x : cur)
        if (st[x].kind == 2) return true;
    return false;
}

bool pattern_matches(ctx &c, const jv *node, const jv *pattern, const char *s, size_t n) {
    return regex_matches(c, node, parse(c, node, pattern), s, n);
}

} // namespace sx
