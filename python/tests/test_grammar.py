"""Grammar.from_gbnf and Grammar.from_json_schema: what compiles, and the exact error
of every kind of bad grammar and bad schema."""

import json

import pytest

import grammask
from grammask import Grammar, GrammarError, SchemaError

PERSON = {
    "type": "object",
    "properties": {"name": {"type": "string"}, "age": {"type": "integer"}},
    "required": ["name", "age"],
}


def test_gbnf_keeps_its_text():
    text = 'root ::= "a" b*\nb ::= [0-9]\n'
    assert Grammar.from_gbnf(text).gbnf == text
    assert Grammar.from_gbnf(text.encode()).gbnf == text


BAD_GBNF = [
    # (text, code, message, line, column of the place the compiler names)
    ("root ::= x", "GM_E_UNDEFINED", "rule 'x' is used but never defined", 1, 10),
    ('x ::= "a"\nroot ::= "b"\n  "c" y', "GM_E_UNDEFINED",
     "rule 'y' is used but never defined", 3, 7),
    ('a ::= "x"', "GM_E_UNDEFINED", "missing 'root' rule", 1, 10),
    ('root ::= "a', "GM_E_SYNTAX", "unterminated literal", 1, 12),
    ('root = "a"', "GM_E_SYNTAX", "expected '::=' after 'root'", 1, 6),
    ("root ::= [a-", "GM_E_SYNTAX", "unterminated character class", 1, 13),
    ('root ::= "a" )', "GM_E_SYNTAX", "unexpected ')'", 1, 14),
    ('root ::= "é" )', "GM_E_SYNTAX", "unexpected ')'", 1, 15),  # the column counts bytes
    ('root ::= a\na ::= "x" | a "y"', "GM_E_LEFT_RECURSION", "left recursion in rule 'a'", 2, 1),
]


@pytest.mark.parametrize("text,code,message,line,column", BAD_GBNF)
def test_bad_gbnf_raises_with_message_code_and_place(text, code, message, line, column):
    with pytest.raises(GrammarError) as info:
        Grammar.from_gbnf(text)
    e = info.value
    assert (e.message, e.code, e.line, e.column) == (message, code, line, column)
    assert str(e) == f"{message} (line {line}, column {column})"
    assert isinstance(e, ValueError) and isinstance(e, grammask.GrammaskError)


def test_gbnf_must_be_text():
    with pytest.raises(TypeError, match="str or bytes"):
        Grammar.from_gbnf(42)
    with pytest.raises(TypeError, match="Grammar.from_gbnf"):
        Grammar()


def test_strict_subset_writes_the_strict_translators_text():
    assert Grammar.from_json_schema({"type": "integer"}, strict=True).gbnf == (
        'root ::= jws jint jws\n'
        'jws ::= ( " " | "\\t" | "\\n" | "\\r" )*\n'
        'jint ::= "-"? ( "0" | [1-9] [0-9]* )\n')
    as_dict = Grammar.from_json_schema(PERSON, strict=True).gbnf
    assert Grammar.from_json_schema(json.dumps(PERSON), strict=True).gbnf == as_dict


BAD_STRICT = [
    ('{"type":"strin"}', "unsupported schema: strin"),
    ("[]", "unsupported schema: schema node not an object"),
    ({"type": "object"}, "unsupported schema: object without properties"),
    ({"type": "string", "maxLength": 3}, "unsupported schema: maxLength"),
]


@pytest.mark.parametrize("schema,message", BAD_STRICT)
def test_bad_strict_schema_raises_with_the_translators_message(schema, message):
    with pytest.raises(SchemaError) as info:
        Grammar.from_json_schema(schema, strict=True)
    assert info.value.message == message and info.value.line is None


BAD_SCHEMAS = [
    # (schema text, code, message, line, column): the place is in the schema text
    ('{"type": "object",\n "properties": {"tags": {"uniqueItems": true}}}', "GM_E_UNSUPPORTED",
     "unsupported schema: uniqueItems (true) at #/properties/tags; option approximate drops it",
     2, 26),
    ('{"type":', "GM_E_SYNTAX", "invalid JSON: unexpected end of text at byte 8", 1, 9),
    ('{"type": "strin"}', "GM_E_SCHEMA", "invalid schema: type at #", 1, 2),
    ('{"type": "integer", "minimum": 5, "maximum": 2}', "GM_E_EMPTY",
     "schema admits no document", 1, 1),
    ('{"pattern": "(a)\\\\1"}', "GM_E_UNSUPPORTED",
     'unsupported schema: pattern ("(a)\\1") at #; \\1: a back-reference; option approximate '
     'drops it', 1, 2),
    # reference cycles that read nothing: these took the interpreter down with the C stack
    ('{"$ref": "#"}', "GM_E_SCHEMA", "invalid schema: $ref cycle without an object or array at #",
     1, 2),
    ('{"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}, "$ref": "#/$defs/a"}',
     "GM_E_SCHEMA", "invalid schema: $ref cycle without an object or array at #/$defs/b", 1, 46),
]


