"""Loads the shared C library and declares the prototypes of its public C API.

The binding is ctypes over the public headers: it needs nothing beyond the
interpreter, it is independent of the Python version (one library serves every
Python 3), and every foreign call releases the GIL, so masks filled on several
threads run in parallel. Each prototype below copies a declaration of a public
header; nothing here reaches past them.
"""

import ctypes
import os

__all__ = ["lib", "library_path"]

_NAME = "libgrammask.so"


def library_path():
    """Where the shared library is loaded from: $GRAMMASK_LIBRARY, else beside this file."""
    path = os.environ.get("GRAMMASK_LIBRARY")
    return path if path else os.path.join(os.path.dirname(os.path.abspath(__file__)), _NAME)


def _load():
    path = library_path()
    if not os.path.exists(path):
        raise ImportError(
            f"grammask: the native library {path} is missing; build the package with "
            "`make python` or install it with `pip install ./python` from the repository"
        )
    return ctypes.CDLL(path)


lib = _load()

c_size_p = ctypes.POINTER(ctypes.c_size_t)
c_int_p = ctypes.POINTER(ctypes.c_int)


def _proto(name, restype, *argtypes):
    fn = getattr(lib, name)
    fn.restype = restype
    fn.argtypes = argtypes


# schema/schema.h
_proto("schema_to_gbnf", ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t)

# The C library's free(), for the texts it returns.
libc_free = ctypes.CDLL(None).free
libc_free.restype = None
libc_free.argtypes = (ctypes.c_void_p,)


def take_text(ptr):
    """Copy a NUL-terminated text the library allocated into bytes, and release it."""
    try:
        return ctypes.string_at(ptr)
    finally:
        libc_free(ptr)

# tokens/vocab.h
GM_VOCAB_MAX_TOKENS = 1 << 24
GM_VOCAB_CODES = ("GM_VOCAB_OK", "GM_VOCAB_E_SYNTAX", "GM_VOCAB_E_UNSUPPORTED",
                  "GM_VOCAB_E_TOO_LARGE", "GM_VOCAB_E_NOMEM", "GM_VOCAB_E_IO", "GM_VOCAB_E_ARG")


class gm_vocab_error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("offset", ctypes.c_size_t), ("line", ctypes.c_uint32),
                ("column", ctypes.c_uint32), ("message", ctypes.c_char * 160)]


class gm_vocab_options(ctypes.Structure):
    _fields_ = [("eos_ids", ctypes.POINTER(ctypes.c_uint32)), ("n_eos", ctypes.c_size_t),
                ("size", ctypes.c_uint32), ("max_bytes", ctypes.c_size_t)]


class gm_vocab_token(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_void_p), ("len", ctypes.c_size_t)]


_vocab_p = ctypes.c_void_p
_vocab_load = (ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(gm_vocab_options),
               ctypes.POINTER(gm_vocab_error))
_proto("gm_vocab_options_init", None, ctypes.POINTER(gm_vocab_options))
_proto("gm_vocab_from_tokenizer_json", _vocab_p, *_vocab_load)
_proto("gm_vocab_from_tiktoken", _vocab_p, *_vocab_load)
_proto("gm_vocab_from_list", _vocab_p, ctypes.POINTER(gm_vocab_token), ctypes.c_size_t,
       ctypes.POINTER(gm_vocab_options), ctypes.POINTER(gm_vocab_error))
_proto("gm_vocab_free", None, _vocab_p)
_proto("gm_vocab_size", ctypes.c_uint32, _vocab_p)
_proto("gm_vocab_token_bytes", ctypes.c_void_p, _vocab_p, ctypes.c_uint32, c_size_p)
_proto("gm_vocab_eos", ctypes.POINTER(ctypes.c_uint32), _vocab_p, c_size_p)
_proto("gm_vocab_special_id", ctypes.c_int64, _vocab_p, ctypes.c_char_p, ctypes.c_size_t)
_proto("gm_vocab_prepends_space", ctypes.c_int, _vocab_p)
_proto("gm_vocab_bytes", ctypes.c_size_t, _vocab_p)

# engine/engine.h
GM_CODES = ("GM_OK", "GM_E_SYNTAX", "GM_E_UNDEFINED", "GM_E_LEFT_RECURSION", "GM_E_TOO_LARGE",
            "GM_E_NOMEM", "GM_E_ARG")
GM_ERR_MAX = 160


class gm_error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("offset", ctypes.c_size_t),
                ("message", ctypes.c_char * GM_ERR_MAX)]


class gm_program_options(ctypes.Structure):
    _fields_ = [("max_bytes", ctypes.c_size_t), ("max_nesting", ctypes.c_uint32)]


class gm_matcher_options(ctypes.Structure):
    _fields_ = [("max_depth", ctypes.c_uint32), ("max_stacks", ctypes.c_uint32),
                ("work_bound", ctypes.c_uint32), ("history", ctypes.c_uint32),
                ("cache_bytes", ctypes.c_size_t)]


_program_p = _matcher_p = ctypes.c_void_p
_proto("gm_program_options_init", None, ctypes.POINTER(gm_program_options))
_proto("gm_compile", _program_p, ctypes.c_char_p, ctypes.c_size_t,
       ctypes.POINTER(gm_program_options), ctypes.POINTER(gm_error))
_proto("gm_program_free", None, _program_p)
_proto("gm_program_bytes", ctypes.c_size_t, _program_p)
_proto("gm_matcher_options_init", None, ctypes.POINTER(gm_matcher_options))
_proto("gm_matcher_new", _matcher_p, _program_p, ctypes.POINTER(gm_matcher_options),
       ctypes.POINTER(gm_error))
_proto("gm_matcher_fork", _matcher_p, _matcher_p)
_proto("gm_matcher_free", None, _matcher_p)
_proto("gm_matcher_reset", None, _matcher_p)
_proto("gm_accept_bytes", ctypes.c_size_t, _matcher_p, ctypes.c_char_p, ctypes.c_size_t)
_proto("gm_admissible", ctypes.c_int, _matcher_p, ctypes.c_char_p, c_int_p)
_proto("gm_can_end", ctypes.c_int, _matcher_p)
_proto("gm_forced", ctypes.c_size_t, _matcher_p, ctypes.c_char_p, ctypes.c_size_t)
_proto("gm_shortest_end", ctypes.c_long, _matcher_p, ctypes.c_char_p, ctypes.c_size_t)
_proto("gm_rollback", ctypes.c_int, _matcher_p, ctypes.c_size_t)
_proto("gm_history_len", ctypes.c_size_t, _matcher_p)
_proto("gm_status", ctypes.c_int, _matcher_p)
_proto("gm_status_text", ctypes.c_char_p, ctypes.c_int)
_proto("gm_matcher_bytes", ctypes.c_size_t, _matcher_p)
