"""Matchers through the binding: masks against per-token replay through the C byte matcher,
fork and rollback against replay from the start, and every bad argument refused."""

import numpy as np
import pytest

import grammask
from grammask import Grammar, LimitError, Matcher, Vocabulary
from grammask._native import lib
from oracle import ByteReplay, bits

try:
    import torch
except ImportError:
    torch = None

# Every single byte, some longer tokens (across rule boundaries too), an empty-spelling
# special token and an end-of-text id.
SMALL_TOKENS = ([bytes([b]) for b in range(256)] +
                [b'{"', b'":', b'",', b'"}', b"true", b"false", b"null", b"  ", b"\n  ",
                 b"12", b"-0", b"1.5e", "é".encode(), b"ab", b"abc", b'a"', None, None])
EOS = len(SMALL_TOKENS) - 1


@pytest.fixture(scope="module")
def small():
    return Vocabulary.from_tokens(SMALL_TOKENS, [EOS])


SCHEMA = {
    "type": "object",
    "properties": {"a": {"type": "string"}, "b": {"type": "array", "items": {"type": "number"}},
                   "c": {"enum": [True, None, "x"]}},
    "required": ["a", "b", "c"],
}
DOC = b'{"a": "ab\\"\xc3\xa9", "b": [12, -0.5, 1.5e3], "c": null}'


_TABLES = {}


def tokenize(vocab, text):
    """Greedy longest-match token ids spelling text (enough for test documents)."""
    if id(vocab) not in _TABLES:
        table = {vocab.token_bytes(i): i for i in range(vocab.size) if vocab.token_bytes(i)}
        _TABLES[id(vocab)] = (vocab, table, max(len(t) for t in table))
    _, table, longest = _TABLES[id(vocab)]
    ids, i = [], 0
    while i < len(text):
        for n in range(min(longest, len(text) - i), 0, -1):
            if text[i:i + n] in table:
                ids.append(table[text[i:i + n]])
                i += n
                break
        else:
            raise AssertionError(f"no token for {text[i:i + 8]!r}")
    return ids


def check_walk(grammar, vocab, ids, finish=True):
    """At every position of ids, then (with finish) at the end-of-text id and after it, the
    mask equals replay."""
    m = Matcher(grammar, vocab)
    replay = ByteReplay(grammar)
    bitmask = grammask.allocate_token_bitmask(1, vocab.size)
    for t in ids + list(vocab.eos_ids[:1] if finish else ()):
        n = m.fill_next_token_bitmask(bitmask)
        want = replay.allowed(vocab, m.is_terminated())
        assert bits(bitmask[0]) == want and n == len(want)
        assert t in want, t
        assert m.accept_token(t)
        if vocab.token_bytes(t):
            assert replay.feed(vocab.token_bytes(t))
    if finish:
        assert m.is_terminated()
        assert m.fill_next_token_bitmask(bitmask) == 0 and not bitmask.any()


def test_masks_equal_replay_on_a_small_vocabulary(small):
    g = Grammar.from_json_schema(SCHEMA, strict=True)
    check_walk(g, small, tokenize(small, DOC))


def test_masks_equal_replay_over_llama3(llama3):
    g = Grammar.from_json_schema(SCHEMA, strict=True)
    ids = tokenize(llama3, DOC)
    check_walk(g, llama3, ids[:4], finish=False)  # a few positions over all 128,256 tokens
    m = Matcher(g, llama3)
    for t in ids:
        assert m.accept_token(t)
    assert m.can_end() and not m.is_terminated()


def test_rows_of_a_batch_numpy_and_torch(small):
    g = Grammar.from_gbnf('root ::= "a" [bc]* "}"')
    m = Matcher(g, small)
    words = grammask.bitmask_words(small.size)
    batch = np.full((3, words), 7, np.int32)
    m.fill_next_token_bitmask(batch, 1)  # only row 1 is written
    assert (batch[0] == 7).all() and (batch[2] == 7).all()
    assert bits(batch[1]) == [ord("a"), small.size - 5, small.size - 4]  # a, ab, abc
    one = np.zeros(words, np.int32)
    m.fill_next_token_bitmask(one)
    assert (one == batch[1]).all()
    if torch is not None:
        t = torch.zeros(2, words, dtype=torch.int32)
        m.fill_next_token_bitmask(t, 1)
        assert (t[1].numpy() == batch[1]).all() and not t[0].any()


