// The random grammars of random_grammar.h.
#include "testing/random_grammar.h"

// Builds the text by recursive descent: body joins alternatives, alt strings items together, and
// item may open a group that calls body again. All draws come from one generator, so a result
// depends on the seed and on the calls made before.
std::string random_grammar::grammar() {
    std::string out;
    for (int i = 0; i < rules_; ++i) out += name(i) + " ::= " + body(0) + "\n";
    return out;
}

std::vector<uint8_t> random_grammar::bytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t &c : out) c = static_cast<uint8_t>(pick(256));
    return out;
}

std::string random_grammar::body(int depth) {
    std::string out = alt(depth);
    for (int n = pick(3); n > 0; --n) out += " | " + alt(depth);
    return out;
}

std::string random_grammar::alt(int depth) {
    std::string out;
    // A draw of 0 leaves the alternative empty.
    for (int n = pick(4); n > 0; --n) out += " " + item(depth);
    return out;
}

std::string random_grammar::item(int depth) {
    static const char *const classes[] = {"[ab]", "[^a]", "[a-c]", "[c]", "[]", "[b-b]"};
    static const char *const ops[] = {"*", "+", "?"};
    std::string out;
    // Of ten draws, three give a literal, two a class, three a reference and two a group. At depth
    // 2 the group draws become references, which ends the recursion.
    const int kind = pick(10);
    if (kind < 3) {
        out = "\"";
        for (int n = pick(3); n > 0; --n) out += static_cast<char>('a' + pick(3));
        out += "\"";
    } else if (kind < 5) {
        out = classes[pick(6)];
    } else if (kind < 8 || depth >= 2) {
        out = name(pick(rules_));
    } else {
        out = "(" + body(depth + 1) + " )";
    }
    if (pick(4) == 0) out += ops[pick(3)];
    return out;
}
