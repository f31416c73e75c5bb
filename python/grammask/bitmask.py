"""Token bitmasks: allocate them, check them, and apply them to logits.

A bitmask row holds ceil(V / 32) int32 words for a vocabulary of V tokens; bit
``i % 32`` of word ``i // 32`` is 1 when token ``i`` is allowed, the layout the
common inference servers apply. A batch is a 2-D array, one row per sequence.
NumPy arrays and PyTorch CPU tensors are both taken, for masks and for logits.
"""

from __future__ import annotations

from typing import Any, Optional, Tuple

import ctypes

import numpy as np

from . import _native

__all__ = ["allocate_token_bitmask", "apply_token_bitmask_inplace", "bitmask_words"]


def bitmask_words(vocab_size: int) -> int:
    """The number of int32 words in a bitmask row for ``vocab_size`` tokens: ceil(V / 32)."""
    if not isinstance(vocab_size, (int, np.integer)) or isinstance(vocab_size, bool):
        raise TypeError(f"vocab_size must be an int, not {type(vocab_size).__name__}")
    if vocab_size < 0:
        raise ValueError(f"vocab_size must be at least 0, not {vocab_size}")
    return (int(vocab_size) + 31) // 32


def allocate_token_bitmask(batch: int, vocab_size: int) -> np.ndarray:
    """A new bitmask of ``batch`` rows for ``vocab_size`` tokens: an int32 NumPy array of
    shape ``(batch, ceil(vocab_size / 32))`` with the bit of every token set (and the
    bits past the last token clear), so a row left unfilled allows every token.
    ``torch.from_numpy`` turns it into a tensor sharing its memory."""
    if not isinstance(batch, (int, np.integer)) or isinstance(batch, bool):
        raise TypeError(f"batch must be an int, not {type(batch).__name__}")
    if batch < 1:
        raise ValueError(f"batch must be at least 1, not {batch}")
    words = bitmask_words(vocab_size)
    bitmask = np.full((int(batch), words), -1, dtype=np.int32)
    if vocab_size % 32:
        bitmask[:, -1] = np.uint32((1 << (vocab_size % 32)) - 1).view(np.int32)
    return bitmask


def _is_torch(x: Any) -> bool:
    return type(x).__module__.startswith("torch")


def bitmask_address(bitmask: Any, words: int, index: int) -> int:
    """The address of row ``index`` of a writable bitmask of ``words`` words per row,
    after checking its type, dtype, shape, layout and device; raises TypeError or
    ValueError naming what is wrong. A 1-D bitmask is one row."""
    if _is_torch(bitmask):
        import torch

        if bitmask.dtype != torch.int32:
            raise TypeError(f"bitmask must have dtype int32, not {bitmask.dtype}")
        if bitmask.device.type != "cpu":
            raise ValueError(f"bitmask must be on the CPU, not {bitmask.device}")
        if not bitmask.is_contiguous():
            raise ValueError("bitmask must be contiguous")
        shape, base = tuple(bitmask.shape), bitmask.data_ptr()
    elif isinstance(bitmask, np.ndarray):
        if bitmask.dtype != np.int32:
            raise TypeError(f"bitmask must have dtype int32, not {bitmask.dtype}")
        if not bitmask.flags.c_contiguous:
            raise ValueError("bitmask must be C-contiguous")
        if not bitmask.flags.writeable:
            raise ValueError("bitmask must be writable")
        shape, base = bitmask.shape, bitmask.ctypes.data
    else:
        raise TypeError(
            f"bitmask must be a NumPy array or a PyTorch tensor, not {type(bitmask).__name__}"
        )
    if len(shape) == 1:
        shape = (1,) + shape
    if len(shape) != 2 or shape[1] != words:
        raise ValueError(
            f"bitmask must have shape (batch, {words}) or ({words},) for this vocabulary, "
            f"not {tuple(shape[-2:]) if len(shape) >= 2 else shape}"
        )
    if not isinstance(index, (int, np.integer)) or isinstance(index, bool):
        raise TypeError(f"index must be an int, not {type(index).__name__}")
    if not 0 <= index < shape[0]:
        raise IndexError(f"index {index} is out of range for a bitmask of {shape[0]} rows")
    return base + int(index) * words * 4


def _rows(logits: Any, bitmask: Any) -> Any:
    """Check that logits (L,) or (B, L) and bitmask (W,), (1, W) or (B, W) fit; return B, L, W."""
    lshape, bshape = tuple(logits.shape), tuple(bitmask.shape)
    if len(lshape) not in (1, 2):
        raise ValueError(f"logits must be 1-D or 2-D, not of shape {lshape}")
    if len(lshape) == 1:
        if bshape[:-1] not in ((), (1,)):
            raise ValueError(f"bitmask of shape {bshape} does not fit 1-D logits")
    elif len(bshape) != 2 or bshape[0] != lshape[0]:
        raise ValueError(f"bitmask of shape {bshape} does not fit logits of shape {lshape}")
    rows, length, words = (1 if len(lshape) == 1 else lshape[0]), lshape[-1], bshape[-1]
    if words > (length + 31) // 32:
        raise ValueError(
            f"bitmask rows of {words} words are for more tokens than the {length} logits hold"
        )
    return rows, length, words


