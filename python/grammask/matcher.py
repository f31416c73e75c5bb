"""Matchers: one generated sequence over a grammar and a vocabulary, token by token, and the
bitmasks of the tokens allowed next, one matcher at a time or many on threads."""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from typing import TYPE_CHECKING, Any, Iterable, List, NoReturn, Optional

from . import _native
from ._native import lib
from .bitmask import bitmask_address
from .errors import GrammaskError, LimitError

if TYPE_CHECKING:
    from .grammar import Grammar
    from .vocabulary import Vocabulary

__all__ = ["Matcher", "WorkerPool", "fill_next_token_bitmasks", "SHORTEST_END_LIMIT"]

# The longest closing text Matcher.shortest_end looks for unless told otherwise. A document closes
# in a few bytes in practice (its open strings and brackets, its required members); the bound
# keeps the buffer the answer is written into from growing without end where none is reachable.
SHORTEST_END_LIMIT = 1 << 20


def _raise(err: Any, what: str) -> NoReturn:
    code = _native.GM_CODES[err.code]
    message = err.message.decode("utf-8", "replace")
    if code == "GM_E_NOMEM":
        raise MemoryError(message)
    raise GrammaskError(f"{what}: {message}", code=code)


class _Index:
    """A grammar joined with a vocabulary (the C library's token index): made once per pair
    and shared by every matcher over the pair; it keeps both alive while it lives."""

    __slots__ = ("ptr", "words", "grammar", "vocabulary", "__weakref__")
    ptr: int
    words: int
    grammar: Grammar
    vocabulary: Vocabulary

    def __init__(self, grammar: Grammar, vocabulary: Vocabulary, walk_cache_bytes: int) -> None:
        err = _native.gm_error()
        opts = _native.gm_token_index_options()
        lib.gm_token_index_options_init(ctypes.byref(opts))
        if walk_cache_bytes:
            opts.walk_cache_bytes = walk_cache_bytes
        ptr = lib.gm_token_index_new(grammar._program, vocabulary._ptr, ctypes.byref(opts),
                                     ctypes.byref(err))
        if not ptr:
            _raise(err, "cannot join the grammar with the vocabulary")
        self.ptr, self.grammar, self.vocabulary = ptr, grammar, vocabulary
        self.words = lib.gm_token_mask_words(ptr)
        # The finalizer holds the grammar and the vocabulary until the index is released.
        weakref.finalize(self, _release, lib.gm_token_index_free, ptr, grammar, vocabulary)

    @staticmethod
    def of(grammar: Grammar, vocabulary: Vocabulary, walk_cache_bytes: int = 0) -> _Index:
        """The pair's index; one per walk cache size asked for (0: the default)."""
        with grammar._lock:
            key = (id(vocabulary), walk_cache_bytes)
            index = grammar._indexes.get(key)
            if index is None:
                index = _Index(grammar, vocabulary, walk_cache_bytes)
                grammar._indexes[key] = index
            return index


def _release(free: Any, ptr: int, *keep_alive: object) -> None:
    free(ptr)


# The byte matcher's limits and the token matcher's own, as Matcher keyword arguments.
_BYTE_OPTIONS = ("max_depth", "max_stacks", "work_bound", "history", "cache_bytes")
_TOKEN_OPTIONS = {"rollback_tokens": "rollback_tokens", "mask_cache_bytes": "cache_bytes"}


