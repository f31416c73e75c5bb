"""The logits processor's calls: each must continue the last, or be refused whole; masks
against a matcher fed the same tokens."""

import numpy as np
import pytest

from grammask import Grammar, GrammarLogitsProcessor, Matcher, Vocabulary

try:
    import torch
except ImportError:
    torch = None

TOKENS = [b"[", b"a", b"b", b"]", b"ab", b"x", None]  # x: stands in for prompt text
LB, A, B, RB, AB, X, EOS = range(7)
GBNF = 'root ::= "[" ("a" | "b")* "]"'


@pytest.fixture()
def setup():
    vocab = Vocabulary.from_tokens(TOKENS, [EOS])
    return Grammar.from_gbnf(GBNF), vocab


def allowed(logits):
    return [i for i, v in enumerate(np.asarray(logits)) if v != -np.inf]


def expected(grammar, vocab, generated):
    m = Matcher(grammar, vocab)
    for t in generated:
        assert m.accept_token(t)
    return [i for i in range(vocab.size) if m.fork().accept_token(i)]


PROMPT = [X, X]
BAD_CALLS = [  # after the calls PROMPT, PROMPT + [LB, A]
    (PROMPT + [LB, A], "as long as at the last call"),
    (PROMPT + [LB], "shorter than at the last call"),
    ([X, AB, LB, A, B], "does not continue the last call's"),  # another prompt
    (PROMPT + [LB, B, A], "does not continue the last call's"),  # a changed token
    ([PROMPT + [LB, A, B]] * 2, "a batch of 2 sequences where the processor began with 1"),
]


@pytest.mark.parametrize("ids,message", BAD_CALLS)
def test_a_call_that_does_not_continue_the_last_is_refused_whole(setup, ids, message):
    grammar, vocab = setup
    p = GrammarLogitsProcessor(grammar, vocab)
    assert allowed(p(PROMPT, np.zeros(vocab.size))) == [LB]  # the prompt is not grammar text
    p(PROMPT + [LB, A], np.zeros(vocab.size))
    with pytest.raises(ValueError, match=message):
        p(ids, np.zeros(vocab.size))
    # refused whole: the processor continues from the last good call
    logits = p(np.array(PROMPT + [LB, A, AB, B]), np.zeros(vocab.size))
    assert allowed(logits) == expected(grammar, vocab, [LB, A, AB, B]) == [A, B, RB, AB]


def test_a_refused_token_stops_every_call_until_reset(setup):
    grammar, vocab = setup
    p = GrammarLogitsProcessor(grammar, vocab)
    p(PROMPT, np.zeros(vocab.size))
    with pytest.raises(ValueError, match="token 0 of sequence 0 is not allowed"):
        p(PROMPT + [LB, LB], np.zeros(vocab.size))
    with pytest.raises(ValueError, match="an earlier call was given a token the grammar refuses"):
        p(PROMPT + [LB, LB, A], np.zeros(vocab.size))
    p.reset()
    assert allowed(p([X], np.zeros(vocab.size))) == [LB]  # a new prompt


def test_batches_of_rows_and_finished_rows(setup):
    grammar, vocab = setup
    p = GrammarLogitsProcessor(grammar, vocab)
    ids = np.array([[X, X], [X, AB]])
    p(ids, np.zeros((2, vocab.size)))
    ids = np.concatenate([ids, [[LB], [LB]]], 1)
    p(ids, np.zeros((2, vocab.size)))
    ids = np.concatenate([ids, [[RB, EOS], [AB, B]]], 1)  # row 0: several ids in one call
    logits = p(ids if torch is None else torch.tensor(ids), np.zeros((2, vocab.size)))  # rows
    assert allowed(logits[0]) == list(range(vocab.size))  # finished: left as it is
    assert allowed(logits[1]) == expected(grammar, vocab, [LB, AB, B])
    ids = np.concatenate([ids, [[EOS], [RB]]], 1)  # padding after the end is ignored
    logits = p(ids.tolist(), np.zeros((2, vocab.size)))
    assert allowed(logits[1]) == [EOS]
