"""The independent answer for a mask: every token replayed through the C library's byte
matcher (engine/engine.h), bypassing the token layer the package's masks come from."""

import ctypes

from grammask import _native
from grammask._native import lib


class ByteReplay:
    """A byte matcher over a grammar, fed a prefix; answers which tokens it would take."""

    def __init__(self, grammar):
        opts = _native.gm_matcher_options()
        lib.gm_matcher_options_init(ctypes.byref(opts))
        opts.history = 1 << 16  # room to roll back any token
        err = _native.gm_error()
        self.m = lib.gm_matcher_new(grammar._program, ctypes.byref(opts), ctypes.byref(err))
        assert self.m, err.message

    def __del__(self):
        lib.gm_matcher_free(self.m)

    def feed(self, data):
        return lib.gm_accept_bytes(self.m, data, len(data)) == len(data)

    def takes(self, data):
        n = lib.gm_accept_bytes(self.m, data, len(data))
        ok = n == len(data) and lib.gm_status(self.m) == 0
        assert lib.gm_rollback(self.m, n) == 0
        return ok

    def allowed(self, vocab, finished=False):
        """Token ids allowed next: those whose bytes are all taken, the end-of-text ids where
        the text may end; nothing once finished."""
        if finished:
            return []
        can_end = lib.gm_can_end(self.m)
        eos = set(vocab.eos_ids)
        out = []
        for i in range(vocab.size):
            b = vocab.token_bytes(i)
            if b is None:
                if i in eos and can_end:
                    out.append(i)
            elif self.takes(b):
                out.append(i)
        return out


def bits(row):
    """The token ids whose bits are set in one bitmask row."""
    words = [int(w) & 0xFFFFFFFF for w in row]
    return [32 * j + k for j, w in enumerate(words) for k in range(32) if w >> k & 1]
