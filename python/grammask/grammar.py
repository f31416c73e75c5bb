"""Grammars: GBNF text, or a JSON Schema translated into GBNF, compiled once and shared."""

import ctypes
import json
import weakref

from . import _native
from ._native import lib
from .errors import GrammarError, SchemaError

__all__ = ["Grammar"]


def _utf8(text, what):
    if isinstance(text, str):
        return text.encode("utf-8")
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")


class Grammar:
    """A compiled grammar: immutable, so one grammar serves any number of matchers on any
    number of threads. Build it with :meth:`from_gbnf` or :meth:`from_json_schema`."""

    __slots__ = ("_program", "_gbnf", "_indexes", "_finalizer", "__weakref__")

    def __init__(self, *args, **kwargs):
        raise TypeError("build a Grammar with Grammar.from_gbnf or Grammar.from_json_schema")

    @classmethod
    def _compile(cls, gbnf):
        err = _native.gm_error()
        program = lib.gm_compile(gbnf, len(gbnf), None, ctypes.byref(err))
        if not program:
            code = _native.GM_CODES[err.code]
            message = err.message.decode("utf-8", "replace")
            if code == "GM_E_NOMEM":
                raise MemoryError(message)
            placed = code in ("GM_E_SYNTAX", "GM_E_UNDEFINED", "GM_E_LEFT_RECURSION")
            raise GrammarError(message, code=code, text=gbnf,
                               offset=err.offset if placed else None)
        self = object.__new__(cls)
        self._program = program
        self._gbnf = gbnf
        self._indexes = weakref.WeakKeyDictionary()  # Vocabulary -> this grammar's mask index
        self._finalizer = weakref.finalize(self, lib.gm_program_free, program)
        return self

    @classmethod
    def from_gbnf(cls, text):
        """Compile GBNF text (``str`` or UTF-8 ``bytes``); the rule named ``root`` is the start.

        Raises :class:`GrammarError` with the compiler's message, its code and the line and
        column where it found the fault."""
        return cls._compile(_utf8(text, "grammar text"))

    @classmethod
    def from_json_schema(cls, schema, *, strict=False, **options):
        """Translate a JSON Schema (a ``str`` or ``bytes`` of JSON text, or a ``dict``) into a
        grammar of the documents it accepts.

        ``strict=True`` selects the strict subset: objects whose properties are all
        present in the schema's order, arrays of one item schema, the scalar types,
        ``const`` and ``enum``. Raises :class:`SchemaError` with the translator's
        message when the schema is malformed or uses what the translator refuses."""
        if isinstance(schema, dict):
            text = json.dumps(schema, ensure_ascii=False, allow_nan=False).encode("utf-8")
        else:
            text = _utf8(schema, "schema")
        if strict:
            if options:
                raise TypeError(f"strict=True takes no options, not {', '.join(options)}")
            return cls._compile(_strict(text))
        raise NotImplementedError("the extended translator is not in this build")

    @property
    def gbnf(self):
        """The grammar's GBNF text, as given or as the translator wrote it (``str``)."""
        return self._gbnf.decode("utf-8", "replace")

    @property
    def nbytes(self):
        """Memory the compiled program holds, in bytes."""
        return lib.gm_program_bytes(self._program)

    def __repr__(self):
        return f"<grammask.Grammar of {len(self._gbnf)} bytes of GBNF>"


def _strict(text):
    if b"\0" in text:  # the strict translator reads NUL-terminated text
        raise SchemaError("schema text holds a NUL byte", text=text, offset=text.index(b"\0"))
    err = ctypes.create_string_buffer(_native.GM_ERR_MAX)
    ptr = lib.schema_to_gbnf(text, err, len(err))
    if not ptr:
        raise SchemaError(err.value.decode("utf-8", "replace"))
    return _native.take_text(ptr)
