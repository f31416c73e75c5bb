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

# grammar/grammar.h: the compiler's record, mirrored so gr_parse can fill it and
# its message be read. Layout: rules[1024] of {ptr, int32, int32, char[64]},
# then int32 nrules, int32 root_rule, char err[160].
ERR_MAX = 160


class _gr_rule(ctypes.Structure):
    _fields_ = [("alts", ctypes.c_void_p), ("nalts", ctypes.c_int32),
                ("alts_cap", ctypes.c_int32), ("name", ctypes.c_char * 64)]


class gr_grammar(ctypes.Structure):
    _fields_ = [("rules", _gr_rule * 1024), ("nrules", ctypes.c_int32),
                ("root_rule", ctypes.c_int32), ("err", ctypes.c_char * ERR_MAX)]


_proto("gr_parse", ctypes.c_int, ctypes.POINTER(gr_grammar), ctypes.c_char_p)
_proto("gr_free", None, ctypes.POINTER(gr_grammar))
