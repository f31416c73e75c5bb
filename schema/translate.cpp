// Schema-to-GBNF translation: walks the schema tree and writes the whole
// schema as one expression on the root line, then the shared JSON rules that
// the expression refers to.
#include "schema/translate_internal.h"

#include "schema/builder_internal.h"
#include "schema/json_reader_internal.h"
#include "schema/schema.h"

#include "base/alloc_internal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Every member name a schema node may carry; any other is refused rather
// than silently ignored, since ignoring it would widen what the grammar lets
// through. The last six carry no meaning for the grammar.
const char *const kKeywords[] = {
    "const",
    "enum",
    "type",
    "properties",
    "required",
    "items",
    "minItems",
    "$schema",
    "title",
    "description",
    "default",
    "examples",
    "additionalProperties",
};

const char kJwsRule[] = R"gbnf(jws ::= ( " " | "\t" | "\n" | "\r" )*
)gbnf";
const char kJstrRules[] = R"gbnf(jstr ::= "\"" jchar* "\""
jchar ::= [^"\\\x00-\x1f] | "\\" ( ["\\/bfnrt] | "u" jhex jhex jhex jhex )
jhex ::= [0-9a-fA-F]
)gbnf";
const char kJnumRule[] =
    R"gbnf(jnum ::= "-"? ( "0" | [1-9] [0-9]* ) ( "." [0-9]+ )? ( ( "e" | "E" ) ( "+" | "-" )? [0-9]+ )?
)gbnf";
const char kJintRule[] = R"gbnf(jint ::= "-"? ( "0" | [1-9] [0-9]* )
)gbnf";

bool is_keyword(const char *name) {
    for (const char *k : kKeywords)
        if (std::strcmp(name, k) == 0) return true;
    return false;
}

// The first member of an object node with this name: a repeated keyword
// counts only once.
const jval *member(const jval *node, const char *name) {
    for (int32_t i = 0; i < node->count; i++)
        if (std::strcmp(node->keys[i], name) == 0) return node->items[i];
    return nullptr;
}

// Whole numbers below 10^15 in magnitude print as integers, so that -0 and
// 2.0 come out as "0" and "2"; anything else prints as "%.17g" does in the "C"
// locale: 17 significant digits, enough to read back as the same double.
// to_chars, unlike printf, takes no decimal point from the host's locale.
void put_number(sgb *b, double d) {
    char text[40];
    text[0] = '"';
    std::to_chars_result r =
        d == std::floor(d) && d > -1e15 && d < 1e15
            ? std::to_chars(text + 1, text + sizeof text - 2, static_cast<long long>(d))
            : std::to_chars(text + 1, text + sizeof text - 2, d, std::chars_format::general, 17);
    r.ptr[0] = '"';
    r.ptr[1] = '\0';
    sgb_put(b, text);
}

/* constant -> string | number | true | false | null , as one literal */
void put_constant(sgb *b, const jval *v, const char *container_refusal) {
    switch (v->kind) {
    case J_STRING: sgb_put_json_string_lit(b, v->str); break;
    case J_BOOL: sgb_put(b, v->bool_val ? "\"true\"" : "\"false\""); break;
    case J_NULL: sgb_put(b, "\"null\""); break;
    case J_NUMBER:
        // An infinity or NaN has no JSON text, so no literal could match a
        // valid document.
        if (!std::isfinite(v->num))
            sgb_refuse(b, "non-finite number");
        else
            put_number(b, v->num);
        break;
    default: sgb_refuse(b, container_refusal); break;
    }
}

/* enum -> '(' constant ( '|' constant )* ')' */
void put_enum(sgb *b, const jval *e) {
    if (e->kind != J_ARRAY || e->count == 0) {
        sgb_refuse(b, "empty enum");
        return;
    }
    sgb_put(b, "( ");
    for (int32_t i = 0; i < e->count && !b->failed; i++) {
        if (i > 0) sgb_put(b, " | ");
        put_constant(b, e->items[i], "enum member type");
    }
    sgb_put(b, " )");
}

// Whether some string element of required names the property.
bool listed(const jval *required, const char *name) {
    for (int32_t i = 0; i < required->count; i++) {
        const jval *r = required->items[i];
        if (r->kind == J_STRING && std::strcmp(r->str, name) == 0) return true;
    }
    return false;
}

/* object -> '{' ( key ':' schema ( ',' key ':' schema )* )? '}' , every
 * property present, in the order of properties */
