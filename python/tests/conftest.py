"""Shared fixtures: the real vocabularies, which live in a cache outside the tree."""

import os

import pytest

VOCAB_DIR = os.environ.get("GRAMMASK_VOCAB_DIR",
                           os.path.join(os.path.expanduser("~"), ".cache", "grammask", "vocab"))
FETCH = "tools/fetch-vocabularies.sh"


def vocab_file(name):
    """The path of a cached real vocabulary file, or a skip naming the command that fetches it."""
    path = os.path.join(VOCAB_DIR, name)
    if not os.path.isfile(path):
        pytest.skip(f"needs {path}: run {FETCH}")
    return path


@pytest.fixture(scope="session")
def llama3():
    import grammask

    return grammask.Vocabulary.from_tokenizer_json(vocab_file("llama3.json"))