class Matcher:
    """The text generated so far under a grammar, and which tokens of a vocabulary may come
    next.

    ``Matcher(grammar, vocabulary, **limits)`` starts at the beginning of the text. The
    limits (all optional, with generous defaults) are ``rollback_tokens`` (tokens
    :meth:`rollback` can undo, default 64), ``mask_cache_bytes`` (masks kept per state by
    this matcher's family besides the store every matcher over the grammar and vocabulary
    shares, default 0), and the byte matcher's ``max_depth`` (nested rules, default 4096),
    ``max_stacks``, ``work_bound``, ``history`` and ``cache_bytes`` (the matcher's own
    engine cache to start with, default 32 KiB, doubled as the token history needs up to
    ``walk_cache_bytes``). Masks are found in the walk caches of the index the
    matchers over the grammar and vocabulary share, of ``walk_cache_bytes`` each (default
    4 MiB; matchers asking for another size share an index of that size).

    Threads: a matcher and its forks form a family sharing caches, which runs on one
    thread at a time: the package takes a lock of the family around each call, so a family
    used from two threads waits rather than races. Give each thread its own
    ``Matcher(...)`` to run in parallel; the grammar and vocabulary are shared.
    """

    __slots__ = ("_ptr", "_index", "_family", "_finalizer", "__weakref__")
    _ptr: int
    _index: _Index
    _family: threading.Lock
    _finalizer: weakref.finalize

    def __init__(self, grammar: Grammar, vocabulary: Vocabulary, **limits: int) -> None:
        from .grammar import Grammar
        from .vocabulary import Vocabulary

        if not isinstance(grammar, Grammar):
            raise TypeError(f"grammar must be a grammask.Grammar, not {type(grammar).__name__}")
        if not isinstance(vocabulary, Vocabulary):
            raise TypeError(
                f"vocabulary must be a grammask.Vocabulary, not {type(vocabulary).__name__}")
        opts = _native.gm_token_matcher_options()
        lib.gm_token_matcher_options_init(ctypes.byref(opts))
        walk_cache_bytes = 0
        for name, value in limits.items():
            if name == "walk_cache_bytes":
                if not isinstance(value, int) or isinstance(value, bool) or not 0 < value < 1 << 40:
                    raise ValueError(f"walk_cache_bytes must be an int from 1 to 2**40 - 1, "
                                     f"not {value!r}")
                walk_cache_bytes = value
                continue
            if name in _BYTE_OPTIONS:
                target, field = opts.matcher, name
            elif name in _TOKEN_OPTIONS:
                target, field = opts, _TOKEN_OPTIONS[name]
            else:
                raise TypeError(f"Matcher() got an unexpected keyword argument '{name}'")
            bits = 8 * ctypes.sizeof(dict(target._fields_)[field])
            if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value < 1 << bits:
                raise ValueError(f"{name} must be an int from 0 to 2**{bits} - 1, not {value!r}")
            setattr(target, field, value)
        index = _Index.of(grammar, vocabulary, walk_cache_bytes)
        err = _native.gm_error()
        ptr = lib.gm_token_matcher_new(index.ptr, ctypes.byref(opts), ctypes.byref(err))
        if not ptr:
            _raise(err, "cannot make the matcher")
        self._adopt(ptr, index, threading.Lock())
        status = lib.gm_token_status(ptr)
        if status:
            raise LimitError(f"the grammar's start reaches the {_status_text(status)}",
                             code=_STATUS[status])

    def _adopt(self, ptr: int, index: _Index, family: threading.Lock) -> None:
        self._ptr, self._index, self._family = ptr, index, family
        # The finalizer holds the index (and so the grammar and vocabulary) until it runs.
        self._finalizer = weakref.finalize(self, _release, lib.gm_token_matcher_free, ptr, index)

    @property
    def grammar(self) -> Grammar:
        """The grammar this matcher follows."""
        return self._index.grammar

    @property
    def vocabulary(self) -> Vocabulary:
        """The vocabulary whose tokens this matcher takes."""
        return self._index.vocabulary

    def accept_token(self, token_id: int) -> bool:
        """Take token ``token_id``: ``True`` when the grammar allows it here, ``False`` when it
        does not (the matcher is then unchanged). An end-of-text id is allowed where the text
        may end, and finishes the text. Raises IndexError for an id outside the vocabulary and
        :class:`LimitError` when the token would take the matcher past one of its limits (the
        matcher is then unchanged). A depth, stack or work limit kept the token out of the mask
        too; the matcher's own engine cache is smaller than the walkers' that fill masks, so a
        token in the mask can still find it too small (a larger ``cache_bytes`` cures that)."""
        token_id = self._index.vocabulary._check_id(token_id)
        with self._family:
            rc = lib.gm_token_accept(self._ptr, token_id)
            status = 0
            if rc < 0:
                status = lib.gm_token_status(self._ptr) or self._limit_reached_by(token_id)
        if rc < 0:
            reason = f"the {_status_text(status)}" if status else "a limit of the matcher"
            raise LimitError(f"token {token_id} would reach {reason}",
                             code=_STATUS[status] if status else None)
        return rc == 1

    def _limit_reached_by(self, token_id: int) -> int:
        """The status a token's bytes leave the byte matcher in, found on a fork of it (the
        token matcher itself stays as it was). Called with the family's lock held."""
        n = ctypes.c_size_t()
        ptr = lib.gm_vocab_token_bytes(self._index.vocabulary._ptr, token_id, ctypes.byref(n))
        fork = lib.gm_matcher_fork(lib.gm_token_byte_matcher(self._ptr))
        if not fork or not ptr:
            if fork:
                lib.gm_matcher_free(fork)
            return 0
        try:
            lib.gm_accept_bytes(fork, ctypes.string_at(ptr, n.value), n.value)
            return lib.gm_status(fork)
        finally:
            lib.gm_matcher_free(fork)

    def accept_bytes(self, data: bytes) -> int:
        """Take the bytes of ``data`` in order until one is refused; returns how many were
        taken. The bytes need not be spelled by tokens of the vocabulary (text from the prompt,
        a forced run written out); each byte counts as one token for :meth:`rollback`. Raises
        :class:`LimitError` when a byte would reach a limit (the bytes before it stay taken;
        ``error.accepted`` says how many)."""
        data = bytes(data)
        taken, rc = 0, 1
        with self._family:
            for i in range(len(data)):
                rc = lib.gm_token_accept_text(self._ptr, data[i : i + 1], 1)
                if rc != 1:
                    break
                taken += 1
        if rc < 0:
            with self._family:
                status = lib.gm_token_status(self._ptr)
            reason = f"the {_status_text(status)}" if status else "a limit of the matcher"
            e = LimitError(f"byte {taken} of the data would reach {reason}",
                           code=_STATUS[status] if status else None)
            e.accepted = taken
            raise e
        return taken

    def fill_next_token_bitmask(self, bitmask: Any, index: int = 0) -> int:
        """Write the tokens allowed next into row ``index`` of ``bitmask`` (int32, shape
        ``(batch, ceil(V / 32))`` or ``(ceil(V / 32),)``, a NumPy array or a PyTorch CPU
        tensor): bit ``i % 32`` of word ``i // 32`` is token ``i``. Returns how many tokens are
        allowed. A matcher that has finished allows none. Raises :class:`LimitError` naming the
        limit when the matcher is dead at one, or when the mask would need more of the engine's
        cache than its ``cache_bytes`` holds (the row is then cleared; :meth:`rollback` or
        :meth:`reset` make the matcher live again). The GIL is released while the mask is
        filled."""
        words = self._index.words
        address = bitmask_address(bitmask, words, index)
        with self._family:
            n = lib.gm_token_fill_mask(self._ptr, address, words)
            status = lib.gm_token_status(self._ptr) if n < 0 else 0
        if n < 0:
            raise _limit_error(status)
        return n

    def can_end(self) -> bool:
        """Whether the text so far may end here, so that an end-of-text token is allowed."""
        with self._family:
            return bool(lib.gm_can_end(lib.gm_token_byte_matcher(self._ptr)))

    def is_terminated(self) -> bool:
        """Whether an end-of-text token has been accepted: the text is finished, and no token
        is allowed any more."""
        with self._family:
            return bool(lib.gm_token_finished(self._ptr))

    def forced_bytes(self) -> bytes:
        """The bytes that must come next (the run without choice, up to where the text may
        end), as ``bytes``; ``b""`` where there is a choice. The matcher keeps its place.
        Raises :class:`LimitError` when the matcher is dead at a limit or the run needs more
        of the engine's cache than it holds."""
        cap = 256
        while True:
            buf = ctypes.create_string_buffer(cap)
            with self._family:
                n = lib.gm_token_forced_bytes(self._ptr, buf, cap)
                status = lib.gm_token_status(self._ptr)
            if status:
                raise _limit_error(status)
            if n < cap:
                return buf.raw[:n]
            cap *= 4

    def forced_tokens(self) -> List[int]:
        """Jump-forward: the tokens spelling the longest prefix of :meth:`forced_bytes` that
        whole tokens spell, each the longest that fits, as a list of ids to accept without
        sampling. The matcher keeps its place. Raises :class:`LimitError` as
        :meth:`forced_bytes` does."""
        cap = 64
        while True:
            out = (ctypes.c_uint32 * cap)()
            with self._family:
                n = lib.gm_token_forced_tokens(self._ptr, out, cap)
                status = lib.gm_token_status(self._ptr)
            if status:
                raise _limit_error(status)
            if n < cap:
                return list(out[:n])
            cap *= 4

    def shortest_end(self, limit: int = SHORTEST_END_LIMIT) -> Optional[bytes]:
        """The shortest bytes after which the text may end (``b""`` where it may end already),
        or ``None`` where no end is reachable, or none within ``limit`` bytes (1 MiB unless
        given). Where the grammar leaves a choice of byte, a printable ASCII one is taken. The
        matcher keeps its place: accept the bytes with :meth:`accept_bytes`, or spell them in
        tokens with :meth:`closing_tokens`."""
        if not isinstance(limit, int) or isinstance(limit, bool) or limit < 0:
            raise ValueError(f"limit must be an int of at least 0, not {limit!r}")
        with self._family:
            m = lib.gm_token_byte_matcher(self._ptr)
            # Most ends are short: a small buffer first, the whole limit only when needed.
            for cap in sorted({min(256, limit), limit}):
                buf = ctypes.create_string_buffer(max(cap, 1))
                n = lib.gm_shortest_end(m, buf, cap)
                if n >= 0:
                    return buf.raw[:n]
        return None

    def closing_tokens(self, max_tokens: int) -> Optional[List[int]]:
        """Token ids that take the text to where it may end in at most ``max_tokens`` tokens,
        for a generation whose token budget is running out: accept them, then an end-of-text
        id (not included, nor counted). ``[]`` where the text may end already.

        The ids spell :meth:`shortest_end`'s text in the fewest tokens of the vocabulary that
        spell it. ``None`` when that takes more than ``max_tokens`` tokens, or no end is
        reachable. Where the shortest closing text is longer than ``max_tokens`` times the
        longest token, no closing of ``max_tokens`` tokens exists at all; otherwise a longer
        text might still close in fewer tokens (rarely: a closing text is mostly brackets and
        quotes). The vocabulary's table of token texts is built on first use (about 0.2 s for
        128,000 tokens). The matcher keeps its place."""
        if not isinstance(max_tokens, int) or isinstance(max_tokens, bool) or max_tokens < 0:
            raise ValueError(f"max_tokens must be an int of at least 0, not {max_tokens!r}")
        table, longest = self._index.vocabulary._text_table()
        text = self.shortest_end(min(max_tokens * longest, SHORTEST_END_LIMIT))
        if text is None:
            return None
        # fewest[j]: the fewest tokens spelling text[:j]; last[j]: the last of them, and where
        # it starts. O(len(text) * longest) lookups.
        n = len(text)
        fewest = [0] + [max_tokens + 1] * n
        last = [(0, 0)] * (n + 1)
        for i in range(n):
            if fewest[i] >= max_tokens:
                continue
            for j in range(i + 1, min(n, i + longest) + 1):
                token = table.get(text[i:j])
                if token is not None and fewest[i] + 1 < fewest[j]:
                    fewest[j], last[j] = fewest[i] + 1, (token, i)
        if fewest[n] > max_tokens:
            return None
        ids: List[int] = []
        while n:
            token, n = last[n]
            ids.append(token)
        return ids[::-1]

    def fork(self) -> Matcher:
        """An independent copy at the same place: what one accepts, the other does not see.
        The fork is of this matcher's family (it shares its caches), so the two take turns
        on one thread; give another thread a new ``Matcher``."""
        with self._family:
            ptr = lib.gm_token_matcher_fork(self._ptr)
        if not ptr:
            raise MemoryError("out of memory forking the matcher")
        twin = object.__new__(Matcher)
        twin._adopt(ptr, self._index, self._family)
        return twin

    def rollback(self, n: int = 1) -> None:
        """Undo the last ``n`` accepted tokens. Raises ValueError, leaving the matcher as it
        is, when fewer were accepted or ``n`` passes the ``rollback_tokens`` limit."""
        if not isinstance(n, int) or isinstance(n, bool) or n < 0:
            raise ValueError(f"n must be an int of at least 0, not {n!r}")
        with self._family:
            rc = lib.gm_token_rollback(self._ptr, n)
        if rc != 0:
            raise ValueError(f"cannot roll back {n} tokens: fewer were accepted, "
                             "or the rollback limit is shorter")

    def reset(self) -> None:
        """Back to the start of the text, with nothing to roll back."""
        with self._family:
            lib.gm_token_matcher_reset(self._ptr)

    def __repr__(self) -> str:
        state = "terminated" if self.is_terminated() else "live"
        return f"<grammask.Matcher {state} over {self._index.vocabulary!r}>"