def _masks(bitmask: Any, rows: int, words: int, n: int) -> Any:
    """For each row, the ids (below n) the row refuses, or, where they are most of the row,
    the ids it allows: masked writes through a boolean array cost a mispredicted branch per
    scattered refusal, while an index array of the fewer kind is written at memory speed."""
    little = np.ascontiguousarray(bitmask.reshape(rows, words), dtype="<i4")
    allowed = np.unpackbits(little.view(np.uint8), axis=1, bitorder="little")[:, :n].view(bool)
    out = []
    for row in allowed:
        refused = n - np.count_nonzero(row)
        if refused <= n // 2:
            out.append((True, np.flatnonzero(~row)))
        else:
            out.append((False, np.flatnonzero(row)))
    return out


# The element types the C library masks (gm_logits_type); any other float dtype takes the
# NumPy or PyTorch path. A dtype in foreign byte order is not equal to these and is left out.
_NUMPY_KINDS = {np.dtype(np.float32): 0, np.dtype(np.float16): 1}
_torch_kinds = None


# torch.Tensor and torch.int32 once PyTorch logits have been seen: the fast path never imports.
_torch_tensor: Any = None
_torch_int32: Any = None
_apply_masks = _native.lib.gm_apply_token_masks
_buffer_at: Any = ctypes.c_char.from_buffer  # with addressof, a quarter the cost of .ctypes.data


def _fast_apply(logits: Any, bitmask: Any) -> bool:
    """Mask the common case at a fraction of the checks' cost, or return False for the full
    path: a contiguous, writable float32, float16 or bfloat16 NumPy array or CPU tensor (no
    autograd) of one or more rows, and a contiguous int32 bitmask of the same kind that fits
    it. Each attribute read of a tensor or an array costs as much as masking a few thousand
    logits, so this reads each once and builds nothing."""
    numpy_logits = type(logits) is np.ndarray
    if numpy_logits:
        if type(bitmask) is not np.ndarray or bitmask.dtype != np.int32:
            return False
        kind = _NUMPY_KINDS.get(logits.dtype)
        if kind is None or not logits.flags.c_contiguous or not logits.flags.writeable:
            return False
        if not bitmask.flags.c_contiguous:
            return False
    elif _torch_kinds is not None and type(logits) is _torch_tensor:
        if type(bitmask) is not _torch_tensor or bitmask.dtype is not _torch_int32:
            return False
        kind = _torch_kinds.get(logits.dtype)
        if kind is None or logits.requires_grad or not logits.is_cpu or not bitmask.is_cpu:
            return False
        if not logits.is_contiguous() or not bitmask.is_contiguous():
            return False
    else:
        return False
    lshape, bshape = logits.shape, bitmask.shape
    if len(lshape) == 1:
        rows, length = 1, lshape[0]
        if len(bshape) not in (1, 2) or len(bshape) == 2 and bshape[0] != 1:
            return False
    elif len(lshape) == 2 and len(bshape) == 2:
        rows, length = lshape
        if bshape[0] != rows:
            return False
    else:
        return False
    words = bshape[-1]
    if not rows or not length or words > (length + 31) // 32:
        return False
    if numpy_logits:
        address = ctypes.addressof(_buffer_at(logits))
        words_at = bitmask.ctypes.data if not bitmask.flags.writeable else ctypes.addressof(
            _buffer_at(bitmask))
    else:
        address, words_at = logits.data_ptr(), bitmask.data_ptr()
    n = min(length, 32 * words)
    return _apply_masks(address, kind, rows, length, length, words_at, words, n) == 0


def _kind(logits: Any, torch_logits: bool) -> Optional[int]:
    global _torch_kinds, _torch_tensor, _torch_int32
    if torch_logits:
        if _torch_kinds is None:
            import torch

            _torch_kinds = {torch.float32: 0, torch.float16: 1, torch.bfloat16: 2}
            _torch_tensor, _torch_int32 = torch.Tensor, torch.int32
        return _torch_kinds.get(logits.dtype)
    kind = _NUMPY_KINDS.get(logits.dtype)
    if kind is None and logits.dtype.name == "bfloat16" and logits.dtype.isnative:
        kind = 2  # a NumPy extension's bfloat16 (ml_dtypes): the high half of a float32
    return kind


