"""Grammars: GBNF text, or a JSON Schema translated into GBNF, compiled once and shared."""

from __future__ import annotations

import ctypes
import json
import threading
import weakref
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from . import _native
from ._native import lib
from .errors import GrammarError, SchemaError, place_of

__all__ = ["Grammar"]


def _utf8(text: Union[str, bytes, bytearray, memoryview], what: str) -> bytes:
    if isinstance(text, str):
        return text.encode("utf-8")
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")


class Grammar:
    """A compiled grammar: immutable, so one grammar serves any number of matchers on any
    number of threads. Build it with :meth:`from_gbnf` or :meth:`from_json_schema`."""

    __slots__ = ("_program", "_gbnf", "_approximations", "_indexes", "_lock", "_finalizer",
                 "__weakref__")
    _program: int
    _gbnf: bytes
    _approximations: Tuple[Tuple[str, str, str], ...]
    _indexes: weakref.WeakValueDictionary
    _lock: threading.Lock
    _finalizer: weakref.finalize

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("build a Grammar with Grammar.from_gbnf or Grammar.from_json_schema")

    @classmethod
    def _compile(cls, gbnf: bytes,
                 approximations: Sequence[Tuple[str, str, str]] = ()) -> Grammar:
        err = _native.gm_error()
        program = lib.gm_compile(gbnf, len(gbnf), None, ctypes.byref(err))
        if not program:
            code = _native.GM_CODES[err.code]
            message = err.message.decode("utf-8", "replace")
            if code == "GM_E_NOMEM":
                raise MemoryError(message)
            raise GrammarError(message, code=code, **place_of(err))
        self = object.__new__(cls)
        self._program = program
        self._gbnf = gbnf
        self._approximations = tuple(approximations)
        # id(vocabulary) -> the token index joining the two, while some matcher uses it
        self._indexes = weakref.WeakValueDictionary()
        self._lock = threading.Lock()
        self._finalizer = weakref.finalize(self, lib.gm_program_free, program)
        return self

    @classmethod
    def from_gbnf(cls, text: Union[str, bytes]) -> Grammar:
        """Compile GBNF text (``str`` or UTF-8 ``bytes``); the rule named ``root`` is the start.

        Raises :class:`GrammarError` with the compiler's message, its code and the line and
        column where it found the fault."""
        return cls._compile(_utf8(text, "grammar text"))

    @classmethod
    def from_json_schema(cls, schema: Union[str, bytes, Dict[str, Any]], *,
                         strict: bool = False, **options: Any) -> Grammar:
        """Translate a JSON Schema (a ``str`` or ``bytes`` of JSON text, or a ``dict``) into a
        grammar of the documents it accepts, and compile it.

        The translator takes schemas as people write them (drafts 4 to 2020-12: ``$ref``,
        optional properties, ``anyOf``/``oneOf``/``allOf``, string lengths, patterns and
        formats, numeric bounds, array counts, ...) and never accepts a document the schema
        rejects: what it cannot keep exactly it refuses, naming the keyword and its JSON
        pointer, unless ``approximate=True`` asks it to widen instead (see
        :attr:`approximations`). Keywords the dialect does not define and formats it does not
        know are annotations, as validators take them. Its options, as keyword arguments:

        - ``whitespace``: ``"bounded"`` (default: runs of at most ``ws_max`` blanks between
          tokens, 24 by default), ``"none"`` (compact), ``"any"`` (unbounded) or
          ``"pretty"`` (exactly the layout of ``json.dumps(value, indent=indent)``, with
          ``indent`` spaces per level, 2 by default);
        - ``ws_max``, ``indent``, ``exponent_digits`` (default 3; 0 for numbers without an
          exponent), ``integer_digits`` (0, the default, for no bound);
        - ``draft``, the dialect of a schema without ``$schema``: 4, 6, 7, ``"2019-09"``,
          ``"2020-12"`` (default) or ``"openapi-3.0"`` (its ``nullable`` and boolean
          exclusive bounds);
        - ``allow_additional`` (where ``additionalProperties`` is absent, admit undeclared
          members as the schema does; default False: write only the declared ones),
          ``ignore_unique_items`` (default False: refused);
        - ``strict_keywords``, ``strict_formats`` (default False): refuse a keyword the
          dialect does not define, or a format the translator does not know, instead of
          taking it as an annotation (a check for typos);
        - ``approximate`` (default False): widen what cannot be kept exactly to a superset
          (``oneOf`` as ``anyOf``, ``uniqueItems``, ``not``, lookaround dropped, ...) and
          list each widening in :attr:`approximations`;
        - ``max_text``, ``max_rules``, ``max_depth``: limits on the grammar's bytes and rules
          and the schema's nesting;
        - ``resolver``: the documents a ``$ref`` names beyond this one, as a ``dict`` of
          absolute URI (without fragment) to JSON text (``str``, ``bytes`` or a ``dict``), or
          a callable taking that URI and returning the text, or None when it has no such
          document (then the ``$ref`` is refused, naming the URI); an exception it raises
          comes out of this call. The translator opens no file and no connection itself;
        - ``base_uri``: the schema's own URI, against which its relative references resolve
          (default: none, then only its ``$id`` sets one);
        - ``max_documents`` (default 256), ``max_document_bytes`` (default 64 MiB): bounds on
          the documents loaded through the resolver, and on their bytes together.

        ``strict=True`` selects the strict subset instead, which takes no options: objects
        whose properties are all present in the schema's order, arrays of one item schema,
        the scalar types, ``const`` and ``enum``.

        Raises :class:`SchemaError` with the translator's message, code and place (offset,
        line and column in the schema text) when the schema is malformed or refused."""
        if isinstance(schema, dict):
            text = json.dumps(schema, ensure_ascii=False, allow_nan=False).encode("utf-8")
        else:
            text = _utf8(schema, "schema")
        if strict:
            if options:
                raise TypeError(f"strict=True takes no options, not {', '.join(options)}")
            return cls._compile(_strict(text))
        return cls._compile(*_extended(text, options))

    @property
    def approximations(self) -> Tuple[Tuple[str, str, str], ...]:
        """The widenings the translator made under ``approximate=True`` (or
        ``ignore_unique_items=True``), in order: a tuple of
        ``(pointer, keyword, what)`` string triples, ``pointer`` the JSON pointer of the
        schema holding the keyword (``"#"`` for the root) and ``what`` what the grammar
        admits beyond it. Empty for an exact grammar."""
        return self._approximations

    @property
    def gbnf(self) -> str:
        """The grammar's GBNF text, as given or as the translator wrote it (``str``)."""
        return self._gbnf.decode("utf-8", "replace")

    @property
    def nbytes(self) -> int:
        """Memory the compiled program holds, in bytes."""
        return lib.gm_program_bytes(self._program)

    def __repr__(self) -> str:
        return f"<grammask.Grammar of {len(self._gbnf)} bytes of GBNF>"