_STATUS = ("GM_LIVE", "GM_DEAD_DEPTH", "GM_DEAD_STACKS", "GM_DEAD_WORK", "GM_DEAD_CACHE")


def _status_text(status: int) -> str:
    return lib.gm_status_text(status).decode("utf-8", "replace")


def _limit_error(status: int) -> GrammaskError:
    """The error of a call that found the matcher dead at a limit, naming it."""
    if not status:
        return GrammaskError("the mask could not be filled")
    return LimitError(f"the matcher reached the {_status_text(status)}", code=_STATUS[status])


def _cores() -> int:
    """The cores this process may run on."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
        os.cpu_count() or 1)


def _free_pool(ptr: int, pid: int) -> None:
    if os.getpid() == pid:  # a forked child has none of the workers: its copy is left alone
        lib.gm_token_pool_free(ptr)


class WorkerPool:
    """Threads that fill the masks of a batch of matchers, kept from one batch to the next.

    ``threads`` counts the calling thread (default: one per core); the others sleep until a
    batch needs them. The caller fills masks itself first and wakes workers only once the
    batch has taken longer than waking them costs, so a batch of cheap masks (states the
    caches hold) runs as fast as on one thread and a costly one is shared out. Masks are
    exactly those of :meth:`Matcher.fill_next_token_bitmask`. Calls from several threads
    take turns. :meth:`close` (or leaving a ``with`` block) stops the threads; a pool is also
    closed when it is collected. In a process forked from the one that made it, a pool fills
    on the calling thread alone."""

    def __init__(self, threads: Optional[int] = None) -> None:
        if threads is None:
            threads = _cores()
        if not isinstance(threads, int) or isinstance(threads, bool) or not (
                1 <= threads <= _native.GM_TOKEN_POOL_MAX_THREADS):
            raise ValueError(f"threads must be an int from 1 to "
                             f"{_native.GM_TOKEN_POOL_MAX_THREADS}, not {threads!r}")
        err = _native.gm_error()
        ptr = lib.gm_token_pool_new(threads, ctypes.byref(err))
        if not ptr:
            _raise(err, "cannot start the worker pool")
        self._ptr, self._pid, self._threads = ptr, os.getpid(), threads
        self._lock = threading.Lock()  # a fill and close never overlap
        self._close = weakref.finalize(self, _free_pool, ptr, self._pid)

    @property
    def threads(self) -> int:
        """The threads masks are filled on, the caller's included."""
        return self._threads

    def fill_next_token_bitmasks(self, matchers: Iterable[Matcher], bitmask: Any) -> None:
        """:func:`fill_next_token_bitmasks` on this pool."""
        fill_next_token_bitmasks(matchers, bitmask, pool=self)

    def close(self) -> None:
        """Stop the workers; the pool cannot be used afterwards."""
        with self._lock:
            self._close()

    def __enter__(self) -> "WorkerPool":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if not self._close.alive else f"{self._threads} threads"
        return f"<grammask.WorkerPool {state}>"

    def _fill(self, ptrs: Any, n: int, address: int, words: int) -> int:
        with self._lock:
            if not self._close.alive:
                raise ValueError("the worker pool is closed")
            if os.getpid() != self._pid:
                return lib.gm_token_fill_masks(ptrs, n, address, words, 1)
            return lib.gm_token_pool_fill_masks(self._ptr, ptrs, n, address, words)


