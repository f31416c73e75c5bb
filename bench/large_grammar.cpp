// A grammar of the size a real language has, written by hand: a small typed scripting language
// with modules, declarations, statements, expressions by precedence, and its lexical rules.
#include "bench/workloads.h"

namespace bench {

// Holds the grammar as one raw string, so the # lines and line breaks inside it are part of the
// text its reader gets. White space is explicit: ws may match nothing, ws1 needs at least one
// space or comment, and a line comment ends only at its newline. Each expression level calls the
// next tighter one and repeats over its operators instead of recursing on the left: in 1 + 2 * 3,
// add-expr takes 1 and the plus, then mul-expr takes 2 * 3 whole. Assignment recurses on its right
// side, while a comparison takes at most one operator, so a < b < c needs parentheses.
const char *const large_grammar = R"GBNF(
# Modules: a header, imports, then declarations.
root ::= ws module-header? ( import ws )* ( declaration ws )*
module-header ::= "module" ws1 path ws ";" ws
import ::= "import" ws1 path ( ws "as" ws1 ident )? ws import-list? ws ";"
import-list ::= "{" ws import-item ( ws "," ws import-item )* ws ","? ws "}"
import-item ::= ident ( ws "as" ws1 ident )?
path ::= ident ( "::" ident )*

declaration ::= attribute-list? visibility? ( const-decl | static-decl | type-alias
              | struct-decl | enum-decl | union-decl | trait-decl | impl-decl
              | function-decl | test-decl | macro-decl )
visibility ::= ( "pub" ( "(" ws ( "crate" | "module" | "super" ) ws ")" )? ) ws1
attribute-list ::= ( attribute ws )+
attribute ::= "@" path ( "(" ws attr-args? ws ")" )?
attr-args ::= attr-arg ( ws "," ws attr-arg )*
attr-arg ::= ident ws "=" ws literal | literal | path

const-decl ::= "const" ws1 ident ws ":" ws type ws "=" ws expr ws ";"
static-decl ::= "static" ws1 ( "mut" ws1 )? ident ws ":" ws type ws ( "=" ws expr ws )? ";"
type-alias ::= "type" ws1 ident ws generic-params? ws "=" ws type ws ";"

struct-decl ::= "struct" ws1 ident ws generic-params? ws where-clause? ws
                ( struct-body | tuple-body ws ";" | ";" )
struct-body ::= "{" ws ( field ( ws "," ws field )* ws ","? )? ws "}"
field ::= attribute-list? visibility? ident ws ":" ws type ( ws "=" ws expr )?
tuple-body ::= "(" ws ( tuple-field ( ws "," ws tuple-field )* ws ","? )? ws ")"
tuple-field ::= attribute-list? visibility? type

enum-decl ::= "enum" ws1 ident ws generic-params? ws ( ":" ws int-type ws )? "{" ws
              ( variant ( ws "," ws variant )* ws ","? )? ws "}"
variant ::= attribute-list? ident ws ( struct-body | tuple-body | "=" ws expr )?
union-decl ::= "union" ws1 ident ws generic-params? ws struct-body

trait-decl ::= "trait" ws1 ident ws generic-params? ws ( ":" ws bounds ws )? where-clause? ws
               "{" ws ( trait-item ws )* "}"
trait-item ::= attribute-list? ( function-sig ws ( ";" | block ) | "type" ws1 ident ws
               ( ":" ws bounds ws )? ";" | const-decl )
impl-decl ::= "impl" ws generic-params? ws ( "!"? path ws generic-args? ws "for" ws1 )? type ws
              where-clause? ws "{" ws ( impl-item ws )* "}"
impl-item ::= attribute-list? visibility? ( function-decl | type-alias | const-decl )

function-decl ::= function-sig ws block
function-sig ::= ( "async" ws1 )? ( "unsafe" ws1 )? "fn" ws1 ident ws generic-params? ws
                 "(" ws param-list? ws ")" ws ( "->" ws type ws )? where-clause?
param-list ::= self-param ( ws "," ws param )* ws ","? | param ( ws "," ws param )* ws ","?
self-param ::= ( "&" ws ( lifetime ws1 )? ( "mut" ws1 )? )? "self" ( ws ":" ws type )?
param ::= attribute-list? pattern ws ":" ws type ( ws "=" ws expr )?
test-decl ::= "test" ws1 string-lit ws block
macro-decl ::= "macro" ws1 ident ws "(" ws ( macro-param ( ws "," ws macro-param )* )? ws ")"
               ws block
macro-param ::= "$" ident ws ":" ws ( "expr" | "ident" | "type" | "block" | "pattern" )

generic-params ::= "<" ws generic-param ( ws "," ws generic-param )* ws ","? ws ">"
generic-param ::= lifetime ( ws ":" ws lifetime ( ws "+" ws lifetime )* )?
                | "const" ws1 ident ws ":" ws type ( ws "=" ws expr )?
                | ident ( ws ":" ws bounds )? ( ws "=" ws type )?
generic-args ::= "<" ws generic-arg ( ws "," ws generic-arg )* ws ","? ws ">"
generic-arg ::= lifetime | type | "{" ws expr ws "}" | literal | ident ws "=" ws type
where-clause ::= "where" ws1 where-pred ( ws "," ws where-pred )* ws ","?
where-pred ::= ( "for" ws generic-params ws )? type ws ":" ws bounds | lifetime ws ":" ws lifetime
bounds ::= bound ( ws "+" ws bound )*
bound ::= lifetime | "?"? ( "for" ws generic-params ws )? path ws generic-args? | "(" ws bound ws ")"
lifetime ::= "'" ident

# Types.
type ::= type-no-bounds | "impl" ws1 bounds | "dyn" ws1 bounds
type-no-bounds ::= path-type | ref-type | ptr-type | array-type | tuple-type | fn-type
                 | "!" | "_" | "(" ws type ws ")" | int-type | float-type | "bool" | "char"
                 | "str" | "Self"
path-type ::= "::"? path-segment ( "::" path-segment )*
path-segment ::= ident ( ws generic-args )?
ref-type ::= "&" ws ( lifetime ws1 )? ( "mut" ws1 )? type-no-bounds
ptr-type ::= "*" ws ( "const" | "mut" ) ws1 type-no-bounds
array-type ::= "[" ws type ( ws ";" ws expr )? ws "]"
tuple-type ::= "(" ws ( type ws "," ( ws type ( ws "," ws type )* ws ","? )? )? ws ")"
fn-type ::= ( "unsafe" ws1 )? "fn" ws "(" ws ( type ( ws "," ws type )* ws ","? )? ws ")"
            ( ws "->" ws type )?
int-type ::= ( "i" | "u" ) ( "8" | "16" | "32" | "64" | "128" | "size" )
float-type ::= "f32" | "f64"

# Statements and blocks.
block ::= "{" ws ( statement ws )* ( expr ws )? "}"
statement ::= ";" | let-stmt | item-stmt | expr-stmt | return-stmt | break-stmt
            | continue-stmt | defer-stmt | assert-stmt
let-stmt ::= "let" ws1 ( "mut" ws1 )? pattern ( ws ":" ws type )? ( ws "=" ws expr )?
             ( ws "else" ws block )? ws ";"
item-stmt ::= const-decl | static-decl | function-decl | struct-decl | enum-decl
expr-stmt ::= block-like-expr ( ws ";" )? | expr ws ";"
return-stmt ::= "return" ( ws1 expr )? ws ";"
break-stmt ::= "break" ( ws1 label )? ( ws1 expr )? ws ";"
continue-stmt ::= "continue" ( ws1 label )? ws ";"
defer-stmt ::= "defer" ws ( block | expr ws ";" )
assert-stmt ::= "assert" ws "(" ws expr ( ws "," ws string-lit )? ws ")" ws ";"
label ::= "'" ident

block-like-expr ::= block | if-expr | match-expr | loop-expr | while-expr | for-expr
                  | unsafe-block | async-block
if-expr ::= "if" ws1 condition ws block ( ws "else" ws ( if-expr | block ) )?
condition ::= "let" ws1 pattern ws "=" ws expr | expr
match-expr ::= "match" ws1 expr ws "{" ws ( match-arm ( ws "," ws match-arm )* ws ","? )? ws "}"
match-arm ::= attribute-list? pattern ( ws "if" ws1 expr )? ws "=>" ws ( block-like-expr | expr )
loop-expr ::= ( label ws ":" ws )? "loop" ws block
while-expr ::= ( label ws ":" ws )? "while" ws1 condition ws block
for-expr ::= ( label ws ":" ws )? "for" ws1 pattern ws1 "in" ws1 expr ws block
unsafe-block ::= "unsafe" ws block
async-block ::= "async" ws ( "move" ws1 )? block

# Expressions, loosest binding first.
expr ::= assign-expr
assign-expr ::= range-expr ( ws assign-op ws assign-expr )?
assign-op ::= "=" | "+=" | "-=" | "*=" | "/=" | "%=" | "&=" | "|=" | "^=" | "<<=" | ">>="
range-expr ::= or-expr ( ws ( "..=" | ".." ) ws or-expr? )? | ( "..=" | ".." ) ws or-expr?
or-expr ::= and-expr ( ws "||" ws and-expr )*
and-expr ::= cmp-expr ( ws "&&" ws cmp-expr )*
cmp-expr ::= bitor-expr ( ws cmp-op ws bitor-expr )?
cmp-op ::= "==" | "!=" | "<=" | ">=" | "<" | ">"
bitor-expr ::= bitxor-expr ( ws "|" ws bitxor-expr )*
bitxor-expr ::= bitand-expr ( ws "^" ws bitand-expr )*
bitand-expr ::= shift-expr ( ws "&" ws shift-expr )*
shift-expr ::= add-expr ( ws ( "<<" | ">>" ) ws add-expr )*
add-expr ::= mul-expr ( ws ( "+" | "-" ) ws mul-expr )*
mul-expr ::= cast-expr ( ws ( "*" | "/" | "%" ) ws cast-expr )*
cast-expr ::= unary-expr ( ws1 "as" ws1 type-no-bounds )*
unary-expr ::= ( ( "-" | "!" | "*" | "&" ( ws "mut" ws1 )? ) ws )* postfix-expr
postfix-expr ::= primary-expr ( ws postfix-op )*
postfix-op ::= "?" | "." ws ident ( ws "::" ws generic-args )? ( ws call-args )?
             | "." ws digits | "." ws "await" | call-args | "[" ws expr ws "]"
call-args ::= "(" ws ( expr ( ws "," ws expr )* ws ","? )? ws ")"
primary-expr ::= literal | path-expr | struct-expr | tuple-expr | array-expr | closure-expr
               | block-like-expr | "(" ws expr ws ")" | macro-call | "self" | "Self"
path-expr ::= "::"? path-segment-expr ( "::" path-segment-expr )*
path-segment-expr ::= ident ( "::" generic-args )?
struct-expr ::= path-expr ws "{" ws ( field-init ( ws "," ws field-init )* ws ","? )?
                ( ws ".." ws expr )? ws "}"
field-init ::= ident ( ws ":" ws expr )? | digits ws ":" ws expr
tuple-expr ::= "(" ws ( expr ws "," ( ws expr ( ws "," ws expr )* ws ","? )? )? ws ")"
array-expr ::= "[" ws ( expr ( ws ";" ws expr | ( ws "," ws expr )* ws ","? ) )? ws "]"
closure-expr ::= ( "move" ws1 )? ( "||" | "|" ws ( closure-param ( ws "," ws closure-param )*
                 ws ","? )? ws "|" ) ws ( "->" ws type ws block | expr )
closure-param ::= pattern ( ws ":" ws type )?
macro-call ::= path-expr "!" ws ( call-args | "[" ws ( expr ( ws "," ws expr )* )? ws "]" | block )

# Patterns.
pattern ::= pattern-alt ( ws "|" ws pattern-alt )*
pattern-alt ::= literal-pattern | range-pattern | ident-pattern | "_" | ".." | ref-pattern
              | tuple-pattern | slice-pattern | struct-pattern | tuple-struct-pattern | path-expr
ident-pattern ::= ( "ref" ws1 )? ( "mut" ws1 )? ident ( ws "@" ws pattern-alt )?
literal-pattern ::= "-"? ( int-lit | float-lit ) | string-lit | char-lit | bool-lit
range-pattern ::= literal-pattern ws ( "..=" | "..." ) ws literal-pattern
ref-pattern ::= ( "&" | "&&" ) ws ( "mut" ws1 )? pattern-alt
tuple-pattern ::= "(" ws ( pattern ( ws "," ws pattern )* ws ","? )? ws ")"
slice-pattern ::= "[" ws ( pattern ( ws "," ws pattern )* ws ","? )? ws "]"
struct-pattern ::= path-expr ws "{" ws ( field-pattern ( ws "," ws field-pattern )* ws ","? )?
                   ( ws ".." )? ws "}"
field-pattern ::= ( "ref" ws1 )? ( "mut" ws1 )? ident ( ws ":" ws pattern )?
tuple-struct-pattern ::= path-expr ws tuple-pattern

# Literals.
literal ::= float-lit | int-lit | string-lit | raw-string-lit | byte-string-lit | char-lit
          | byte-lit | bool-lit | "null"
bool-lit ::= "true" | "false"
int-lit ::= ( dec-lit | hex-lit | oct-lit | bin-lit ) int-suffix?
dec-lit ::= [0-9] [0-9_]*
hex-lit ::= "0x" [0-9a-fA-F_]* [0-9a-fA-F] [0-9a-fA-F_]*
oct-lit ::= "0o" [0-7_]* [0-7] [0-7_]*
bin-lit ::= "0b" [01_]* [01] [01_]*
int-suffix ::= int-type
float-lit ::= dec-lit "." dec-lit? exponent? float-suffix? | dec-lit exponent float-suffix?
            | dec-lit float-suffix
exponent ::= [eE] [+-]? [0-9_]* [0-9] [0-9_]*
float-suffix ::= float-type
digits ::= [0-9]+
string-lit ::= "\"" ( string-char | escape | "\\\n" )* "\""
string-char ::= [^"\\\r]
raw-string-lit ::= "r\"" [^"]* "\"" | "r#\"" ( [^"] | "\"" [^#] )* "\"#"
byte-string-lit ::= "b\"" ( [\x20-\x21\x23-\x5b\x5d-\x7e] | byte-escape )* "\""
char-lit ::= "'" ( [^'\\\n\r\t] | escape ) "'"
byte-lit ::= "b'" ( [\x20-\x26\x28-\x5b\x5d-\x7e] | byte-escape ) "'"
escape ::= byte-escape | "\\u{" hex hex? hex? hex? hex? hex? "}"
byte-escape ::= "\\" ( [nrt0'"\\] | "x" hex hex )
hex ::= [0-9a-fA-F]

# Lexical rules: identifiers, white space and comments.
ident ::= ( [a-zA-Z] | "_" [a-zA-Z0-9_] ) [a-zA-Z0-9_]* | "r#" [a-zA-Z_] [a-zA-Z0-9_]*
ws ::= ( space | comment )*
ws1 ::= ( space | comment )+
space ::= [ \t\n\r]
comment ::= line-comment | block-comment
line-comment ::= "//" [^\n]* "\n"
block-comment ::= "/*" ( [^*] | "*"+ [^*/] )* "*"+ "/"
)GBNF";

} // namespace bench