@pytest.mark.parametrize("text,code,message,line,column", BAD_SCHEMAS)
def test_bad_schema_raises_with_message_code_and_place(text, code, message, line, column):
    with pytest.raises(SchemaError) as info:
        Grammar.from_json_schema(text)
    e = info.value
    assert (e.message, e.code, e.line, e.column) == (message, code, line, column)


def documents(grammar, texts, vocab):
    """Which of texts a matcher over grammar takes whole and may end after."""
    out = []
    for text in texts:
        m = grammask.Matcher(grammar, vocab)
        out.append(all(m.accept_token(b) for b in text) and m.can_end())
    return out


BYTES = grammask.Vocabulary.from_tokens([bytes([b]) for b in range(256)] + [None], [256])


def test_translator_options_reach_the_translator():
    schema = {"type": "object", "properties": {"a": {"type": "integer"}}, "required": ["a"]}
    texts = [b'{"a":1}', b'{ "a": 1 }', b'{"a":1' + b" " * 30 + b"}", b'{"a":1,"b":2}']
    default = Grammar.from_json_schema(schema)
    assert documents(default, texts, BYTES) == [True, True, False, False]
    compact = Grammar.from_json_schema(schema, whitespace="none")
    assert documents(compact, texts, BYTES) == [True, False, False, False]
    loose = Grammar.from_json_schema(schema, whitespace="any", allow_additional=True)
    assert documents(loose, texts, BYTES) == [True, True, True, True]
    assert documents(Grammar.from_json_schema(schema, ws_max=40), texts, BYTES)[2]
    pretty = Grammar.from_json_schema(schema, whitespace="pretty", indent=4)
    assert documents(pretty, [b'{\n    "a": 1\n}', b'{\n  "a": 1\n}', b'{"a":1}'], BYTES) == [
        True, False, False]
    assert Grammar.from_json_schema({"uniqueItems": True}, ignore_unique_items=True)
    assert Grammar.from_json_schema({"format": "zzz"})
    with pytest.raises(SchemaError):
        Grammar.from_json_schema({"format": "zzz"}, strict_formats=True)
    with pytest.raises(SchemaError):
        Grammar.from_json_schema({"javaType": "X"}, strict_keywords=True)
    nullable = {"type": "string", "nullable": True}
    assert documents(Grammar.from_json_schema(nullable, draft="openapi-3.0"), [b"null"], BYTES) == [
        True]
    assert documents(Grammar.from_json_schema(nullable), [b"null"], BYTES) == [False]
    assert Grammar.from_json_schema({"type": "number"}, draft=4, exponent_digits=0)
    with pytest.raises(SchemaError) as info:
        Grammar.from_json_schema({"enum": list(range(50))}, max_rules=2)
    assert info.value.code == "GM_E_TOO_LARGE" and info.value.line is None


def test_approximations_are_listed_and_refusals_carry_the_whole_pointer():
    schema = {"properties": {"tags": {"type": "array", "uniqueItems": True},
                             "kind": {"oneOf": [{"type": "integer"}, {"minimum": 1}]}}}
    exact = Grammar.from_json_schema({"type": "integer"})
    assert exact.approximations == ()
    wide = Grammar.from_json_schema(schema, approximate=True)
    assert wide.approximations == (
        ("#/properties/tags", "uniqueItems", "repeated items"),
        ("#/properties/kind", "oneOf", "documents matching more than one alternative"))
    assert documents(wide, [b'{"tags":[1,1]}'], BYTES) == [True]
    deep = {"type": "array", "uniqueItems": True}
    for i in range(30):
        deep = {"properties": {f"a_rather_long_member_name_{i}": deep}}
    with pytest.raises(SchemaError) as info:
        Grammar.from_json_schema(deep)
    assert info.value.pointer == "#" + "".join(
        f"/properties/a_rather_long_member_name_{i}" for i in reversed(range(30)))
    assert len(info.value.message) < len(info.value.pointer)


