"""grammask: keep generated text inside a grammar.

Compile a GBNF grammar or a JSON Schema into a :class:`Grammar`, build a
:class:`Vocabulary` from a tokenizer, and let a :class:`Matcher` fill, at each
step of a sampling loop, the bitmask of the tokens that keep the text inside
the grammar. See docs/python.md for a complete constrained sampling loop.
"""

from .bitmask import allocate_token_bitmask, apply_token_bitmask_inplace, bitmask_words
from .errors import GrammaskError, GrammarError, LimitError, SchemaError, VocabularyError
from .grammar import Grammar
from .vocabulary import Vocabulary
from .matcher import Matcher, WorkerPool, fill_next_token_bitmasks
from .processor import GrammarLogitsProcessor

from ._native import lib as _lib

# The version of the library the package loaded: one number for the C library, the tool and
# the package, written once, in the top-level CMakeLists.txt.
__version__: str = _lib.gm_version().decode("ascii")

__all__ = [
    "Grammar",
    "Vocabulary",
    "Matcher",
    "WorkerPool",
    "fill_next_token_bitmasks",
    "GrammarLogitsProcessor",
    "allocate_token_bitmask",
    "apply_token_bitmask_inplace",
    "bitmask_words",
    "GrammaskError",
    "GrammarError",
    "SchemaError",
    "VocabularyError",
    "LimitError",
]
