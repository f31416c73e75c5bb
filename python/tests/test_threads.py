"""Many matchers on many threads over one grammar and one vocabulary, and the batch fill:
every mask equals the one a single thread computes."""

import threading

import numpy as np

import grammask
from grammask import Grammar, Matcher, Vocabulary

TOKENS = [bytes([b]) for b in range(128)] + [b'{"', b'":', b", ", b"true", b"  ", None]
EOS = len(TOKENS) - 1
GRAMMAR = 'root ::= "[" ( item ( ", " item )* )? "]"\nitem ::= [0-9]+ | "true" | "\\"" [a-z]* "\\""'
TEXTS = [b'[12, "abc", true, 7]', b'["", 0, "xyz"]', b"[true, true, 123456]", b"[]"]


def ids_of(text):
    return list(text)  # the first 128 ids are the single bytes


def walk(matcher, ids, words):
    """The mask before each token and after the last, as one array."""
    out = np.zeros((len(ids) + 1, words), np.int32)
    for i, t in enumerate(ids):
        matcher.fill_next_token_bitmask(out, i)
        assert matcher.accept_token(t)
    matcher.fill_next_token_bitmask(out, len(ids))
    return out


def test_matchers_on_threads_agree_with_one_thread():
    vocab = Vocabulary.from_tokens(TOKENS, [EOS])
    grammar = Grammar.from_gbnf(GRAMMAR)
    words = grammask.bitmask_words(vocab.size)
    want = [walk(Matcher(grammar, vocab), ids_of(t), words) for t in TEXTS]
    got, errors = {}, []

    def run(k):
        try:
            for rep in range(20):
                i = (k + rep) % len(TEXTS)
                masks = walk(Matcher(grammar, vocab), ids_of(TEXTS[i]), words)
                got.setdefault(i, []).append(masks)
        except Exception as e:  # reported below: a thread's assertion would be lost
            errors.append(e)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for i, runs in got.items():
        for masks in runs:
            assert (masks == want[i]).all()


