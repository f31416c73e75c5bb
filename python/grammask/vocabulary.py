"""Vocabularies: the byte strings of a tokenizer's tokens, loaded once and shared."""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from typing import Any, Callable, Dict, Iterable, List, Optional, Tuple, Union

from . import _native
from ._native import lib
from .errors import VocabularyError, place_of

__all__ = ["Vocabulary"]

# What names end-of-text ids: one id, several, or None for the file's own.
EosIds = Union[int, Iterable[int], None]
PathLike = Union[str, "os.PathLike[str]"]


def _eos_array(eos_ids: EosIds) -> Tuple[Any, int]:
    if eos_ids is None:
        return None, 0
    if isinstance(eos_ids, int):
        eos_ids = [eos_ids]
    ids = []
    for i in eos_ids:
        if not isinstance(i, int) or isinstance(i, bool):
            raise TypeError(f"eos_ids must be ints, not {type(i).__name__}")
        if not 0 <= i < 2**32:
            raise ValueError(f"end-of-text id {i} is out of range")
        ids.append(i)
    return (ctypes.c_uint32 * max(1, len(ids)))(*ids), len(ids)


class Vocabulary:
    """A tokenizer's vocabulary: token ids ``0 .. size - 1`` and the bytes each spells.

    Immutable and shared: one vocabulary serves any number of grammars, matchers and
    threads. Ids that spell no text (special and added tokens, gaps, empty tokens) are
    never allowed by a mask; the end-of-text ids are allowed exactly where the text may
    end. Build it with :meth:`from_tokenizer_json`, :meth:`from_tiktoken` or
    :meth:`from_tokens`.

    End-of-text ids given by the caller must spell no text: an id that spells text (``90``
    for ``{`` in many vocabularies) is most likely a wrong id, and would take that text out of
    every mask. It is refused with a :class:`VocabularyError` naming the id and its text,
    unless ``allow_text_eos=True`` says it is meant; the id then means only the end.
    """

    __slots__ = ("_ptr", "_size", "_byte_ids", "_text_ids", "_lock", "_finalizer", "__weakref__")
    _ptr: int
    _size: int
    _byte_ids: Optional[Tuple[Optional[int], ...]]
    _text_ids: Optional[Tuple[Dict[bytes, int], int]]
    _lock: threading.Lock
    _finalizer: weakref.finalize

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("build a Vocabulary with Vocabulary.from_tokenizer_json, "
                        "from_tiktoken or from_tokens")

    @classmethod
    def _build(cls, load: Callable[..., int], eos_ids: EosIds, size: Optional[int],
               allow_text_eos: bool) -> Vocabulary:
        opts = _native.gm_vocab_options()
        lib.gm_vocab_options_init(ctypes.byref(opts))
        if not isinstance(allow_text_eos, bool):
            raise TypeError(f"allow_text_eos must be True or False, not {allow_text_eos!r}")
        opts.refuse_text_eos = int(not allow_text_eos)
        eos, opts.n_eos = _eos_array(eos_ids)
        if eos is not None:
            opts.eos_ids = ctypes.cast(eos, ctypes.POINTER(ctypes.c_uint32))
        if size is not None:
            if not isinstance(size, int) or not 0 < size <= _native.GM_VOCAB_MAX_TOKENS:
                raise ValueError(f"size must be an int from 1 to {_native.GM_VOCAB_MAX_TOKENS}")
            opts.size = size
        err = _native.gm_error()
        ptr = load(ctypes.byref(opts), ctypes.byref(err))
        if not ptr:
            code = _native.GM_CODES[err.code]
            message = err.message.decode("utf-8", "replace")
            if code == "GM_E_NOMEM":
                raise MemoryError(message)
            if code == "GM_E_ARG" and " spells the text " in message:
                message += "; pass allow_text_eos=True if that token is meant to end the text"
            raise VocabularyError(message, code=code, **place_of(err))
        self = object.__new__(cls)
        self._ptr = ptr
        self._size = lib.gm_vocab_size(ptr)
        self._byte_ids = None
        self._text_ids = None
        self._lock = threading.Lock()
        self._finalizer = weakref.finalize(self, lib.gm_vocab_free, ptr)
        return self

    @classmethod
    def from_tokenizer_json(cls, path: PathLike, eos_ids: EosIds = None, *,
                            size: Optional[int] = None,
                            allow_text_eos: bool = False) -> Vocabulary:
        """Load a Hugging Face ``tokenizer.json``: byte-level BPE (the GPT-2 byte mapping)
        or SentencePiece-style (``▁`` for space, ``<0xNN>`` byte fallback).

        ``eos_ids`` (an int or a list) are the end-of-text ids; ``None`` takes them from
        the file's special tokens (``</s>``, ``<|eot_id|>``, ``<|im_end|>``, ...).
        ``size`` is the model's vocabulary size when larger than the file's. Raises
        :class:`VocabularyError` with the line and column of a malformed file."""
        text = _read(path)
        return cls._build(lambda o, e: lib.gm_vocab_from_tokenizer_json(text, len(text), o, e),
                          eos_ids, size, allow_text_eos)

    @classmethod
    def from_tiktoken(cls, path: PathLike, eos_ids: EosIds, *, size: Optional[int] = None,
                      allow_text_eos: bool = False) -> Vocabulary:
        """Load a tiktoken rank file (``BASE64 RANK`` per line; the rank is the token id).

        Rank files list no special tokens, so the end-of-text ids must be given, and
        ``size`` names the model's vocabulary size when it is larger than the file's."""
        text = _read(path)
        return cls._build(lambda o, e: lib.gm_vocab_from_tiktoken(text, len(text), o, e),
                          eos_ids, size, allow_text_eos)

    @classmethod
    def from_tokens(cls, tokens: Iterable[Union[bytes, bytearray, str, None]],
                    eos_ids: EosIds = None, *, size: Optional[int] = None,
                    allow_text_eos: bool = False) -> Vocabulary:
        """Build from a list whose item ``i`` is the ``bytes`` (or ``str``, as UTF-8) that
        token ``i`` spells, or ``None`` for an id that spells no text (a special token)."""
        items = list(tokens)
        table = (_native.gm_vocab_token * max(1, len(items)))()
        keep = []
        for i, t in enumerate(items):
            if t is None:
                continue
            if isinstance(t, str):
                t = t.encode("utf-8")
            elif not isinstance(t, (bytes, bytearray)):
                raise TypeError(f"token {i} must be bytes, str or None, not {type(t).__name__}")
            buf = ctypes.create_string_buffer(bytes(t), len(t))
            keep.append(buf)
            table[i].bytes, table[i].len = ctypes.addressof(buf), len(t)
        return cls._build(lambda o, e: lib.gm_vocab_from_list(table, len(items), o, e),
                          eos_ids, size, allow_text_eos)

    @property
    def size(self) -> int:
        """The number of token ids; a bitmask row has ``ceil(size / 32)`` words."""
        return self._size

    def __len__(self) -> int:
        return self._size

    @property
    def eos_ids(self) -> Tuple[int, ...]:
        """The end-of-text ids, as a tuple."""
        n = ctypes.c_size_t()
        ids = lib.gm_vocab_eos(self._ptr, ctypes.byref(n))
        return tuple(ids[i] for i in range(n.value))

    def token_bytes(self, token_id: int) -> Optional[bytes]:
        """The bytes token ``token_id`` spells, or ``None`` for an id that spells no text.
        Raises IndexError for an id outside the vocabulary."""
        token_id = self._check_id(token_id)
        n = ctypes.c_size_t()
        ptr = lib.gm_vocab_token_bytes(self._ptr, token_id, ctypes.byref(n))
        return ctypes.string_at(ptr, n.value) if ptr else None

    def special_id(self, text: Union[str, bytes]) -> Optional[int]:
        """The id of the special or added token spelled exactly ``text`` (``str`` or
        ``bytes``, e.g. ``"<|eot_id|>"``), or ``None``."""
        if isinstance(text, str):
            text = text.encode("utf-8")
        i = lib.gm_vocab_special_id(self._ptr, text, len(text))
        return None if i < 0 else i

    @property
    def prepends_space(self) -> bool:
        """Whether the tokenizer prepends a space to the text it encodes (SentencePiece), so a
        decoder strips one leading space."""
        return bool(lib.gm_vocab_prepends_space(self._ptr))

    @property
    def nbytes(self) -> int:
        """Memory the vocabulary holds, in bytes."""
        return lib.gm_vocab_bytes(self._ptr)

    def byte_token_ids(self) -> Tuple[Optional[int], ...]:
        """For each byte value 0-255, the id of a token that spells exactly that byte, or
        ``None`` where the vocabulary has none (byte-level and byte-fallback vocabularies
        have all 256). Computed once, on first use."""
        if self._byte_ids is None:
            ids: List[Optional[int]] = [None] * 256
            n = ctypes.c_size_t()
            for i in range(self._size):
                ptr = lib.gm_vocab_token_bytes(self._ptr, i, ctypes.byref(n))
                if ptr and n.value == 1:
                    b = ctypes.string_at(ptr, 1)[0]
                    if ids[b] is None:
                        ids[b] = i
            self._byte_ids = tuple(ids)
        return self._byte_ids

    def _text_table(self) -> Tuple[Dict[bytes, int], int]:
        """Every text token's bytes mapped to its id (the lowest id where two spell the same),
        and the longest token's length. Built once, on first use, for
        :meth:`Matcher.closing_tokens`."""
        with self._lock:
            if self._text_ids is None:
                table: Dict[bytes, int] = {}
                n = ctypes.c_size_t()
                for i in range(self._size):
                    ptr = lib.gm_vocab_token_bytes(self._ptr, i, ctypes.byref(n))
                    if ptr:
                        table.setdefault(ctypes.string_at(ptr, n.value), i)
                self._text_ids = (table, max(map(len, table), default=0))
            return self._text_ids

    def _check_id(self, token_id: int) -> int:
        if not isinstance(token_id, int) or isinstance(token_id, bool):
            if not hasattr(token_id, "__index__"):
                raise TypeError(f"token id must be an int, not {type(token_id).__name__}")
            token_id = token_id.__index__()
        if not 0 <= token_id < self._size:
            raise IndexError(f"token id {token_id} is out of range for a vocabulary of "
                             f"{self._size} tokens")
        return token_id

    def __repr__(self) -> str:
        return f"<grammask.Vocabulary of {self._size} tokens>"


def _read(path: PathLike) -> bytes:
    with open(os.fspath(path), "rb") as f:
        return f.read()
