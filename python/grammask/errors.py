"""The package's exceptions: every failure of the C library arrives as one of these.

Each carries the library's own message in ``message``; those that come from a
text (a grammar, a schema, a vocabulary file) also carry where in it: ``offset``
(bytes from the start), ``line`` and ``column`` (both from 1; the column counts
characters), or ``None`` for all three where the library names no place.
"""

__all__ = ["GrammaskError", "GrammarError", "SchemaError", "VocabularyError", "LimitError"]


def _place(text, offset):
    """Line and column (both from 1, the column in characters) of a byte offset in text."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogatepass")
    offset = max(0, min(offset, len(text)))
    start = text.rfind(b"\n", 0, offset) + 1
    line = text.count(b"\n", 0, offset) + 1
    column = len(text[start:offset].decode("utf-8", "replace")) + 1
    return line, column


class GrammaskError(Exception):
    """Base of every exception the package raises for a refusal of the C library."""

    def __init__(self, message, *, text=None, offset=None, code=None):
        self.message = message
        #: The library's error code by name (for example ``"GM_E_UNDEFINED"``), or None.
        self.code = code
        self.offset = offset
        self.line = self.column = None
        if offset is not None and text is not None:
            self.line, self.column = _place(text, offset)
        super().__init__(str(self))

    def __str__(self):
        if self.line is None:
            return self.message
        return f"{self.message} (line {self.line}, column {self.column})"


class GrammarError(GrammaskError, ValueError):
    """A GBNF grammar was refused: a syntax error, an undefined rule, left recursion, a size limit."""


class SchemaError(GrammaskError, ValueError):
    """A JSON Schema was refused: malformed JSON, or a keyword or value the translator does not take."""


class VocabularyError(GrammaskError, ValueError):
    """A vocabulary could not be built: a malformed tokenizer file or an inconsistent token list."""


class LimitError(GrammaskError, RuntimeError):
    """A matcher reached one of its limits (nesting depth, work bound) and is dead until reset."""
