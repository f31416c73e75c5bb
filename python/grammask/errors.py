"""The package's exceptions: every failure of the C library arrives as one of these.

Each carries the library's own message in ``message`` and its error code by name
in ``code``; those that come from a text (a grammar, a schema, a vocabulary file)
also carry where in it: ``offset`` (bytes from the start), ``line`` and ``column``
(both from 1, the column in bytes, as the command-line tool prints them), or
``None`` for all three where the library names no place.
"""

from __future__ import annotations

from typing import Any, Dict, Optional, Tuple

__all__ = ["GrammaskError", "GrammarError", "SchemaError", "VocabularyError", "LimitError"]


def _place(text: bytes, offset: int) -> Tuple[int, int]:
    """Line and column (both from 1, the column in bytes) of a byte offset in text."""
    offset = max(0, min(offset, len(text)))
    start = text.rfind(b"\n", 0, offset) + 1
    return text.count(b"\n", 0, offset) + 1, offset - start + 1


def place_of(err: Any) -> Dict[str, Any]:
    """The place a C error record (gm_error) names, as keyword arguments for the exceptions
    below; none when its line is 0, the record's mark of an error without a place."""
    if not err.line:
        return {}
    return {"offset": err.offset, "line": err.line, "column": err.column}


class GrammaskError(Exception):
    """Base of every exception the package raises for a refusal of the C library."""

    def __init__(self, message: str, *, code: Optional[str] = None, text: Optional[bytes] = None,
                 offset: Optional[int] = None, line: Optional[int] = None,
                 column: Optional[int] = None) -> None:
        self.message = message
        self.code = code
        self.offset = offset
        self.line, self.column = line, column
        if offset is not None and text is not None and line is None:
            self.line, self.column = _place(text, offset)
        super().__init__(str(self))

    def __str__(self) -> str:
        if self.line is None:
            return self.message
        return f"{self.message} (line {self.line}, column {self.column})"


class GrammarError(GrammaskError, ValueError):
    """A GBNF grammar was refused: a syntax error, an undefined rule, left recursion, or a
    size limit."""


class SchemaError(GrammaskError, ValueError):
    """A JSON Schema was refused: malformed JSON, or a keyword or value the translator does not
    take, or a limit of its options. ``pointer`` is the JSON pointer of the schema the refusal
    stands at, whole (``"#"`` for the root; the message may cut it), or ``None``."""

    def __init__(self, message: str, *, pointer: Optional[str] = None, **place: Any) -> None:
        self.pointer = pointer
        super().__init__(message, **place)


class VocabularyError(GrammaskError, ValueError):
    """A vocabulary could not be built: a malformed tokenizer file or an inconsistent token list."""


class LimitError(GrammaskError, RuntimeError):
    """A matcher's limit (nesting depth, work bound, ...) was reached: at its start, which leaves
    it dead, or by a token, which is then refused and leaves the matcher as it was."""

    #: From :meth:`Matcher.accept_bytes`: how many bytes were taken before the one that reached
    #: the limit; None from every other call.
    accepted: Optional[int] = None
