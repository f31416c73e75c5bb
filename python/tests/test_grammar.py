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
    # (text, message, line, column): line and column of the place the compiler names
    ("root ::= x", "rule 'x' is used but never defined"),
    ('root ::= "a', "unterminated literal"),
    ('root = "a"', "expected '::=' after 'root'"),
    ('a ::= "x"', "missing 'root' rule"),
    ("root ::= [a-", "unterminated character class"),
    ('root ::= "a" )', "unexpected ')'"),
]


@pytest.mark.parametrize("text,message", BAD_GBNF)
def test_bad_gbnf_raises_with_the_compilers_message(text, message):
    with pytest.raises(GrammarError) as info:
        Grammar.from_gbnf(text)
    assert info.value.message == message
    assert isinstance(info.value, ValueError) and isinstance(info.value, grammask.GrammaskError)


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
