"""What a sampling step costs from Python: the figures of docs/python.md.

    PYTHONPATH=python GRAMMASK_LIBRARY=build/libgrammask.so \\
        /usr/bin/python3 python/bench_steps.py [tokenizer.json]

The default tokenizer is the Llama 3 one that tools/fetch-vocabularies.sh caches.
"""

import os
import sys
import timeit

import numpy as np

import grammask

try:
    import torch
except ImportError:
    torch = None


def per_call(f, n):
    return min(timeit.repeat(f, number=n, repeat=5)) / n * 1e6


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser(
        "~/.cache/grammask/vocab/llama3.json")
    vocab = grammask.Vocabulary.from_tokenizer_json(path)
    grammar = grammask.Grammar.from_json_schema(
        {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]})
    inside = grammask.Matcher(grammar, vocab)
    inside.accept_bytes(b'{"text": "hello')  # inside a JSON string
    bitmask = grammask.allocate_token_bitmask(1, vocab.size)
    print(f"{vocab.size} tokens, {inside.fill_next_token_bitmask(bitmask)} allowed in a string")
    rows = [
        ("matcher.can_end()", per_call(inside.can_end, 20000)),
        ("fill_next_token_bitmask, in a string",
         per_call(lambda: inside.fill_next_token_bitmask(bitmask), 2000)),
    ]
    fork = inside.fork()
    a = vocab.byte_token_ids()[ord("a")]
    rows.append(("accept_token + rollback(1)",
                 per_call(lambda: (fork.accept_token(a), fork.rollback(1)), 2000)))
    batch = [grammask.Matcher(grammar, vocab) for _ in range(8)]
    for m in batch:
        m.accept_bytes(b'{"text": "hel')
    masks = grammask.allocate_token_bitmask(len(batch), vocab.size)
    rows.append(("fill_next_token_bitmasks, 8 matchers, 1 thread",
                 per_call(lambda: grammask.fill_next_token_bitmasks(batch, masks, threads=1),
                          200)))
    with grammask.WorkerPool(8) as pool:
        rows.append(("fill_next_token_bitmasks, 8 matchers, WorkerPool(8)",
                     per_call(lambda: pool.fill_next_token_bitmasks(batch, masks), 200)))
    rows.append(("fill_next_token_bitmasks, 8 matchers, threads=8 per call",
                 per_call(lambda: grammask.fill_next_token_bitmasks(batch, masks, threads=8),
                          200)))
    logits = np.random.default_rng(0).standard_normal(vocab.size, dtype=np.float32)
    rows.append(("apply_token_bitmask_inplace, NumPy float32",
                 per_call(lambda: grammask.apply_token_bitmask_inplace(logits, bitmask[0]), 500)))
    if torch is not None:
        torch.set_num_threads(1)
        tl, tb = torch.from_numpy(logits.copy()), torch.from_numpy(bitmask[0])
        rows.append(("apply_token_bitmask_inplace, PyTorch float32",
                     per_call(lambda: grammask.apply_token_bitmask_inplace(tl, tb), 500)))
    rows += apply_rows()
    for name, us in rows:
        print(f"{name:50} {us:8.1f} us")


def apply_rows():
    """Masking a row of logits beside a plain copy of it, for vocabularies of Llama 3's and
    o200k's sizes, under a mask of random bits (every word mixed: the slowest case)."""
    rows = []
    rng = np.random.default_rng(1)
    for size in (128256, 200019):
        words = grammask.bitmask_words(size)
        mask = rng.integers(-2**31, 2**31, size=words, dtype=np.int64).astype(np.int32)
        src = rng.standard_normal(size, dtype=np.float32)
        dst = np.empty_like(src)
        rows.append((f"{size} logits: NumPy copy, float32",
                     per_call(lambda: np.copyto(dst, src), 2000)))
        rows.append((f"{size} logits: apply, NumPy float32",
                     per_call(lambda: grammask.apply_token_bitmask_inplace(dst, mask), 2000)))
        if torch is None:
            continue
        tmask = torch.from_numpy(mask)
        for dtype in (torch.float32, torch.float16, torch.bfloat16):
            tsrc = torch.from_numpy(src).to(dtype)
            tdst = torch.empty_like(tsrc)
            name = str(dtype).replace("torch.", "")
            rows.append((f"{size} logits: PyTorch copy_, {name}",
                         per_call(lambda: tdst.copy_(tsrc), 2000)))
            rows.append((f"{size} logits: apply, PyTorch {name}",
                         per_call(lambda: grammask.apply_token_bitmask_inplace(tdst, tmask),
                                  2000)))
    return rows


if __name__ == "__main__":
    main()