def test_fork_is_independent_and_rollback_equals_replay(small):
    g = Grammar.from_json_schema(SCHEMA, strict=True)
    ids = tokenize(small, DOC)
    m = Matcher(g, small)
    bitmask = grammask.allocate_token_bitmask(len(ids) + 1, small.size)
    for i, t in enumerate(ids):
        m.fill_next_token_bitmask(bitmask, i)
        assert m.accept_token(t)
    m.fill_next_token_bitmask(bitmask, len(ids))
    masks = bitmask.copy()  # row i: the mask after i tokens of a straight walk

    f = m.fork()
    assert f.accept_token(EOS) and f.is_terminated() and not m.is_terminated()
    row = np.zeros(bitmask.shape[1], np.int32)
    undone = 0
    for back in (1, 5, len(ids)):  # each rollback lands where the straight walk was
        m.rollback(back - undone)
        undone = back
        m.fill_next_token_bitmask(row)
        assert (row == masks[len(ids) - back]).all()
    with pytest.raises(ValueError, match="cannot roll back 1 tokens"):
        m.rollback(1)
    f.rollback(1)
    assert not f.is_terminated() and f.can_end()
    f.reset()
    f.fill_next_token_bitmask(row)
    assert (row == masks[0]).all()


def test_forced_bytes_and_jump_forward_tokens(small):
    m = Matcher(Grammar.from_gbnf('root ::= "{\\"ab" [cd] "x"'), small)
    assert m.forced_bytes() == b'{"ab'
    ids = m.forced_tokens()
    assert b"".join(small.token_bytes(i) for i in ids) == b'{"ab' and len(ids) == 2
    for i in ids:
        assert m.accept_token(i)
    assert m.forced_bytes() == b"" and not m.can_end()
    assert m.accept_token(ord("d")) and m.forced_bytes() == b"x"


def test_accept_bytes_goes_byte_by_byte(small):
    g = Grammar.from_json_schema(SCHEMA, strict=True)
    m, by_tokens = Matcher(g, small), Matcher(g, small)
    assert m.accept_bytes(DOC[:9]) == 9  # {"a": "ab
    for t in tokenize(small, DOC[:9]):
        assert by_tokens.accept_token(t)
    a, b = (grammask.allocate_token_bitmask(1, small.size) for _ in range(2))
    m.fill_next_token_bitmask(a)
    by_tokens.fill_next_token_bitmask(b)
    assert (a == b).all()
    assert m.accept_bytes(b"") == 0
    assert m.accept_bytes(b'xyz", "b": [}') == len(b'xyz", "b": [')  # up to the refused "}"
    m.rollback(len(b'xyz", "b": ['))  # each byte was one token
    m.fill_next_token_bitmask(b)
    assert (a == b).all()
    # Bytes no token spells are taken all the same, and roll back one by one.
    no_x = Vocabulary.from_tokens([b"a", b"b", b"ab"])
    assert no_x.byte_token_ids()[ord("x")] is None
    m = Matcher(Grammar.from_gbnf('root ::= "xab"'), no_x)
    assert m.accept_bytes(b"xa") == 2 and m.accept_bytes(b"c") == 0
    assert m.accept_token(1) and m.can_end()
    m.rollback(2)  # the "b" token and the byte "a"
    mask = grammask.allocate_token_bitmask(1, no_x.size)
    assert m.fill_next_token_bitmask(mask) == 2  # "a" and "ab"


