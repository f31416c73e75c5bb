"""Bitmask helpers: the layout (bit i % 32 of word i // 32), and applying masks to
NumPy and PyTorch logits, checked against a plain per-token loop."""

import numpy as np
import pytest

import grammask

try:
    import torch
except ImportError:  # the tensor cases report themselves skipped
    torch = None

needs_torch = pytest.mark.skipif(torch is None, reason="needs the Debian package python3-torch")


def allowed_ids(bitmask_row, n):
    """The naive reading of one row: token i is allowed when its bit is set."""
    words = [int(w) & 0xFFFFFFFF for w in bitmask_row]
    return [i for i in range(n) if i // 32 < len(words) and words[i // 32] >> (i % 32) & 1]


@pytest.mark.parametrize("vocab,words", [(0, 0), (1, 1), (31, 1), (32, 1), (33, 2), (128256, 4008)])
def test_allocate_shape_and_bits(vocab, words):
    m = grammask.allocate_token_bitmask(3, vocab)
    assert m.shape == (3, words) and m.dtype == np.int32 and m.flags.c_contiguous
    for row in m:
        assert allowed_ids(row, 32 * words) == list(range(vocab))


@pytest.mark.parametrize("batch,vocab,error", [
    (0, 10, ValueError), (1, -1, ValueError), (1.0, 10, TypeError), (1, "10", TypeError),
])
def test_allocate_refuses(batch, vocab, error):
    with pytest.raises(error):
        grammask.allocate_token_bitmask(batch, vocab)


def random_case(rng, rows, vocab, length):
    bitmask = rng.integers(-2**31, 2**31, size=(rows, (vocab + 31) // 32), dtype=np.int64)
    bitmask = bitmask.astype(np.int32)
    logits = rng.standard_normal((rows, length)).astype(np.float32)
    return bitmask, logits


def expected(bitmask, logits):
    out = logits.copy()
    for r in range(out.shape[0]):
        keep = set(allowed_ids(bitmask[r], out.shape[1]))
        for i in range(out.shape[1]):
            if i not in keep:
                out[r, i] = -np.inf
    return out


# Logits as long as the mask, shorter (inside the last word), and padded past it.
SHAPES = [(1, 64, 64), (3, 70, 70), (2, 70, 90), (2, 70, 96), (4, 100, 200)]


@pytest.mark.parametrize("rows,vocab,length", SHAPES)
def test_apply_numpy_matches_per_token_loop(rows, vocab, length):
    rng = np.random.default_rng(rows * 1000 + length)
    bitmask, logits = random_case(rng, rows, vocab, length)
    want = expected(bitmask, logits)
    got = logits.copy()
    assert grammask.apply_token_bitmask_inplace(got, bitmask) is got
    np.testing.assert_array_equal(got, want)
    one = logits[0].copy()  # a single sequence: 1-D logits, a (W,) or (1, W) mask
    grammask.apply_token_bitmask_inplace(one, bitmask[0])
    np.testing.assert_array_equal(one, want[0])
    one = logits[0].copy()
    grammask.apply_token_bitmask_inplace(one, bitmask[:1])
    np.testing.assert_array_equal(one, want[0])
    frozen = bitmask.copy()  # a read-only mask is read through another address path
    frozen.flags.writeable = False
    got = logits.copy()
    grammask.apply_token_bitmask_inplace(got, frozen)
    np.testing.assert_array_equal(got, want)


@needs_torch
@pytest.mark.parametrize("rows,vocab,length", SHAPES)
@pytest.mark.parametrize("dtype", ["float32", "float16", "bfloat16"])
def test_apply_torch_matches_per_token_loop(rows, vocab, length, dtype):
    rng = np.random.default_rng(rows * 1000 + length)
    bitmask, logits = random_case(rng, rows, vocab, length)
    want = torch.from_numpy(expected(bitmask, logits)).to(getattr(torch, dtype))
    for mask in (torch.from_numpy(bitmask), bitmask):  # a tensor mask, or a NumPy one
        got = torch.from_numpy(logits.copy()).to(getattr(torch, dtype))
        assert grammask.apply_token_bitmask_inplace(got, mask) is got
        assert torch.equal(got, want)
    got = torch.from_numpy(logits.copy()).to(getattr(torch, dtype))[0]
    grammask.apply_token_bitmask_inplace(got, torch.from_numpy(bitmask[0]))
    assert torch.equal(got, want[0])


def test_apply_to_a_strided_view_masks_in_place():
    rng = np.random.default_rng(7)
    bitmask, logits = random_case(rng, 2, 64, 64)
    big = np.zeros((2, 128), np.float32)
    big[:, ::2] = logits
    grammask.apply_token_bitmask_inplace(big[:, ::2], bitmask)
    np.testing.assert_array_equal(big[:, ::2], expected(bitmask, logits))
    assert not big[:, 1::2].any()


def awkward_logits(rng, rows, length):
    """float32 logits with NaNs, infinities and both zeros among ordinary values."""
    logits = rng.standard_normal((rows, length)).astype(np.float32)
    special = np.array([np.nan, -np.nan, np.inf, -np.inf, 0.0, -0.0], np.float32)
    where = rng.random((rows, length)) < 0.2
    logits[where] = rng.choice(special, size=int(where.sum()))
    return logits


def refused_ids(bitmask_row, length):
    keep = set(allowed_ids(bitmask_row, length))
    return [i for i in range(length) if i not in keep]


# Where the rows lie in memory: each row contiguous from an aligned start, one element in (no
# vector boundary), at a stride past their length, and layouts the library does not take
# (every other element, rows in reverse), which must still be masked right.
LAYOUTS = ["contiguous", "offset", "padded", "every_other", "reversed"]


def laid_out(base, layout):
    """A view of a fresh buffer holding base (rows, length) in the given layout."""
    rows, length = base.shape
    numpy = isinstance(base, np.ndarray)

    def zeros(*shape):
        return np.zeros(shape, base.dtype) if numpy else torch.zeros(shape, dtype=base.dtype)

    if layout == "contiguous":
        view = zeros(rows, length)
    elif layout == "offset":
        view = zeros(rows * length + 1)[1:].reshape(rows, length)
    elif layout == "padded":
        view = zeros(rows, length + 13)[:, 3:3 + length]
    elif layout == "every_other":
        view = zeros(rows, 2 * length)[:, ::2]
    else:  # NumPy's reversed rows are a view with a negative stride; a tensor's flip is a copy
        view = zeros(rows, length)[::-1] if numpy else zeros(rows, length).flip(0)
    view[...] = base
    return view


def bits(a):
    """The bits of a float array, so that NaNs compare equal to themselves."""
    if isinstance(a, np.ndarray):
        return a.view({2: np.uint16, 4: np.uint32, 8: np.uint64}[a.dtype.itemsize])
    return a.view({2: torch.int16, 4: torch.int32}[a.element_size()])


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", ["float32", "float16", "float64"])
@pytest.mark.parametrize("rows,vocab,length", [(1, 33, 33), (3, 70, 97), (2, 1000, 1024)])
def test_apply_numpy_bits_in_every_layout(rows, vocab, length, dtype, layout):
    rng = np.random.default_rng(vocab + length)
    bitmask = random_case(rng, rows, vocab, length)[0]
    base = awkward_logits(rng, rows, length).astype(dtype)
    want = base.copy()
    for r in range(rows):
        want[r, refused_ids(bitmask[r], length)] = -np.inf
    got = laid_out(base, layout)
    grammask.apply_token_bitmask_inplace(got, bitmask)
    np.testing.assert_array_equal(bits(got), bits(want))


@needs_torch
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", ["float32", "float16", "bfloat16"])
@pytest.mark.parametrize("rows,vocab,length", [(1, 33, 33), (3, 70, 97), (2, 1000, 1024)])
def test_apply_torch_bits_in_every_layout(rows, vocab, length, dtype, layout):
    rng = np.random.default_rng(vocab + length)
    bitmask = random_case(rng, rows, vocab, length)[0]
    base = torch.from_numpy(awkward_logits(rng, rows, length)).to(getattr(torch, dtype))
    want = base.clone()
    for r in range(rows):
        want[r].index_fill_(0, torch.tensor(refused_ids(bitmask[r], length), dtype=torch.long),
                            float("-inf"))
    got = laid_out(base, layout)
    grammask.apply_token_bitmask_inplace(got, torch.from_numpy(bitmask))
    assert torch.equal(bits(got), bits(want))


@needs_torch
def test_apply_torch_leaves_autograd_its_own_refusal():
    logits = torch.zeros(64, requires_grad=True)
    with pytest.raises(RuntimeError):  # a leaf that needs its gradient cannot change in place
        grammask.apply_token_bitmask_inplace(logits, torch.zeros(2, dtype=torch.int32))


WRONG = [
    # (logits, bitmask, exception, message fragment)
    (np.zeros(64, np.float32), np.zeros(2, np.int64), TypeError, "dtype int32"),
    (np.zeros(64, np.float32), np.zeros(2, np.uint32), TypeError, "dtype int32"),
    (np.zeros(64, np.int32), np.zeros(2, np.int32), TypeError, "floating dtype"),
    (np.zeros(64, np.float32), np.zeros(3, np.int32), ValueError, "more tokens than the 64"),
    (np.zeros((2, 64), np.float32), np.zeros((3, 2), np.int32), ValueError, "does not fit"),
    (np.zeros((2, 64), np.float32), np.zeros(2, np.int32), ValueError, "does not fit"),
    (np.zeros(64, np.float32), np.zeros((2, 2), np.int32), ValueError, "does not fit"),
    (np.zeros((1, 1, 64), np.float32), np.zeros((1, 2), np.int32), ValueError, "1-D or 2-D"),
    ([0.0] * 64, np.zeros(2, np.int32), TypeError, "NumPy array or a PyTorch tensor"),
    (np.zeros(64, np.float32), [0, 0], TypeError, "NumPy array or a PyTorch tensor"),
]


@pytest.mark.parametrize("logits,bitmask,error,fragment", WRONG)
def test_apply_refuses_wrong_shapes_and_dtypes(logits, bitmask, error, fragment):
    with pytest.raises(error, match=fragment):
        grammask.apply_token_bitmask_inplace(logits, bitmask)


@needs_torch
def test_apply_torch_refuses_wrong_dtypes():
    with pytest.raises(TypeError, match="dtype int32"):
        grammask.apply_token_bitmask_inplace(torch.zeros(64), torch.zeros(2, dtype=torch.int64))
    with pytest.raises(TypeError, match="floating dtype"):
        grammask.apply_token_bitmask_inplace(torch.zeros(64, dtype=torch.int32),
                                             torch.zeros(2, dtype=torch.int32))
    with pytest.raises(ValueError, match="does not fit"):
        grammask.apply_token_bitmask_inplace(torch.zeros(2, 64),
                                             torch.zeros(3, 2, dtype=torch.int32))
