"""A logits processor for a plain sampling loop: a callable taking the token ids so far and
the next logits, and masking the logits in place."""

from .bitmask import allocate_token_bitmask, apply_token_bitmask_inplace
from .matcher import Matcher, fill_next_token_bitmasks

__all__ = ["GrammarLogitsProcessor"]


def _as_rows(token_ids):
    """Token ids as a list of rows of ints: a 1-D sequence is one row."""
    if hasattr(token_ids, "tolist"):  # NumPy arrays and PyTorch tensors
        token_ids = token_ids.tolist()
    token_ids = list(token_ids)
    if token_ids and isinstance(token_ids[0], (list, tuple)):
        return [list(r) for r in token_ids], True
    return [token_ids], False


class GrammarLogitsProcessor:
    """Masks a model's logits so that sampling keeps the text inside a grammar.

    ``processor(token_ids, logits)`` takes the ids of the sequence so far (prompt
    included: a list, NumPy array or tensor, 1-D for one sequence or 2-D for a batch)
    and the logits for the next token (``(V,)`` or ``(B, V)``, NumPy or PyTorch CPU).
    The ids present at the first call are the prompt; at each later call the processor
    accepts the ids added since the last one, then refuses, in place, every token the
    grammar does not allow next. It returns the logits.

    It depends on no model library: any loop that calls it with the ids so far and the
    next logits works. Build it from a grammar and a vocabulary, or from a
    :class:`Matcher` to start from; each sequence of a batch gets a fork of it. A
    sequence whose matcher has accepted an end-of-text token is finished: the ids
    that follow it (padding) are ignored and its logits are left as they are.
    :meth:`reset` starts over for a new prompt. ``threads`` or ``pool`` is passed to
    :func:`fill_next_token_bitmasks` for a batch.
    """

    def __init__(self, grammar_or_matcher, vocabulary=None, *, threads=None, pool=None):
        if isinstance(grammar_or_matcher, Matcher):
            if vocabulary is not None:
                raise TypeError("a processor built from a matcher takes no vocabulary")
            self._start = grammar_or_matcher
        else:
            self._start = Matcher(grammar_or_matcher, vocabulary)
        self._threads, self._pool = threads, pool
        self._matchers = None
        self._seen = None
        self._bitmask = None

    def reset(self):
        """Forget the sequences: the next call's ids are a new prompt."""
        self._matchers = self._seen = self._bitmask = None

    @property
    def matchers(self):
        """The matcher of each sequence of the batch, once the first call has made them."""
        return list(self._matchers or ())

    def __call__(self, token_ids, logits):
        rows, batched = _as_rows(token_ids)
        if self._matchers is None:
            self._matchers = [self._start.fork() for _ in rows]
            self._seen = [len(r) for r in rows]
            self._bitmask = allocate_token_bitmask(len(rows), self._start.vocabulary.size)
        if len(rows) != len(self._matchers):
            raise ValueError(f"a batch of {len(rows)} sequences where the processor began with "
                             f"{len(self._matchers)}; call reset() for a new batch")
        for i, (row, m) in enumerate(zip(rows, self._matchers)):
            if len(row) < self._seen[i]:
                raise ValueError(f"sequence {i} is shorter than at the last call; call reset()")
            for token in row[self._seen[i]:]:
                if m.is_terminated():
                    break
                if not m.accept_token(token):
                    raise ValueError(f"token {token} of sequence {i} is not allowed by the grammar")
            self._seen[i] = len(row)
        live = [m for m in self._matchers if not m.is_terminated()]
        if len(live) == len(self._matchers) and len(live) > 1:
            fill_next_token_bitmasks(live, self._bitmask, threads=self._threads, pool=self._pool)
        else:
            for i, m in enumerate(self._matchers):
                if m.is_terminated():
                    self._bitmask[i] = -1
                else:
                    m.fill_next_token_bitmask(self._bitmask, i)
        apply_token_bitmask_inplace(logits, self._bitmask if batched else self._bitmask[0])
        return logits