def test_refusals_and_limits(small):
    g = Grammar.from_gbnf('root ::= "(" root ")" | "x"')
    m = Matcher(g, small)
    assert not m.accept_token(ord("y")) and m.accept_token(ord("("))
    shallow = Matcher(g, small, max_depth=8)
    before, after = (grammask.allocate_token_bitmask(1, small.size) for _ in range(2))
    with pytest.raises(LimitError, match="token 40 would reach the nesting depth limit"):
        for _ in range(9):
            shallow.fill_next_token_bitmask(before)
            shallow.accept_token(ord("("))
    shallow.fill_next_token_bitmask(after)  # the refused token left the matcher as it was
    assert (before == after).all() and ord("(") not in bits(after[0])
    chain = "root ::= r1\n" + "".join(f'r{i} ::= r{i + 1} ")"\n' for i in range(1, 12))
    with pytest.raises(LimitError, match="start reaches the nesting depth"):
        Matcher(Grammar.from_gbnf(chain + 'r12 ::= "x"'), small, max_depth=8)


def test_a_mask_past_the_cache_is_a_limit(small):
    # After "x", thousands of stacks at once: more than half of a small walk cache holds. The
    # mask cannot be found exactly, so the fill names the limit instead of leaving "x" out.
    alts = " | ".join(f'"{a}{b}{c}"' for a in "abcdefghij" for b in "abcdefghij"
                      for c in "abcdefghijklmnopqrst")
    g = Grammar.from_gbnf(f"root ::= \"x\" ( {alts} ) | \"y\"")
    mask = grammask.allocate_token_bitmask(2, small.size)
    roomy = Matcher(g, small)
    assert roomy.fill_next_token_bitmask(mask, 0) == 2
    tight = Matcher(g, small, walk_cache_bytes=64 << 10)
    with pytest.raises(LimitError, match="cache size limit") as e:
        tight.fill_next_token_bitmask(mask, 1)
    assert e.value.code == "GM_DEAD_CACHE" and not mask[1].any()
    with pytest.raises(LimitError, match="cache size limit"):
        grammask.fill_next_token_bitmasks([roomy, tight], mask)


WORDS = (len(SMALL_TOKENS) + 31) // 32
BAD_BITMASKS = [
    (np.zeros((1, WORDS), np.int64), 0, TypeError, "dtype int32"),
    (np.zeros((1, WORDS), np.uint32), 0, TypeError, "dtype int32"),
    (np.zeros((1, WORDS + 1), np.int32), 0, ValueError, f"shape \\(batch, {WORDS}\\)"),
    (np.zeros((1, WORDS - 1), np.int32), 0, ValueError, f"shape \\(batch, {WORDS}\\)"),
    (np.zeros((1, 1, WORDS), np.int32), 0, ValueError, "shape"),
    (np.zeros((2, WORDS), np.int32), 2, IndexError, "index 2 is out of range"),
    (np.zeros((2, WORDS), np.int32), -1, IndexError, "index -1 is out of range"),
    (np.zeros((2, 2 * WORDS), np.int32)[:, ::2], 0, ValueError, "C-contiguous"),
    (np.zeros(WORDS, np.int32).tolist(), 0, TypeError, "NumPy array or a PyTorch tensor"),
]


@pytest.mark.parametrize("bitmask,index,error,fragment", BAD_BITMASKS)
def test_bad_bitmasks_are_refused_untouched(small, bitmask, index, error, fragment):
    m = Matcher(Grammar.from_gbnf('root ::= "a"'), small)
    with pytest.raises(error, match=fragment):
        m.fill_next_token_bitmask(bitmask, index)
    if isinstance(bitmask, np.ndarray):
        assert not bitmask.any()


