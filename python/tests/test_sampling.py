"""Sampling loops with random logits over the Llama 3 vocabulary: every document finishes,
json.loads reads it and jsonschema validates it against its schema."""

import json

import numpy as np
import pytest

import grammask
from grammask import Grammar, GrammarLogitsProcessor, Matcher

jsonschema = pytest.importorskip("jsonschema", reason="needs the Debian package python3-jsonschema")
FORMATS = jsonschema.Draft202012Validator.FORMAT_CHECKER

try:
    import torch
except ImportError:
    torch = None

MAX_TOKENS = 3000  # far past what these schemas need; a document that runs on fails

SCHEMAS = [
    # a tool call's arguments: optional fields, bounded text, an enum, a nullable number
    {"type": "object",
     "properties": {"city": {"type": "string", "minLength": 1, "maxLength": 30},
                    "unit": {"enum": ["celsius", "fahrenheit"]},
                    "days": {"type": "integer", "minimum": 1, "maximum": 14},
                    "threshold": {"type": ["number", "null"]}},
     "required": ["city", "unit"], "additionalProperties": False},
    # a list of small records through $defs, with counted items
    {"$defs": {"item": {"type": "object",
                        "properties": {"id": {"type": "integer", "minimum": 0},
                                       "tags": {"type": "array", "items": {"type": "string",
                                                                           "maxLength": 8},
                                                "maxItems": 3}},
                        "required": ["id"]}},
     "type": "array", "items": {"$ref": "#/$defs/item"}, "minItems": 1, "maxItems": 4},
    # alternatives, a pattern, a format, free text
    {"type": "object",
     "properties": {"code": {"type": "string", "pattern": "^[A-Z]{2}-[0-9]{3}$"},
                    "when": {"type": "string", "format": "date"},
                    "value": {"anyOf": [{"type": "boolean"}, {"const": [1, "two"]},
                                        {"type": "string", "maxLength": 5}]},
                    "note": {"type": "string"}},
     "required": ["code", "when", "value", "note"]},
]
STRICT_SCHEMA = {"type": "object",
                 "properties": {"name": {"type": "string"}, "n": {"type": "integer"}},
                 "required": ["name", "n"]}


def sample(matcher, vocab, rng, bias=0.0):
    """One document from random logits (plus bias): the argmax of fresh independent logits
    under the mask, which draws uniformly among the allowed tokens when there is no bias."""
    bitmask = grammask.allocate_token_bitmask(1, vocab.size)
    out = bytearray()
    for _ in range(MAX_TOKENS):
        if matcher.is_terminated():
            return bytes(out)
        allowed = matcher.fill_next_token_bitmask(bitmask)
        assert allowed > 0
        logits = rng.standard_normal(vocab.size, dtype=np.float32) + bias
        grammask.apply_token_bitmask_inplace(logits, bitmask[0])
        token = int(np.argmax(logits))
        assert matcher.accept_token(token)
        out += vocab.token_bytes(token) or b""
    raise AssertionError(f"no end after {MAX_TOKENS} tokens: {bytes(out[:200])!r}...")


@pytest.mark.parametrize("schema", SCHEMAS, ids=["tool-call", "records", "alternatives"])
def test_random_documents_validate(llama3, schema):
    grammar = Grammar.from_json_schema(schema)
    rng = np.random.default_rng(len(json.dumps(schema)))
    for _ in range(4):
        text = sample(Matcher(grammar, llama3), llama3, rng)
        jsonschema.validate(json.loads(text), schema, format_checker=FORMATS)


def test_strict_subset_documents_parse(llama3):
    """The strict subset's strings admit any byte but quote, backslash and controls (so the
    text need not be UTF-8), and its whitespace is unbounded: a bias against whitespace
    tokens keeps the walk short."""
    grammar = Grammar.from_json_schema(STRICT_SCHEMA, strict=True)
    rng = np.random.default_rng(11)
    blank = [(llama3.token_bytes(i) or b"x").strip() == b"" for i in range(llama3.size)]
    text = sample(Matcher(grammar, llama3), llama3, rng, bias=np.where(blank, -4.0, 0.0))
    value = json.loads(text.decode("utf-8", "surrogateescape"))
    jsonschema.validate(value, STRICT_SCHEMA)


@pytest.mark.skipif(torch is None, reason="needs the Debian package python3-torch")
def test_processor_over_a_torch_batch(llama3):
    torch.set_num_threads(1)
    schema = SCHEMAS[0]
    processor = GrammarLogitsProcessor(Grammar.from_json_schema(schema), llama3, threads=2)
    gen = torch.Generator().manual_seed(5)
    eos = llama3.eos_ids[0]
    ids = torch.tensor([[128000, 9906], [128000, 2028], [128000, 791]])  # three prompts
    for _ in range(MAX_TOKENS):
        logits = torch.randn(3, llama3.size, generator=gen) * 3
        assert processor(ids, logits) is logits
        nxt = torch.multinomial(torch.softmax(logits, -1), 1, generator=gen)
        done = [m.is_terminated() for m in processor.matchers]
        nxt[torch.tensor(done)] = eos  # finished rows are padded, and the padding ignored
        ids = torch.cat([ids, nxt], 1)
        if all(m.is_terminated() for m in processor.matchers):
            break
    else:
        raise AssertionError("the batch did not finish")
    for row in ids.tolist():
        text = b"".join(llama3.token_bytes(t) or b"" for t in row[2:])
        jsonschema.validate(json.loads(text), schema, format_checker=FORMATS)
    processor.reset()
    assert processor.matchers == []


def test_processor_over_numpy_and_lists(llama3):
    grammar = Grammar.from_gbnf('root ::= "{\\"ok\\": " ("true" | "false") "}"')
    processor = GrammarLogitsProcessor(Matcher(grammar, llama3))
    ids, rng = [128000], np.random.default_rng(3)
    while ids[-1] not in llama3.eos_ids:
        logits = rng.standard_normal(llama3.size)
        processor(ids, logits)
        ids.append(int(np.argmax(logits)))
        assert len(ids) < 100
    text = b"".join(llama3.token_bytes(t) or b"" for t in ids[1:])
    assert json.loads(text) in ({"ok": True}, {"ok": False})
    with pytest.raises(ValueError, match="shorter than at the last call"):
        processor(ids[:1], np.zeros(llama3.size))
