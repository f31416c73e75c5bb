// Fuzz target: the vocabulary loaders over arbitrary text. The first byte chooses the format
// (even: tokenizer.json, odd: tiktoken rank file); the rest is the file. A refusal must carry a
// code, a message and a place inside the text (line and column those of its offset); a vocabulary
// that loads must spell, for every text id, bytes that the trie leads to.
#include "testing/error_place.h"
#include "tokens/tokens_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "fuzz_vocab: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t len = size - 1;
    gm_error e{};
    gm_vocab_options o;
    gm_vocab_options_init(&o);
    o.max_bytes = 64 << 20;
    gm_vocab *v = data[0] % 2 ? gm_vocab_from_tiktoken(text, len, &o, &e)
                              : gm_vocab_from_tokenizer_json(text, len, &o, &e);
    if (!v) {
        if (e.code == GM_OK || !e.message[0]) fault("a refusal without a code or message");
        if (!error_place_fault(std::string_view(text, len), e).empty())
            fault("a refusal whose line and column are not those of its offset");
        return 0;
    }
    for (uint32_t id = 0; id < gm_vocab_size(v); id++) {
        size_t n;
        const char *b = gm_vocab_token_bytes(v, id, &n);
        if (!b) continue;
        uint32_t got;
        uint32_t tok = gm_tok::longest_token(v, b, n, &got);
        if (tok == gm_tok::NO_TOKEN || got != n) fault("a token the trie does not spell");
    }
    gm_vocab_free(v);
    return 0;
}