def test_bad_tensors_and_arguments(small):
    g = Grammar.from_gbnf('root ::= "a"')
    m = Matcher(g, small)
    frozen = np.zeros(WORDS, np.int32)
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="writable"):
        m.fill_next_token_bitmask(frozen)
    if torch is not None:
        with pytest.raises(TypeError, match="dtype int32"):
            m.fill_next_token_bitmask(torch.zeros(WORDS, dtype=torch.int64))
        with pytest.raises(ValueError, match="contiguous"):
            m.fill_next_token_bitmask(torch.zeros(2 * WORDS, dtype=torch.int32)[::2])
    for bad in (small.size, -1, 2**40):
        with pytest.raises(IndexError, match=f"token id {bad} is out of range"):
            m.accept_token(bad)
    with pytest.raises(TypeError):
        m.accept_token("a")
    assert m.accept_token(np.int64(ord("a")))  # NumPy ints are ids too
    with pytest.raises(TypeError, match="unexpected keyword argument 'depth'"):
        Matcher(g, small, depth=3)
    for bad in (-1, 2**32, 1.5):
        with pytest.raises(ValueError, match="max_depth must be an int from 0 to 2\\*\\*32 - 1"):
            Matcher(g, small, max_depth=bad)
    with pytest.raises(TypeError, match="grammar must be a grammask.Grammar"):
        Matcher('root ::= "a"', small)
    with pytest.raises(TypeError, match="vocabulary must be a grammask.Vocabulary"):
        Matcher(g, SMALL_TOKENS)
    with pytest.raises(ValueError, match="n must be an int"):
        m.rollback(-1)


def check_closing(grammar, vocab, prefix_ids, budget):
    """After prefix_ids, the closing tokens spell shortest_end's text, and fed back (to the
    matcher and, as bytes, to replay) let the text end, and then the end-of-text id finish it."""
    m = Matcher(grammar, vocab)
    replay = ByteReplay(grammar)
    for t in prefix_ids:
        assert m.accept_token(t) and replay.feed(vocab.token_bytes(t))
    end, ids = m.shortest_end(), m.closing_tokens(budget)
    assert end is not None and ids is not None and len(ids) <= budget
    spelled = b"".join(vocab.token_bytes(i) for i in ids)
    assert spelled == end and len(ids) <= len(tokenize(vocab, end))  # never more than greedy
    assert replay.feed(end) and lib.gm_can_end(replay.m)
    for i in ids:
        assert m.accept_token(i)
    assert m.can_end() and m.accept_token(vocab.eos_ids[0]) and m.is_terminated()
    return ids


def test_closing_tokens_end_the_text_at_every_position(small):
    for g in (Grammar.from_json_schema(SCHEMA, strict=True), Grammar.from_json_schema(SCHEMA)):
        ids = tokenize(small, DOC)
        for k in range(len(ids) + 1):
            check_closing(g, small, ids[:k], 64)


def test_closing_tokens_over_llama3(llama3):
    g = Grammar.from_json_schema(SCHEMA)
    ids = tokenize(llama3, DOC)
    closings = [check_closing(g, llama3, ids[:k], 16) for k in [*range(0, len(ids), 3), len(ids)]]
    assert closings[-1] == [] and all(closings[:-1])


def test_closing_within_a_budget_and_without_an_end():
    pairs = [b"ab", b"cd", b"ef", b"gh", b"ij"]  # the longest tokens: 2 bytes
    vocab = Vocabulary.from_tokens([bytes([b]) for b in range(256)] + pairs + [None], [261])
    m = Matcher(Grammar.from_gbnf('root ::= "{" "abcdefghij" "}"'), vocab)
    assert m.accept_token(ord("{"))
    assert m.shortest_end() == b"abcdefghij}" and m.shortest_end(limit=10) is None
    assert m.closing_tokens(6) == [256, 257, 258, 259, 260, ord("}")]
    assert m.closing_tokens(5) is None  # 11 bytes cannot fit in 5 tokens of at most 2
    assert m.closing_tokens(100) == m.closing_tokens(6)
    forever = Matcher(Grammar.from_gbnf('root ::= "a" root | "b"'), vocab)
    assert forever.shortest_end() == b"b" and forever.closing_tokens(1) == [ord("b")]
    assert forever.accept_token(ord("b")) and forever.shortest_end() == b""
    assert forever.closing_tokens(0) == []
    no_end = Matcher(Grammar.from_gbnf('root ::= "a" root'), vocab)
    assert no_end.shortest_end() is None and no_end.closing_tokens(50) is None
    for bad in (-1, 1.5, True):
        with pytest.raises(ValueError, match="max_tokens must be an int"):
            m.closing_tokens(bad)
        with pytest.raises(ValueError, match="limit must be an int"):
            m.shortest_end(bad)