def _strict(text: bytes) -> bytes:
    if b"\0" in text:  # the strict translator reads NUL-terminated text
        raise SchemaError("schema text holds a NUL byte", text=text, offset=text.index(b"\0"))
    err = ctypes.create_string_buffer(_native.GM_ERR_MAX)
    ptr = lib.schema_to_gbnf(text, err, len(err))
    if not ptr:
        raise SchemaError(err.value.decode("utf-8", "replace"))
    return _native.take_text(ptr)


_BOOL_OPTIONS = ("allow_additional", "strict_formats", "strict_keywords", "ignore_unique_items",
                 "approximate")
_INT_OPTIONS = ("ws_max", "indent", "exponent_digits", "integer_digits", "max_text",
                "max_rules", "max_depth", "max_documents", "max_document_bytes")


class _Resolver:
    """The resolver option as the library calls it: each document's text kept alive until the
    translation returns, and an exception of the caller's held to be raised after it."""

    def __init__(self, source: Any) -> None:
        if not (callable(source) or isinstance(source, dict)):
            raise TypeError(f"resolver must be a dict or a callable, not {source!r}")
        self.source = source
        self.kept: List[Any] = []
        self.error: Optional[BaseException] = None
        self.function = _native.SX_RESOLVER(self._call)

    def _call(self, _user: Any, uri: bytes, text: Any, length: Any) -> int:
        try:
            key = uri.decode("utf-8", "replace")
            if isinstance(self.source, dict):
                doc = self.source.get(key)
            else:
                doc = self.source(key)
            if doc is None:
                return 1
            if isinstance(doc, dict):
                doc = json.dumps(doc, ensure_ascii=False, allow_nan=False)
            data = _utf8(doc, "document")
            buf = ctypes.create_string_buffer(data, len(data) + 1)
            self.kept.append(buf)
            text[0] = ctypes.addressof(buf)
            length[0] = len(data)
            return 0
        except BaseException as e:  # never let it unwind through the library
            self.error = e
            return 1