def _native_rows(logits: Any, torch_logits: bool) -> Optional[Tuple[int, int, int]]:
    """(address, element type, row stride in elements) of logits the C library can mask in
    place: float32, float16 or bfloat16 in native byte order, each row contiguous and aligned,
    rows at a stride of whole elements that keeps them apart, and (for a tensor) no autograd
    to keep informed. None for any other logits, which take the NumPy or PyTorch path."""
    kind = _kind(logits, torch_logits)
    if kind is None:
        return None
    shape = logits.shape
    if torch_logits:
        if logits.requires_grad or (logits.stride(-1) != 1 and shape[-1] > 1):
            return None
        address, stride = logits.data_ptr(), logits.stride(0) if len(shape) == 2 else shape[-1]
    else:
        size, strides = logits.itemsize, logits.strides
        if not logits.flags.aligned or (strides[-1] != size and shape[-1] > 1):
            return None
        stride = strides[0] // size if len(shape) == 2 else shape[-1]
        if len(shape) == 2 and strides[0] % size:
            return None
        address = logits.ctypes.data
    if len(shape) == 2 and shape[0] > 1 and stride < shape[-1]:
        return None  # rows that overlap, or run backwards
    return address, kind, stride


def _words_address(bitmask: Any) -> Tuple[int, Any]:
    """The address of a bitmask's int32 words in native order, row after row, and the array
    that holds them (a contiguous copy when the bitmask is laid out otherwise)."""
    if _is_torch(bitmask):
        if bitmask.is_contiguous():
            return bitmask.data_ptr(), bitmask
        bitmask = bitmask.numpy()
    if not bitmask.flags.c_contiguous or not bitmask.dtype.isnative:
        bitmask = np.ascontiguousarray(bitmask, dtype=np.dtype("=i4"))
    return bitmask.ctypes.data, bitmask


def apply_token_bitmask_inplace(logits: Any, bitmask: Any) -> None:
    """Set to -inf, in place, every logit whose token the bitmask refuses.

    ``logits`` is a float NumPy array or PyTorch CPU tensor of shape ``(L,)`` or
    ``(B, L)``; ``bitmask`` is int32 of shape ``(W,)`` or ``(1, W)`` for 1-D logits,
    ``(B, W)`` for 2-D ones, NumPy or PyTorch. Logits past the bitmask's ``32 * W``
    tokens (a model's padded vocabulary) are refused too; a bitmask for more tokens
    than ``L`` is an error. Returns ``logits``.
    """
    if _fast_apply(logits, bitmask):
        return logits
    torch_logits = _is_torch(logits)
    if torch_logits:
        if not logits.is_floating_point():
            raise TypeError(f"logits must have a floating dtype, not {logits.dtype}")
        if logits.device.type != "cpu":
            raise ValueError(f"logits must be on the CPU, not {logits.device}")
    elif isinstance(logits, np.ndarray):
        if not np.issubdtype(logits.dtype, np.floating):
            raise TypeError(f"logits must have a floating dtype, not {logits.dtype}")
        if not logits.flags.writeable:
            raise ValueError("logits must be writable")
    else:
        raise TypeError(
            f"logits must be a NumPy array or a PyTorch tensor, not {type(logits).__name__}")
    torch_bitmask = _is_torch(bitmask)
    if torch_bitmask:
        if str(bitmask.dtype) != "torch.int32":
            raise TypeError(f"bitmask must have dtype int32, not {bitmask.dtype}")
        if bitmask.device.type != "cpu":
            raise ValueError(f"bitmask must be on the CPU, not {bitmask.device}")
    elif not isinstance(bitmask, np.ndarray):
        raise TypeError(
            f"bitmask must be a NumPy array or a PyTorch tensor, not {type(bitmask).__name__}")
    elif bitmask.dtype != np.int32:
        raise TypeError(f"bitmask must have dtype int32, not {bitmask.dtype}")
    rows, length, words = _rows(logits, bitmask)
    n = min(length, 32 * words)
    native = _native_rows(logits, torch_logits) if rows and length else None
    if native is not None:
        address, kind, stride = native
        words_at, _held = _words_address(bitmask)  # _held keeps a copy alive through the call
        if _native.lib.gm_apply_token_masks(address, kind, rows, length, stride, words_at,
                                            words, n) != 0:
            raise ValueError("the logits and the bitmask do not fit")  # _rows checked it all
        return logits
    if torch_bitmask:
        bitmask = bitmask.numpy()
    masks = _masks(bitmask, rows, words, n)
    if torch_logits:
        import torch

        view = logits.unsqueeze(0) if logits.dim() == 1 else logits
        for row, (refused, ids) in zip(view, masks):
            ids = torch.from_numpy(ids)
            if refused:
                row.index_fill_(0, ids, float("-inf"))
            else:
                kept = row.index_select(0, ids)
                row[:n] = float("-inf")
                row.index_copy_(0, ids, kept)
    else:
        view = logits[np.newaxis] if logits.ndim == 1 else logits
        for row, (refused, ids) in zip(view, masks):
            if refused:
                row[ids] = -np.inf
            else:
                kept = row[ids]
                row[:n] = -np.inf
                row[ids] = kept
    view[:, n:] = -np.inf if not torch_logits else float("-inf")
    return logits
