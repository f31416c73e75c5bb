"""Grammar.from_gbnf and Grammar.from_json_schema: what compiles, and the exact error
of every kind of bad grammar and bad schema."""

import json
import os
import subprocess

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
    ('x ::= "a"\nroot ::= "b"\n  "c" y', "GM_E_UNDEFINED", "rule 'y' is used but never defined", 3, 7),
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


def test_strict_schema_as_dict_or_text_gives_the_tools_grammar(tmp_path):
    as_dict = Grammar.from_json_schema(PERSON, strict=True).gbnf
    assert Grammar.from_json_schema(json.dumps(PERSON), strict=True).gbnf == as_dict
    cli = os.environ.get("GRAMMASK_CLI")
    if cli:  # the command-line tool over the same C translator writes the same text
        path = tmp_path / "person.schema.json"
        path.write_text(json.dumps(PERSON))
        args = [cli, "schema", str(path)]
        assert subprocess.run(args, capture_output=True, text=True, check=True).stdout == as_dict
    assert as_dict.startswith("root ::= ")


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
    assert info.value.message == message


def test_schema_must_be_text_or_dict():
    with pytest.raises(TypeError, match="str or bytes"):
        Grammar.from_json_schema(3, strict=True)
    with pytest.raises(SchemaError, match="NUL"):
        Grammar.from_json_schema('{"const":"a\0"}', strict=True)