def _extended(text: bytes,
              options: Dict[str, Any]) -> Tuple[bytes, List[Tuple[str, str, str]]]:
    opts = _native.sx_options()
    lib.sx_options_init(ctypes.byref(opts))
    resolver: Optional[_Resolver] = None
    for name, value in options.items():
        if name == "whitespace":
            if value not in _native.SX_WHITESPACE:
                raise ValueError(
                    f"whitespace must be 'bounded', 'none', 'any' or 'pretty', not {value!r}")
            opts.whitespace = _native.SX_WHITESPACE[value]
        elif name == "draft":
            if isinstance(value, bool) or value not in _native.SX_DRAFTS:
                raise ValueError("draft must be 4, 6, 7, '2019-09', '2020-12' or 'openapi-3.0', "
                                 f"not {value!r}")
            opts.draft = _native.SX_DRAFTS[value]
        elif name == "resolver":
            if value is not None:
                resolver = _Resolver(value)
                opts.resolver = ctypes.cast(resolver.function, ctypes.c_void_p)
        elif name == "base_uri":
            if value is not None:
                base = _utf8(value, "base_uri")
                if b"\0" in base:
                    raise ValueError("base_uri holds a NUL byte")
                opts.base_uri = base
        elif name in _BOOL_OPTIONS:
            if not isinstance(value, bool):
                raise TypeError(f"{name} must be True or False, not {value!r}")
            setattr(opts, name, int(value))
        elif name in _INT_OPTIONS:
            if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value < 2**32:
                raise ValueError(f"{name} must be an int from 0 to 2**32 - 1, not {value!r}")
            setattr(opts, name, value)
        else:
            raise TypeError(f"from_json_schema() got an unexpected keyword argument '{name}'")
    result = lib.sx_translate(text, len(text), ctypes.byref(opts))
    if not result:
        raise MemoryError("out of memory")
    try:
        if resolver is not None and resolver.error is not None:
            raise resolver.error
        gbnf = lib.sx_result_gbnf(result)
        if gbnf is not None:
            found: List[Tuple[str, str, str]] = []
            for i in range(lib.sx_result_approximation_count(result)):
                a = lib.sx_result_approximation(result, i).contents
                pointer, keyword, what = (s.decode("utf-8", "replace")
                                          for s in (a.pointer, a.keyword, a.what))
                found.append((pointer, keyword, what))
            return gbnf, found
        err = lib.sx_result_error(result).contents
        code = _native.GM_CODES[err.code]
        message = err.message.decode("utf-8", "replace")
        if code == "GM_E_NOMEM":
            raise MemoryError(message)
        pointer = lib.sx_result_pointer(result).decode("utf-8", "replace") or None
        # a refusal in another document names it in its pointer: its place is in that text
        if pointer is not None and not pointer.startswith("#"):
            raise SchemaError(message, code=code, pointer=pointer)
        raise SchemaError(message, code=code, **place_of(err), pointer=pointer)
    finally:
        lib.sx_result_free(result)
