"""Grammars: GBNF text, or a JSON Schema translated into GBNF, compiled once and shared."""

import ctypes
import json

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
    """A compiled grammar. Immutable: one grammar serves any number of matchers on any
    number of threads. Build it with :meth:`from_gbnf` or :meth:`from_json_schema`."""

    __slots__ = ("_gbnf",)

    def __init__(self, *args, **kwargs):
        raise TypeError("build a Grammar with Grammar.from_gbnf or Grammar.from_json_schema")

    @classmethod
    def _compile(cls, gbnf):
        if b"\0" in gbnf:
            raise GrammarError("grammar text holds a NUL byte", text=gbnf, offset=gbnf.index(b"\0"))
        g = _native.gr_grammar()
        rc = lib.gr_parse(ctypes.byref(g), gbnf)
        message = g.err.decode("utf-8", "replace")
        lib.gr_free(ctypes.byref(g))
        if rc != 0:
            raise GrammarError(message)
        self = object.__new__(cls)
        self._gbnf = gbnf
        return self

    @classmethod
    def from_gbnf(cls, text):
        """Compile GBNF text (``str`` or UTF-8 ``bytes``); the rule named ``root`` is the start.

        Raises :class:`GrammarError` with the compiler's message (and, where it names
        one, the line and column) when the text is not a valid grammar."""
        return cls._compile(_utf8(text, "grammar text"))

    @classmethod
    def from_json_schema(cls, schema, *, strict=False):
        """Translate a JSON Schema (a ``str`` of JSON text or a ``dict``) and compile it.

        ``strict=True`` selects the strict subset: objects whose properties are all
        present in the schema's order, arrays of one item schema, the scalar types,
        ``const`` and ``enum``. Raises :class:`SchemaError` with the translator's
        message when the schema is malformed or uses what the translator refuses."""
        if isinstance(schema, dict):
            text = json.dumps(schema, ensure_ascii=False, allow_nan=False).encode("utf-8")
        else:
            text = _utf8(schema, "schema")
        if not strict:
            raise NotImplementedError("only strict=True is available in this build")
        if b"\0" in text:
            raise SchemaError("schema text holds a NUL byte", text=text, offset=text.index(b"\0"))
        err = ctypes.create_string_buffer(_native.ERR_MAX)
        ptr = lib.schema_to_gbnf(text, err, len(err))
        if not ptr:
            raise SchemaError(err.value.decode("utf-8", "replace"))
        return cls._compile(_native.take_text(ptr))

    @property
    def gbnf(self):
        """The grammar's GBNF text, as given or as the translator wrote it (``str``)."""
        return self._gbnf.decode("utf-8", "replace")

    def __repr__(self):
        return f"<grammask.Grammar of {len(self._gbnf)} bytes of GBNF>"
