// Postfix operators: rewrite an item followed by '*', '+' or '?' into two
// generated rules, since the compiled form has no repetition or option.
//
//   X*  ->  A ::= X    B ::= A B |       and X is replaced by B
//   X+  ->  A ::= X    B ::= A B | A
//   X?  ->  A ::= X    B ::= A |
#include "grammar/grammar_internal.h"

namespace {

// Every step of the rewrite; false at the first that fails.
bool rewrite(gr_grammar *g, int rule, int alt, int start, char op) {
    int k = g->rules[rule].alts[alt].nelems - start;
    int a = gr__gen_rule(g);
    if (a < 0 || gr__alt_new(g, a) != 0) return false;
    for (int i = 0; i < k; i++) {
        gr_elem e = g->rules[rule].alts[alt].elems[start + i];
        if (gr__elem_push(g, a, 0, e) != 0) return false;
    }
    g->rules[rule].alts[alt].nelems = start;
    int b = gr__gen_rule(g);
    if (b < 0 || gr__alt_new(g, b) != 0 || gr__elem_push(g, b, 0, gr__ref(a)) != 0) return false;
    if (op != '?' && gr__elem_push(g, b, 0, gr__ref(b)) != 0) return false;
    int second = gr__alt_new(g, b);
    if (second < 0) return false;
    if (op == '+' && gr__elem_push(g, b, second, gr__ref(a)) != 0) return false;
    return gr__elem_push(g, rule, alt, gr__ref(b)) == 0;
}

} // namespace

extern "C" int gr__postfix(gr_grammar *g, int rule, int alt, int start, char op) {
    // The empty literal leaves nothing to repeat, so the operator has no effect.
    if (g->rules[rule].alts[alt].nelems - start <= 0) return 0;
    if (!rewrite(g, rule, alt, start, op)) return gr__error(g, "grammar is too large");
    return 0;
}