def test_other_documents_come_from_the_resolver():
    item = {"type": "integer", "minimum": 1}
    schema = {"$id": "http://ex.com/root.json", "type": "array", "items": {"$ref": "item.json"}}
    texts = [b"[1,2]", b"[0]", b'["1"]']
    asked = []

    def fetch(uri):
        asked.append(uri)
        return json.dumps(item).encode() if uri == "http://ex.com/item.json" else None

    for resolver in ({"http://ex.com/item.json": item}, {"http://ex.com/item.json": json.dumps(item)},
                     fetch):
        grammar = Grammar.from_json_schema(schema, resolver=resolver)
        assert documents(grammar, texts, BYTES) == [True, False, False]
    assert asked == ["http://ex.com/item.json"]
    # base_uri places a schema without $id; a relative reference then resolves against it
    relative = Grammar.from_json_schema({"items": {"$ref": "item.json"}}, base_uri="file:///s/a.json",
                                        resolver={"file:///s/item.json": item})
    assert documents(relative, texts, BYTES) == [True, False, False]


def test_resolver_refusals_name_the_document_and_its_errors_come_out():
    with pytest.raises(SchemaError) as info:
        Grammar.from_json_schema({"$ref": "http://ex.com/gone.json"}, resolver={})
    assert info.value.message == ('unsupported schema: $ref ("http://ex.com/gone.json") at #; '
                                  "no document: http://ex.com/gone.json")
    assert (info.value.pointer, info.value.line) == ("#", 1)
    # a refusal inside the other document stands there, not in this text
    with pytest.raises(SchemaError) as info:
        Grammar.from_json_schema({"$ref": "http://ex.com/u.json"},
                                 resolver={"http://ex.com/u.json": {"uniqueItems": True}})
    assert info.value.pointer == "http://ex.com/u.json#" and info.value.line is None
    with pytest.raises(SchemaError, match="too many documents"):
        Grammar.from_json_schema({"$ref": "http://ex.com/a.json"}, max_documents=0,
                                 resolver={"http://ex.com/a.json": {}})

    def broken(uri):
        raise KeyError(uri)

    with pytest.raises(KeyError):
        Grammar.from_json_schema({"$ref": "http://ex.com/a.json"}, resolver=broken)
    with pytest.raises(TypeError, match="resolver must be"):
        Grammar.from_json_schema({"type": "integer"}, resolver=["http://ex.com/a.json"])


@pytest.mark.parametrize("options,error,fragment", [
    ({"whitespace": "tabs"}, ValueError, "whitespace must be"),
    ({"draft": 5}, ValueError, "draft must be"),
    ({"allow_additional": 1}, TypeError, "must be True or False"),
    ({"ws_max": -1}, ValueError, "ws_max must be an int"),
    ({"tabs": 2}, TypeError, "unexpected keyword argument 'tabs'"),
    ({"strict": True, "ws_max": 3}, TypeError, "strict=True takes no options"),
])
def test_bad_options(options, error, fragment):
    with pytest.raises(error, match=fragment):
        Grammar.from_json_schema({"type": "integer"}, **options)


def test_schema_must_be_text_or_dict():
    with pytest.raises(TypeError, match="str or bytes"):
        Grammar.from_json_schema(3)
    with pytest.raises(SchemaError, match="NUL"):
        Grammar.from_json_schema('{"const":"a\0"}', strict=True)
    assert Grammar.from_json_schema({"const": "a\0"}).gbnf  # JSON text escapes the NUL


def test_the_layout_check_catches_a_mirror_out_of_step():
    import ctypes

    from grammask import _native

    class short(ctypes.Structure):  # the matcher options without their last field
        _fields_ = _native.gm_matcher_options._fields_[:-1]

    class shifted(ctypes.Structure):  # a field the header does not have, after ws_max
        _fields_ = (_native.sx_options._fields_[:2] + [("indent", ctypes.c_uint)]
                    + _native.sx_options._fields_[2:])

    with pytest.raises(ImportError, match="short does not match.*the record is larger"):
        _native._check_layout(short, "gm_matcher_options_init")
    with pytest.raises(ImportError, match="shifted does not match.*exponent_digits=0"):
        _native._check_layout(shifted, "sx_options_init", ws_max=24, exponent_digits=3)
