"""A logits processor for a plain sampling loop: a callable taking the token ids so far and
the next logits, and masking the logits in place."""

from __future__ import annotations

from typing import Any, List, Optional, Sequence, Tuple

from .bitmask import allocate_token_bitmask, apply_token_bitmask_inplace
from .matcher import Matcher, WorkerPool, fill_next_token_bitmasks

__all__ = ["GrammarLogitsProcessor"]

# Ids at the end of the last call's sequence that a call must repeat where they were. Checking
# only the last few keeps a call's cost independent of the sequence's length; they are enough
# to tell a continued sequence from another one, whose ids differ near its end.
TAIL_CHECKED = 16


def _as_rows(token_ids: Any) -> Tuple[List[Any], bool]:
    """The rows of token ids, without copying them: a 1-D sequence is one row. NumPy arrays and
    PyTorch tensors give row views."""
    shape = getattr(token_ids, "shape", None)
    if shape is not None:  # NumPy arrays and PyTorch tensors
        if len(shape) == 1:
            return [token_ids], False
        if len(shape) != 2:
            raise ValueError(f"token_ids must be 1-D or 2-D, not of shape {tuple(shape)}")
        return [token_ids[i] for i in range(shape[0])], True
    if not isinstance(token_ids, (list, tuple)):
        token_ids = list(token_ids)
    if token_ids and not isinstance(token_ids[0], int) and hasattr(token_ids[0], "__len__"):
        return list(token_ids), True
    return [token_ids], False


def _ints(ids: Any) -> List[int]:
    return [int(i) for i in (ids.tolist() if hasattr(ids, "tolist") else ids)]


class GrammarLogitsProcessor:
    """Masks a model's logits so that sampling keeps the text inside a grammar.

    ``processor(token_ids, logits)`` takes the ids of the sequence so far (prompt
    included: a list, NumPy array or tensor, 1-D for one sequence or 2-D for a batch)
    and the logits for the next token (``(V,)`` or ``(B, V)``, NumPy or PyTorch CPU).
    The ids present at the first call are the prompt; at each later call the processor
    accepts the ids added since the last one, then refuses, in place, every token the
    grammar does not allow next. It returns the logits.

    Each call must continue the last: every sequence holds the ids it held then, followed by
    at least one new id (the token sampled, or several, such as the tokens of a forced run).
    A call that does not (a sequence shorter than before, as long as before, or whose last
    ids before the new ones differ from the last call's) raises ValueError, leaving the
    processor as it was; call :meth:`reset` before a new prompt or batch, whose first call is
    then its prompt. Of the earlier ids, the last 16 are compared, so a call costs the same
    however long the sequence. A new id the grammar refuses raises ValueError too, after which
    every call raises until :meth:`reset`.

    It depends on no model library: any loop that calls it with the ids so far and the
    next logits works. Build it from a grammar and a vocabulary, or from a
    :class:`Matcher` to start from; each sequence of a batch gets a fork of it. A
    sequence whose matcher has accepted an end-of-text token is finished: the ids
    that follow it (padding) are ignored and its logits are left as they are.
    ``threads`` or ``pool`` is passed to :func:`fill_next_token_bitmasks` for a batch.
    """

    def __init__(self, grammar_or_matcher: Any, vocabulary: Any = None, *,
                 threads: Optional[int] = None, pool: Optional[WorkerPool] = None) -> None:
        if isinstance(grammar_or_matcher, Matcher):
            if vocabulary is not None:
                raise TypeError("a processor built from a matcher takes no vocabulary")
            self._start = grammar_or_matcher
        else:
            self._start = Matcher(grammar_or_matcher, vocabulary)
        self._threads, self._pool = threads, pool
        self._matchers: Optional[List[Matcher]] = None
        self._seen: List[int] = []  # each sequence's length at the last call
        self._tails: List[List[int]] = []  # and its last TAIL_CHECKED ids
        self._bitmask: Any = None
        self._broken = False  # a refused token left the matchers partly advanced

    def reset(self) -> None:
        """Forget the sequences: the next call's ids are a new prompt."""
        self._matchers = self._bitmask = None
        self._seen, self._tails = [], []
        self._broken = False

    @property
    def matchers(self) -> List[Matcher]:
        """The matcher of each sequence of the batch, once the first call has made them."""
        return list(self._matchers or ())

    def _new_ids(self, rows: Sequence[Any]) -> List[List[int]]:
        """Each row's ids added since the last call, after checking that the row continues
        the last call's."""
        added = []
        for i, row in enumerate(rows):
            seen, tail = self._seen[i], self._tails[i]
            if len(row) <= seen:
                what = "shorter than" if len(row) < seen else "as long as"
                raise ValueError(f"sequence {i} is {what} at the last call ({len(row)} ids, "
                                 f"then {seen}): a call adds the ids generated since the last "
                                 "one; call reset() for a new prompt")
            if _ints(row[seen - len(tail):seen]) != tail:
                raise ValueError(f"sequence {i} does not continue the last call's: its ids "
                                 f"before position {seen} differ; call reset() for a new prompt")
            added.append(_ints(row[seen:]))
        return added

    def __call__(self, token_ids: Any, logits: Any) -> Any:
        if self._broken:
            raise ValueError("an earlier call was given a token the grammar refuses; "
                             "call reset() for a new prompt")
        rows, batched = _as_rows(token_ids)
        if self._matchers is None:
            matchers = [self._start.fork() for _ in rows]
            added: List[List[int]] = [[] for _ in rows]
            self._bitmask = allocate_token_bitmask(len(rows), self._start.vocabulary.size)
        else:
            matchers = self._matchers
            if len(rows) != len(matchers):
                raise ValueError(f"a batch of {len(rows)} sequences where the processor began "
                                 f"with {len(matchers)}; call reset() for a new batch")
            added = self._new_ids(rows)
        for i, (ids, m) in enumerate(zip(added, matchers)):
            for token in ids:
                if m.is_terminated():
                    break
                if not m.accept_token(token):
                    self._broken = True
                    raise ValueError(f"token {token} of sequence {i} is not allowed by the grammar")
        self._matchers = matchers
        self._seen = [len(r) for r in rows]
        self._tails = [_ints(r[max(0, len(r) - TAIL_CHECKED):]) for r in rows]
        live = [m for m in matchers if not m.is_terminated()]
        if len(live) == len(matchers) and len(live) > 1:
            fill_next_token_bitmasks(live, self._bitmask, threads=self._threads,
                                     pool=self._pool)
        else:
            for i, m in enumerate(matchers):
                if m.is_terminated():
                    self._bitmask[i] = -1
                else:
                    m.fill_next_token_bitmask(self._bitmask, i)
        apply_token_bitmask_inplace(logits, self._bitmask if batched else self._bitmask[0])
        return logits