_default_pool: Optional[WorkerPool] = None
_default_lock = threading.Lock()


def _shared_pool() -> WorkerPool:
    """The process's pool of one thread per core, made on first use (again in a forked child)."""
    global _default_pool
    with _default_lock:
        if _default_pool is None or _default_pool._pid != os.getpid():
            _default_pool = WorkerPool()
        return _default_pool


def fill_next_token_bitmasks(matchers: Iterable[Matcher], bitmask: Any,
                             threads: Optional[int] = None, *,
                             pool: Optional[WorkerPool] = None) -> None:
    """Fill row ``i`` of ``bitmask`` for ``matchers[i]`` with the GIL released: the batch form
    of :meth:`Matcher.fill_next_token_bitmask`. ``bitmask`` has one row per matcher, and every
    matcher's vocabulary has its size. Forks of one matcher go to one thread together.

    By default the masks are filled on a :class:`WorkerPool` of one thread per core that the
    process keeps; ``pool`` names another. ``threads`` instead fills them on up to that many
    threads started for this call alone, once the batch has taken long enough to repay
    starting them."""
    if threads is not None and pool is not None:
        raise ValueError("give threads or pool, not both")
    if pool is not None and not isinstance(pool, WorkerPool):
        raise TypeError(f"pool must be a grammask.WorkerPool, not {type(pool).__name__}")
    if threads is not None and (not isinstance(threads, int) or isinstance(threads, bool)
                                or threads < 1):
        raise ValueError(f"threads must be an int of at least 1, not {threads!r}")
    matchers = list(matchers)
    if not matchers:
        return
    for m in matchers:
        if not isinstance(m, Matcher):
            raise TypeError(f"matchers must be grammask.Matcher, not {type(m).__name__}")
    words = matchers[0]._index.words
    if any(m._index.words != words for m in matchers):
        raise ValueError("the matchers' vocabularies differ in size")
    address = bitmask_address(bitmask, words, 0)
    rows = bitmask.shape[0] if len(bitmask.shape) == 2 else 1
    if rows != len(matchers):
        raise ValueError(f"bitmask has {rows} rows for {len(matchers)} matchers")
    if pool is None and threads is None:
        pool = _shared_pool()
    ptrs = (ctypes.c_void_p * len(matchers))(*(m._ptr for m in matchers))
    families = sorted({id(m._family): m._family for m in matchers}.items())
    for _, lock in families:  # in one order everywhere, so two batches cannot deadlock
        lock.acquire()
    try:
        if pool is not None:
            rc = pool._fill(ptrs, len(matchers), address, words)
        else:
            rc = lib.gm_token_fill_masks(ptrs, len(matchers), address, words,
                                         min(threads or 1, len(families)))
        status = next((s for s in map(lib.gm_token_status, ptrs) if s), 0) if rc else 0
    finally:
        for _, lock in reversed(families):
            lock.release()
    if status:
        raise _limit_error(status)
    if rc != 0:
        raise GrammaskError("the masks could not be filled")