void put_object(sgb *b, const jval *node, int32_t depth) {
    const jval *props = member(node, "properties");
    const jval *required = member(node, "required");
    if (props == nullptr || props->kind != J_OBJECT) {
        sgb_refuse(b, "object without properties");
        return;
    }
    if (props->count == 0) {
        sgb_put(b, "\"{\" jws \"}\"");
        return;
    }
    if (required != nullptr) {
        if (required->kind != J_ARRAY) {
            sgb_refuse(b, "required not an array");
            return;
        }
        if (required->count != props->count) {
            sgb_refuse(b, "required must list every property (strict)");
            return;
        }
        for (int32_t i = 0; i < props->count; i++) {
            if (!listed(required, props->keys[i])) {
                sgb_refuse(b, "property not in required (strict)");
                return;
            }
        }
    }
    sgb_put(b, "\"{\" jws ");
    for (int32_t i = 0; i < props->count && !b->failed; i++) {
        if (i > 0) sgb_put(b, "\",\" jws ");
        sgb_put_json_string_lit(b, props->keys[i]);
        sgb_put(b, " jws \":\" jws ");
        sgb_value(b, props->items[i], depth + 1);
        sgb_put(b, " jws ");
    }
    sgb_put(b, "\"}\"");
}

/* array -> '[' ( item ( ',' item )* )? ']' , or with the item required when
 * minItems is 1; the item expression is written out twice */
void put_array(sgb *b, const jval *node, int32_t depth) {
    const jval *items = member(node, "items");
    const jval *min_items = member(node, "minItems");
    bool one_or_more = false;
    if (min_items != nullptr && min_items->kind == J_NUMBER) {
        if (min_items->num > 1) {
            sgb_refuse(b, "minItems > 1");
            return;
        }
        one_or_more = min_items->num == 1;
    }
    if (items == nullptr) {
        sgb_refuse(b, "array without items");
        return;
    }
    sgb_put(b, one_or_more ? "\"[\" jws " : "\"[\" jws ( ");
    sgb_value(b, items, depth + 1);
    sgb_put(b, " jws ( \",\" jws ");
    sgb_value(b, items, depth + 1);
    sgb_put(b, one_or_more ? " jws )* \"]\"" : " jws )* )? \"]\"");
}

void put_typed(sgb *b, const jval *node, const char *type, int32_t depth) {
    if (std::strcmp(type, "object") == 0) {
        put_object(b, node, depth);
    } else if (std::strcmp(type, "array") == 0) {
        put_array(b, node, depth);
    } else if (std::strcmp(type, "string") == 0) {
        b->need_jstr = 1;
        sgb_put(b, "jstr");
    } else if (std::strcmp(type, "number") == 0) {
        b->need_jnum = 1;
        sgb_put(b, "jnum");
    } else if (std::strcmp(type, "integer") == 0) {
        b->need_jint = 1;
        sgb_put(b, "jint");
    } else if (std::strcmp(type, "boolean") == 0) {
        sgb_put(b, "( \"true\" | \"false\" )");
    } else if (std::strcmp(type, "null") == 0) {
        sgb_put(b, "\"null\"");
    } else {
        sgb_refuse(b, type);
    }
}

void put_message(char *err, size_t errlen, const char *message) {
    if (err != nullptr && errlen > 0) std::snprintf(err, errlen, "%s", message);
}

} // namespace

extern "C" {

/* schema -> const | enum | type-form , the checks in a fixed order */
void sgb_value(sgb *b, const jval *v, int32_t depth) {
    if (b->failed) return;
    if (depth > SGB_MAX_DEPTH) return sgb_refuse(b, "nesting too deep");
    if (v == nullptr || v->kind != J_OBJECT) return sgb_refuse(b, "schema node not an object");
    if (v->count == 0) return sgb_refuse(b, "missing type");
    for (int32_t i = 0; i < v->count; i++)
        if (!is_keyword(v->keys[i])) return sgb_refuse(b, v->keys[i]);
    if (const jval *c = member(v, "const")) return put_constant(b, c, "const type");
    if (const jval *e = member(v, "enum")) return put_enum(b, e);
    const jval *type = member(v, "type");
    if (type == nullptr || type->kind != J_STRING) return sgb_refuse(b, "missing type");
    put_typed(b, v, type->str, depth);
}

char *schema_to_gbnf(const char *schema, char *err, size_t errlen) {
    j_reader r = {schema};
    jval *tree = j_parse_val(&r);
    if (tree == nullptr) {
        put_message(err, errlen, "schema: json parse failed");
        return nullptr;
    }
    sgb b = {};
    sgb_put(&b, "root ::= jws ");
    sgb_value(&b, tree, 0);
    sgb_put(&b, " jws\n");
    sgb_put(&b, kJwsRule);
    if (b.need_jstr) sgb_put(&b, kJstrRules);
    if (b.need_jnum) sgb_put(&b, kJnumRule);
    if (b.need_jint) sgb_put(&b, kJintRule);
    sgb_free_jval(tree);
    if (!b.failed && b.buf != nullptr) return b.buf;
    // An empty message means only memory ran out: no refusal was recorded.
    put_message(err, errlen, b.err[0] != '\0' ? b.err : "schema: compile failed");
    gr__mem_release(b.buf);
    return nullptr;
}
}
