// A small JSON grammar (objects, arrays, lowercase strings, digits, spaces) that the walk tests of
// both recognisers share: every construct the hot loop meets, in seven rules.
#ifndef GRAMMASK_TESTING_SMALL_JSON_H
#define GRAMMASK_TESTING_SMALL_JSON_H

inline constexpr const char *kSmallJsonGrammar = R"(root ::= value
value ::= obj | arr | str | num | "true"
obj ::= "{" ws ( str ws ":" ws value ws ( "," ws str ws ":" ws value ws )* )? "}"
arr ::= "[" ws ( value ws ( "," ws value ws )* )? "]"
str ::= "\"" [a-z]* "\""
num ::= [0-9]+
ws ::= [ ]*
)";

#endif
