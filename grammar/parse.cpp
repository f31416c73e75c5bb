// The GBNF rule parser: one forward pass over the text that appends each item
// to the rule table as soon as it has been read.
#include "grammar/grammar_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool is_ident_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Only these four: vertical tab and form feed are not whitespace here.
bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* gap -> { whitespace | '#' { any byte but line feed } } */
void skip_gap(const char **cur) {
    const char *p = *cur;
    for (;;) {
        if (is_space(static_cast<unsigned char>(*p))) {
            p++;
        } else if (*p == '#') {
            while (*p != '\0' && *p != '\n') p++;
        } else {
            break;
        }
    }
    *cur = p;
}

/* identifier -> { A-Z | a-z | 0-9 | '_' | '-' }, maximal; returns its length */
int ident_len(const char *p) {
    const char *q = p;
    while (is_ident_char(static_cast<unsigned char>(*q))) q++;
    return static_cast<int>(q - p);
}

// The one look-ahead of the notation: whether a gap and "::=" follow.
bool defines_after(const char *p) {
    skip_gap(&p);
    return std::strncmp(p, "::=", 3) == 0;
}

/* item -> ref | literal | class | '(' body ')'
 * Appends the item's elements to the current alternative. Returns 1 after an
 * item, 0 when a rule body ends at the next definition's identifier, -1 on
 * failure. */
int item(gr_grammar *g, int rule, int alt, const char **cur, int nesting, int in_group) {
    const char *p = *cur;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return gr__lit(g, rule, alt, cur) == 0 ? 1 : -1;
    if (c == '[') return gr__cls(g, rule, alt, cur) == 0 ? 1 : -1;
    if (c == '(') {
        *cur = p + 1;
        int group = gr__gen_rule(g);
        if (group < 0) return gr__error(g, "grammar is too large");
        if (gr__alts(g, group, cur, nesting + 1, 1) != 0) return -1;
        skip_gap(cur);
        if (**cur != ')') return gr__error(g, "missing ')'");
        (*cur)++;
        if (gr__elem_push(g, rule, alt, gr__ref(group)) != 0) return gr__error(g, "out of memory");
        return 1;
    }
    if (is_ident_char(c)) {
        int len = ident_len(p);
        if (!in_group && defines_after(p + len)) return 0;
        int ref = gr__rule(g, p, len);
        if (ref < 0) return gr__error(g, "too many rules");
        if (gr__elem_push(g, rule, alt, gr__ref(ref)) != 0) return gr__error(g, "out of memory");
        *cur = p + len;
        return 1;
    }
    return gr__error(g, "unexpected character '%c'", c);
}

} // namespace

extern "C" {

int gr__error(gr_grammar *g, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g->err, sizeof g->err, fmt, ap);
    va_end(ap);
    return -1;
}

/* body -> alternative { '|' alternative }
 * alternative -> { item [ '*' | '+' | '?' ] }
 * A rule body ends at the end of the text or at the identifier of the next
 * definition; a group's body ends at its ')', which is left for the caller. */
int gr__alts(gr_grammar *g, int rule, const char **cur, int nesting, int in_group) {
    if (nesting > GR_MAX_NESTING) return gr__error(g, "groups are nested too deeply");
    int alt = gr__alt_new(g, rule);
    if (alt < 0) return gr__error(g, "out of memory");
    for (;;) {
        skip_gap(cur);
        char c = **cur;
        if (c == '\0') return in_group ? gr__error(g, "missing ')'") : 0;
        if (c == ')') return in_group ? 0 : gr__error(g, "unexpected ')'");
        if (c == '|') {
            (*cur)++;
            alt = gr__alt_new(g, rule);
            if (alt < 0) return gr__error(g, "out of memory");
            continue;
        }
        int start = g->rules[rule].alts[alt].nelems;
        int got = item(g, rule, alt, cur, nesting, in_group);
        if (got <= 0) return got;
        skip_gap(cur);
        char op = **cur;
        if (op == '*' || op == '+' || op == '?') {
            if (gr__postfix(g, rule, alt, start, op) != 0) return -1;
            (*cur)++;
        }
    }
}

/* grammar -> gap { identifier gap '::=' body gap } */
int gr_parse(gr_grammar *g, const char *text) {
    std::memset(g, 0, sizeof *g);
    g->root_rule = -1;
    const char *cur = text;
    for (;;) {
        skip_gap(&cur);
        if (*cur == '\0') break;
        int len = ident_len(cur);
        if (len == 0) return gr__error(g, "expected a rule, found '%c'", *cur);
        const char *after = cur + len;
        skip_gap(&after);
        if (std::strncmp(after, "::=", 3) != 0)
            return gr__error(g, "expected '::=' after '%.*s'", len, cur);
        int rule = gr__rule(g, cur, len);
        if (rule < 0) return gr__error(g, "too many rules");
        if (g->rules[rule].nalts > 0) return gr__error(g, "duplicate rule '%.*s'", len, cur);
        cur = after + 3;
        if (gr__alts(g, rule, &cur, 0, 0) != 0) return -1;
    }
    for (int i = 0; i < g->nrules; i++) {
        if (std::strcmp(g->rules[i].name, "root") == 0) g->root_rule = i;
        if (g->rules[i].nalts == 0)
            return gr__error(g, "rule '%s' is used but never defined", g->rules[i].name);
    }
    if (g->root_rule < 0) return gr__error(g, "missing 'root' rule");
    return 0;
}
}
