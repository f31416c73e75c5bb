"""Vocabularies through the binding: ids, bytes and end-of-text ids as the C loaders give
them, and every malformed input refused with its place."""

import base64
import json

import pytest

import grammask
from grammask import Vocabulary, VocabularyError
from conftest import vocab_file

# A byte-level BPE tokenizer.json in miniature: "Ġ" is the space, "Ċ" the newline.
TINY = {
    "added_tokens": [{"id": 5, "content": "<|end_of_text|>", "special": True}],
    "pre_tokenizer": {"type": "ByteLevel"},
    "model": {"type": "BPE", "vocab": {"a": 0, "b": 1, "Ġa": 2, "Ċ": 3, "ab": 4}, "merges": []},
}


def test_tokenizer_json_bytes_and_end_of_text(tmp_path):
    path = tmp_path / "tokenizer.json"
    path.write_text(json.dumps(TINY))
    v = Vocabulary.from_tokenizer_json(path)
    assert len(v) == v.size == 6
    assert [v.token_bytes(i) for i in range(6)] == [b"a", b"b", b" a", b"\n", b"ab", None]
    assert v.eos_ids == (5,) and v.special_id("<|end_of_text|>") == 5 and v.special_id("x") is None
    assert Vocabulary.from_tokenizer_json(str(path), eos_ids=[5]).eos_ids == (5,)
    assert Vocabulary.from_tokenizer_json(path, size=40).size == 40


def test_tiktoken_and_token_lists(tmp_path):
    path = tmp_path / "ranks.tiktoken"
    path.write_text("YQ== 0\nYg== 1\nIGE= 2\n")  # "a", "b", " a"
    v = Vocabulary.from_tiktoken(path, [3], size=4)
    assert [v.token_bytes(i) for i in range(4)] == [b"a", b"b", b" a", None] and v.eos_ids == (3,)
    v = Vocabulary.from_tokens([b"{", "}", None, "é"], eos_ids=2)
    assert [v.token_bytes(i) for i in range(4)] == [b"{", b"}", None, "é".encode()]
    assert v.eos_ids == (2,)


def _loaders(tmp_path):
    """Each loader over the same tokens: "a", "b", " a", "\\n", "ab", then an id spelling nothing."""
    json_path, ranks = tmp_path / "tokenizer.json", tmp_path / "ranks.tiktoken"
    json_path.write_text(json.dumps(TINY))
    ranks.write_text("YQ== 0\nYg== 1\nIGE= 2\nCg== 3\nYWI= 4\n")
    return {
        "tokenizer.json": lambda eos, **kw: Vocabulary.from_tokenizer_json(json_path, eos, **kw),
        "tiktoken": lambda eos, **kw: Vocabulary.from_tiktoken(ranks, eos, size=6, **kw),
        "list": lambda eos, **kw: Vocabulary.from_tokens(["a", "b", " a", "\n", "ab", None], eos,
                                                         **kw),
    }


@pytest.mark.parametrize("loader", ["tokenizer.json", "tiktoken", "list"])
def test_end_of_text_ids_that_spell_text_are_refused_unless_allowed(tmp_path, loader):
    load = _loaders(tmp_path)[loader]
    assert load([5]).eos_ids == (5,)
    for eos, message in ((4, 'end-of-text id 4 spells the text "ab"'),
                         ([5, 3], 'end-of-text id 3 spells the text "\\x0a"')):
        with pytest.raises(VocabularyError) as info:
            load(eos)
        assert info.value.code == "GM_E_ARG"
        assert str(info.value).startswith(message + "; pass allow_text_eos=True")
    v = load([1, 4], allow_text_eos=True)  # said explicitly: the ids then only end the text
    assert v.eos_ids == (1, 4) and v.token_bytes(1) is None and v.token_bytes(4) is None
    with pytest.raises(TypeError, match="allow_text_eos must be True or False"):
        load([5], allow_text_eos=1)


@pytest.mark.parametrize("text,line,column", [
    ('{"model": {"type": "BPE", "vocab": {"a": 0,}}}', 1, 44),
    ('{"model": {"type": "BPE",\n  "vocab": {"a": "zero"}}}', 2, 18),
    ('{"model": {"type": "BPE", "vocab": {"a": 0}}} x', 1, 47),
])
def test_malformed_tokenizer_json_names_its_place(tmp_path, text, line, column):
    path = tmp_path / "tokenizer.json"
    path.write_text(text)
    with pytest.raises(VocabularyError) as info:
        Vocabulary.from_tokenizer_json(path)
    e = info.value
    assert (e.code, e.line, e.column) == ("GM_E_SYNTAX", line, column)
    assert str(e).endswith(f"(line {line}, column {column})")


def test_bad_arguments():
    with pytest.raises(TypeError, match="token 1 must be bytes"):
        Vocabulary.from_tokens([b"a", 7])
    with pytest.raises(ValueError, match="out of range"):
        Vocabulary.from_tokens([b"a"], eos_ids=[-1])
    with pytest.raises(FileNotFoundError):
        Vocabulary.from_tokenizer_json("/nonexistent/tokenizer.json")
    with pytest.raises(TypeError):
        Vocabulary()
    v = Vocabulary.from_tokens([b"a", b"b"])
    for bad in (2, -1):
        with pytest.raises(IndexError, match=f"token id {bad} is out of range"):
            v.token_bytes(bad)


def test_llama3(llama3):
    assert llama3.size == 128256
    assert llama3.eos_ids == (128001, 128009)
    assert llama3.token_bytes(220) == b" " and llama3.token_bytes(128000) is None
    assert grammask.bitmask_words(llama3.size) == 4008


def test_o200k():
    v = Vocabulary.from_tiktoken(vocab_file("o200k_base.tiktoken"), [199999], size=200019)
    assert v.size == 200019 and v.token_bytes(0) == b"!"


def test_o200k_every_token_as_pythons_base64_decodes_it():
    """Every rank of the real file against an independent decoder; 12,635 of o200k's tokens
    have a '+' or '/' in their base64, which a swapped alphabet would decode wrongly."""
    path = vocab_file("o200k_base.tiktoken")
    v = Vocabulary.from_tiktoken(path, [])
    want = {}
    with open(path, "rb") as f:
        for line in f:
            if line.strip():
                text, rank = line.split()
                want[int(rank)] = (text, base64.b64decode(text, validate=True))
    assert sum(b"+" in t or b"/" in t for t, _ in want.values()) > 10000
    wrong = [(r, t) for r, (t, b) in want.items() if v.token_bytes(r) != b]
    assert not wrong, f"{len(wrong)} tokens decoded differently, the first {wrong[:3]}"
