"""Loads the shared C library and declares the prototypes of its public C API.

The binding is ctypes over the public headers: it needs nothing beyond the
interpreter, it is independent of the Python version (one library serves every
Python 3), and every foreign call releases the GIL, so masks filled on several
threads run in parallel. Each prototype below copies a declaration of a public
header; nothing here reaches past them.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any

__all__ = ["lib", "library_path"]

_NAME = "libgrammask.so"


def library_path() -> str:
    """Where the shared library is loaded from: $GRAMMASK_LIBRARY, else beside this file."""
    path = os.environ.get("GRAMMASK_LIBRARY")
    return path if path else os.path.join(os.path.dirname(os.path.abspath(__file__)), _NAME)


def _load() -> ctypes.CDLL:
    path = library_path()
    if not os.path.exists(path):
        raise ImportError(
            f"grammask: the native library {path} is missing; build the package with "
            "`make python` or install it with `pip install ./python` from the repository"
        )
    return ctypes.CDLL(path)


lib = _load()

c_size_p = ctypes.POINTER(ctypes.c_size_t)


def _proto(name: str, restype: Any, *argtypes: Any) -> None:
    fn = getattr(lib, name)
    fn.restype = restype
    fn.argtypes = argtypes


# schema/schema.h
_proto("schema_to_gbnf", ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t)

# The C library's free(), for the texts it returns.
libc_free = ctypes.CDLL(None).free
libc_free.restype = None
libc_free.argtypes = (ctypes.c_void_p,)


def take_text(ptr: int) -> bytes:
    """Copy a NUL-terminated text the library allocated into bytes, and release it."""
    try:
        return ctypes.string_at(ptr)
    finally:
        libc_free(ptr)

# base/error.h
GM_CODES = ("GM_OK", "GM_E_SYNTAX", "GM_E_UNDEFINED", "GM_E_LEFT_RECURSION", "GM_E_TOO_LARGE",
            "GM_E_NOMEM", "GM_E_ARG", "GM_E_SCHEMA", "GM_E_UNSUPPORTED", "GM_E_EMPTY", "GM_E_IO")
GM_ERR_MAX = 160


class gm_error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("offset", ctypes.c_size_t), ("line", ctypes.c_size_t),
                ("column", ctypes.c_size_t), ("message", ctypes.c_char * GM_ERR_MAX)]


# tokens/vocab.h
GM_VOCAB_MAX_TOKENS = 1 << 24


class gm_vocab_options(ctypes.Structure):
    _fields_ = [("eos_ids", ctypes.POINTER(ctypes.c_uint32)), ("n_eos", ctypes.c_size_t),
                ("size", ctypes.c_uint32), ("max_bytes", ctypes.c_size_t),
                ("refuse_text_eos", ctypes.c_int)]


class gm_vocab_token(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_void_p), ("len", ctypes.c_size_t)]


_vocab_p = ctypes.c_void_p
_vocab_load = (ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(gm_vocab_options),
               ctypes.POINTER(gm_error))
_proto("gm_vocab_options_init", None, ctypes.POINTER(gm_vocab_options))
_proto("gm_vocab_from_tokenizer_json", _vocab_p, *_vocab_load)
_proto("gm_vocab_from_tiktoken", _vocab_p, *_vocab_load)
_proto("gm_vocab_from_list", _vocab_p, ctypes.POINTER(gm_vocab_token), ctypes.c_size_t,
       ctypes.POINTER(gm_vocab_options), ctypes.POINTER(gm_error))
_proto("gm_vocab_free", None, _vocab_p)
_proto("gm_vocab_size", ctypes.c_uint32, _vocab_p)
_proto("gm_vocab_token_bytes", ctypes.c_void_p, _vocab_p, ctypes.c_uint32, c_size_p)
_proto("gm_vocab_eos", ctypes.POINTER(ctypes.c_uint32), _vocab_p, c_size_p)
_proto("gm_vocab_special_id", ctypes.c_int64, _vocab_p, ctypes.c_char_p, ctypes.c_size_t)
_proto("gm_vocab_prepends_space", ctypes.c_int, _vocab_p)
_proto("gm_vocab_bytes", ctypes.c_size_t, _vocab_p)

# engine/engine.h
class gm_matcher_options(ctypes.Structure):
    _fields_ = [("max_depth", ctypes.c_uint32), ("max_stacks", ctypes.c_uint32),
                ("work_bound", ctypes.c_uint32), ("history", ctypes.c_uint32),
                ("cache_bytes", ctypes.c_size_t)]


_program_p = _matcher_p = ctypes.c_void_p
_proto("gm_compile", _program_p, ctypes.c_char_p, ctypes.c_size_t,
       ctypes.c_void_p, ctypes.POINTER(gm_error))  # options: always NULL, the defaults
_proto("gm_program_free", None, _program_p)
_proto("gm_program_bytes", ctypes.c_size_t, _program_p)
_proto("gm_matcher_options_init", None, ctypes.POINTER(gm_matcher_options))
# The byte matcher itself: the package reaches it through the token matcher for its queries;
# the tests replay tokens through it as the independent answer for a mask.
_proto("gm_matcher_new", _matcher_p, _program_p, ctypes.POINTER(gm_matcher_options),
       ctypes.POINTER(gm_error))
_proto("gm_matcher_free", None, _matcher_p)
_proto("gm_matcher_fork", _matcher_p, _matcher_p)
_proto("gm_accept_bytes", ctypes.c_size_t, _matcher_p, ctypes.c_char_p, ctypes.c_size_t)
_proto("gm_can_end", ctypes.c_int, _matcher_p)
_proto("gm_rollback", ctypes.c_int, _matcher_p, ctypes.c_size_t)
_proto("gm_status", ctypes.c_int, _matcher_p)
_proto("gm_status_text", ctypes.c_char_p, ctypes.c_int)
_proto("gm_version", ctypes.c_char_p)
_proto("gm_shortest_end", ctypes.c_long, _matcher_p, ctypes.c_char_p, ctypes.c_size_t)

# tokens/tokens.h


class gm_token_index_options(ctypes.Structure):
    _fields_ = [("max_bytes", ctypes.c_size_t), ("shared_bytes", ctypes.c_size_t),
                ("walk_cache_bytes", ctypes.c_size_t)]


class gm_token_matcher_options(ctypes.Structure):
    _fields_ = [("matcher", gm_matcher_options), ("rollback_tokens", ctypes.c_uint32),
                ("cache_bytes", ctypes.c_size_t)]


_index_p = _token_matcher_p = ctypes.c_void_p
_proto("gm_token_index_options_init", None, ctypes.POINTER(gm_token_index_options))
_proto("gm_token_index_new", _index_p, _program_p, _vocab_p,
       ctypes.POINTER(gm_token_index_options), ctypes.POINTER(gm_error))
_proto("gm_token_index_free", None, _index_p)
_proto("gm_token_mask_words", ctypes.c_size_t, _index_p)
_proto("gm_token_index_bytes", ctypes.c_size_t, _index_p)
_proto("gm_token_matcher_options_init", None, ctypes.POINTER(gm_token_matcher_options))
_proto("gm_token_matcher_new", _token_matcher_p, _index_p,
       ctypes.POINTER(gm_token_matcher_options), ctypes.POINTER(gm_error))
_proto("gm_token_matcher_fork", _token_matcher_p, _token_matcher_p)
_proto("gm_token_matcher_free", None, _token_matcher_p)
_proto("gm_token_matcher_reset", None, _token_matcher_p)
_proto("gm_token_fill_mask", ctypes.c_long, _token_matcher_p, ctypes.c_void_p, ctypes.c_size_t)
_proto("gm_token_fill_masks", ctypes.c_int, ctypes.POINTER(_token_matcher_p), ctypes.c_size_t,
       ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint)
_proto("gm_token_accept", ctypes.c_int, _token_matcher_p, ctypes.c_uint32)
_proto("gm_token_accept_text", ctypes.c_int, _token_matcher_p, ctypes.c_char_p, ctypes.c_size_t)
_proto("gm_token_finished", ctypes.c_int, _token_matcher_p)
_proto("gm_token_status", ctypes.c_int, _token_matcher_p)
_proto("gm_token_rollback", ctypes.c_int, _token_matcher_p, ctypes.c_size_t)
_proto("gm_token_forced_bytes", ctypes.c_size_t, _token_matcher_p, ctypes.c_char_p, ctypes.c_size_t)
_proto("gm_token_forced_tokens", ctypes.c_size_t, _token_matcher_p,
       ctypes.POINTER(ctypes.c_uint32), ctypes.c_size_t)
_proto("gm_token_byte_matcher", _matcher_p, _token_matcher_p)
_pool_p = ctypes.c_void_p
_proto("gm_token_pool_new", _pool_p, ctypes.c_uint, ctypes.POINTER(gm_error))
_proto("gm_token_pool_free", None, _pool_p)
_proto("gm_token_pool_threads", ctypes.c_uint, _pool_p)
_proto("gm_token_pool_fill_masks", ctypes.c_int, _pool_p, ctypes.POINTER(_token_matcher_p),
       ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t)
GM_TOKEN_POOL_MAX_THREADS = 256
GM_LOGITS = {"float32": 0, "float16": 1, "bfloat16": 2}  # gm_logits_type by dtype name
_proto("gm_apply_token_masks", ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_size_t,
       ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)

# jsonschema/jsonschema.h
SX_WHITESPACE = {"none": 0, "bounded": 1, "any": 2, "pretty": 3}
SX_DRAFTS = {4: 4, 6: 6, 7: 7, 2019: 2019, 2020: 2020, "2019-09": 2019, "2020-12": 2020,
             "openapi-3.0": 30}


class sx_options(ctypes.Structure):
    _fields_ = [("whitespace", ctypes.c_int), ("ws_max", ctypes.c_uint),
                ("indent", ctypes.c_uint), ("exponent_digits", ctypes.c_uint),
                ("integer_digits", ctypes.c_uint), ("draft", ctypes.c_int),
                ("allow_additional", ctypes.c_int), ("strict_formats", ctypes.c_int),
                ("ignore_unique_items", ctypes.c_int), ("max_text", ctypes.c_size_t),
                ("max_rules", ctypes.c_uint), ("max_depth", ctypes.c_uint),
                ("strict_keywords", ctypes.c_int), ("approximate", ctypes.c_int),
                ("base_uri", ctypes.c_char_p), ("resolver", ctypes.c_void_p),
                ("resolver_user", ctypes.c_void_p), ("max_documents", ctypes.c_uint),
                ("max_document_bytes", ctypes.c_size_t)]


# sx_resolver: (user, uri, const char **text, size_t *len) -> 0 when the document was found
SX_RESOLVER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p,
                               ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t))


class sx_approximation(ctypes.Structure):
    _fields_ = [("pointer", ctypes.c_char_p), ("keyword", ctypes.c_char_p),
                ("what", ctypes.c_char_p)]


_proto("sx_options_init", None, ctypes.POINTER(sx_options))
_proto("sx_translate", ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
       ctypes.POINTER(sx_options))
_proto("sx_result_free", None, ctypes.c_void_p)
_proto("sx_result_gbnf", ctypes.c_char_p, ctypes.c_void_p)
_proto("sx_result_error", ctypes.POINTER(gm_error), ctypes.c_void_p)
_proto("sx_result_pointer", ctypes.c_char_p, ctypes.c_void_p)
_proto("sx_result_approximation_count", ctypes.c_size_t, ctypes.c_void_p)
_proto("sx_result_approximation", ctypes.POINTER(sx_approximation), ctypes.c_void_p,
       ctypes.c_size_t)


# The records mirrored above must match the headers the library was built from: a field
# added or moved there would make every option land in the wrong place. Each _init function
# writes its whole record, so a record that grew writes past the mirror's end, and the
# defaults the headers name must come back in their fields. Checked once, at import.
def _check_layout(record: Any, init: str, **named_defaults: int) -> None:
    size = ctypes.sizeof(record)
    guard = (ctypes.c_ubyte * (size + 64))(*([0xA5] * (size + 64)))
    raw = lib[init]  # a fresh handle without the prototype, to take the guarded buffer
    raw.restype = None
    raw(ctypes.byref(guard))
    filled = record.from_buffer(guard)
    wrong = [f"{k}={getattr(filled, k)}" for k, v in named_defaults.items()
             if getattr(filled, k) != v]
    if any(b != 0xA5 for b in guard[size:]) or wrong:
        raise ImportError(f"grammask: the binding's {record.__name__} does not match the "
                          f"library's header ({', '.join(wrong) or 'the record is larger'})")


_check_layout(gm_vocab_options, "gm_vocab_options_init")
_check_layout(gm_matcher_options, "gm_matcher_options_init")
_check_layout(gm_token_index_options, "gm_token_index_options_init")
_check_layout(gm_token_matcher_options, "gm_token_matcher_options_init")
_check_layout(sx_options, "sx_options_init", whitespace=1, ws_max=24, indent=2, exponent_digits=3,
              max_text=16 << 20, max_rules=200000, max_depth=256, max_documents=256,
              max_document_bytes=64 << 20)