def test_batch_fill_equals_single_fills_forks_included():
    vocab = Vocabulary.from_tokens(TOKENS, [EOS])
    grammar = Grammar.from_gbnf(GRAMMAR)
    matchers = []
    for text in TEXTS:
        m = Matcher(grammar, vocab)
        for t in ids_of(text)[: len(text) // 2]:
            assert m.accept_token(t)
        matchers += [m, m.fork()]  # two of one family, which the batch keeps on one thread
        assert matchers[-1].accept_token(ids_of(text)[len(text) // 2])
    want = grammask.allocate_token_bitmask(len(matchers), vocab.size)
    for i, m in enumerate(matchers):
        m.fill_next_token_bitmask(want, i)
    for threads in (None, 1, 3, 16):  # None: one per core
        got = np.zeros_like(want)
        grammask.fill_next_token_bitmasks(matchers, got, threads=threads)
        assert (got == want).all()


def test_one_family_shared_by_threads_takes_turns():
    vocab = Vocabulary.from_tokens(TOKENS, [EOS])
    grammar = Grammar.from_gbnf(GRAMMAR)
    words = grammask.bitmask_words(vocab.size)
    base = Matcher(grammar, vocab)
    want = walk(Matcher(grammar, vocab), ids_of(TEXTS[0]), words)
    forks = [base.fork() for _ in range(6)]
    results = [None] * len(forks)

    def run(k):
        results[k] = walk(forks[k], ids_of(TEXTS[0]), words)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(forks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert (r == want).all()


def test_batch_refuses_mismatched_bitmasks():
    vocab = Vocabulary.from_tokens(TOKENS, [EOS])
    m = Matcher(Grammar.from_gbnf(GRAMMAR), vocab)
    import pytest

    with pytest.raises(ValueError, match="2 rows for 1 matchers"):
        grammask.fill_next_token_bitmasks([m], grammask.allocate_token_bitmask(2, vocab.size))
    with pytest.raises(TypeError, match="dtype int32"):
        grammask.fill_next_token_bitmasks([m], np.zeros((1, 5), np.int64))
    with pytest.raises(ValueError, match="threads must be an int"):
        grammask.fill_next_token_bitmasks([m], grammask.allocate_token_bitmask(1, vocab.size),
                                          threads=0)
    with pytest.raises(TypeError, match="matchers must be grammask.Matcher"):
        grammask.fill_next_token_bitmasks(["m"], grammask.allocate_token_bitmask(1, vocab.size))


def heavy_batch(n):
    """n matchers, each its own family without a mask cache, over a vocabulary of 30,000
    mostly lower-case tokens, most of them inside a string: every mask a long walk of the
    trie, so that a batch runs long enough to be shared out."""
    rng = np.random.default_rng(3)
    letters = list(b"abcdefghijklmnopqrstuvwxyz")
    tokens = [bytes([b]) for b in range(128)]
    tokens += [bytes(rng.choice(letters, size=int(rng.integers(2, 7)))) for _ in range(30000)]
    vocab = Vocabulary.from_tokens(tokens + [None], [len(tokens)])
    grammar = Grammar.from_gbnf(GRAMMAR)
    text = b'["' + b"abcdefghijklmnopqrstuvwxyz" * 2 + b'", 12, "xyz"]'
    matchers = []
    for k in range(n):
        m = Matcher(grammar, vocab, mask_cache_bytes=0)
        for t in ids_of(text)[: 2 + k % 50]:
            assert m.accept_token(t)
        matchers.append(m)
    want = grammask.allocate_token_bitmask(n, vocab.size)
    for i, m in enumerate(matchers):
        m.fill_next_token_bitmask(want, i)
    return matchers, want


def test_worker_pool_reused_and_shared_by_two_callers():
    matchers, want = heavy_batch(64)
    with grammask.WorkerPool(4) as pool:
        assert pool.threads == 4
        errors = []

        def run(k):
            got = np.zeros_like(want)
            for _ in range(10):
                got[:] = 0
                part = slice(k * 32, k * 32 + 32)
                pool.fill_next_token_bitmasks(matchers[part], got[part])
                if not (got[part] == want[part]).all():
                    errors.append(k)

        callers = [threading.Thread(target=run, args=(k,)) for k in range(2)]
        for t in callers:
            t.start()
        for t in callers:
            t.join()
        assert not errors
        for threads in (1, 3):
            got = np.zeros_like(want)
            grammask.fill_next_token_bitmasks(matchers, got, threads=threads)
            assert (got == want).all()
    assert "closed" in repr(pool)
    import pytest

    with pytest.raises(ValueError, match="closed"):
        pool.fill_next_token_bitmasks(matchers, want)


def test_worker_pool_in_a_forked_child_fills_alone():
    import os

    matchers, want = heavy_batch(16)
    pool = grammask.WorkerPool(3)
    pid = os.fork()
    if pid == 0:  # the child: its copy of the pool has no workers
        got = np.zeros_like(want)
        pool.fill_next_token_bitmasks(matchers, got)
        grammask.fill_next_token_bitmasks(matchers, got)  # the default pool, made anew here
        os._exit(0 if (got == want).all() else 1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    got = np.zeros_like(want)
    pool.fill_next_token_bitmasks(matchers, got)
    assert (got == want).all()
    pool.close()


def test_worker_pool_refusals():
    import pytest

    vocab = Vocabulary.from_tokens(TOKENS, [EOS])
    m = Matcher(Grammar.from_gbnf(GRAMMAR), vocab)
    mask = grammask.allocate_token_bitmask(1, vocab.size)
    for bad in (0, 257, 2.0, True):
        with pytest.raises(ValueError, match="threads must be an int from 1 to 256"):
            grammask.WorkerPool(bad)
    with grammask.WorkerPool(2) as pool:
        with pytest.raises(ValueError, match="threads or pool, not both"):
            grammask.fill_next_token_bitmasks([m], mask, threads=2, pool=pool)
    with pytest.raises(TypeError, match="pool must be a grammask.WorkerPool"):
        grammask.fill_next_token_bitmasks([m], mask, pool=4)


def test_sixteen_threads_on_forks_of_one_family_agree_with_a_replay():
    """Forks share their family's caches, so the package must hold the family's lock, not a
    lock of each fork, around every call: two calls at once into one small cache that keeps
    flushing would move the states under each other. Each thread walks a fork over its own
    text, taking tokens back and again, and every mask must be the one of a replay on a
    matcher of its own. With a lock of each fork the process crashes or a mask differs."""
    rng = np.random.default_rng(5)
    letters = list(b"abcdefghijklmnopqrstuvwxyz")
    tokens = [bytes([b]) for b in range(128)]
    tokens += [bytes(rng.choice(letters, size=int(rng.integers(2, 7))).tolist())
               for _ in range(8000)]
    vocab = Vocabulary.from_tokens(tokens + [None], [len(tokens)])
    # every place in a counted string is a state of its own: the small cache keeps flushing
    grammar = Grammar.from_json_schema(
        {"type": "array", "items": {"type": "string", "maxLength": 3000}}, whitespace="none")
    words = grammask.bitmask_words(vocab.size)
    small = dict(cache_bytes=1 << 20, mask_cache_bytes=0)  # every fill walks the trie
    texts = [b'["' + bytes(rng.choice(letters, size=60 + 5 * k).tolist()) + b'"]'
             for k in range(16)]
    want = [walk(Matcher(grammar, vocab), ids_of(t), words) for t in texts]
    base = Matcher(grammar, vocab, **small)
    forks = [base.fork() for _ in texts]
    errors = []

    def run(k):
        try:
            ids, m = ids_of(texts[k]), forks[k]
            back = min(len(ids), 20 + k)  # taken back and again at the end of each pass
            for rep in range(2):
                got = np.zeros((len(ids) + 1, words), np.int32)
                for i, t in enumerate(ids):
                    m.fill_next_token_bitmask(got, i)
                    assert m.accept_token(t)
                m.rollback(back)
                for i in range(len(ids) - back, len(ids)):
                    m.fill_next_token_bitmask(got, i)
                    assert m.accept_token(ids[i])
                m.fill_next_token_bitmask(got, len(ids))
                assert (got == want[k]).all(), f"thread {k}, pass {rep}: a mask differs"
                m.reset()
        except Exception as e:  # reported below: a thread's assertion would be lost
            errors.append(e)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(forks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors[0]
