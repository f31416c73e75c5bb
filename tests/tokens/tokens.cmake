# The token layer: vocabularies, masks against per-token replay, generation under masks.
# Tests over the real vocabularies skip themselves until tools/fetch-vocabularies.sh has run.
grammask_test(test_vocab tokens/test_vocab.cpp)
grammask_test(test_masks tokens/test_masks.cpp)
