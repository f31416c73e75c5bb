// Internal records of the token layer: the vocabulary's tables and its flattened trie, and
// the small helpers the loaders share. Not installed; tests may include it.
#ifndef GRAMMASK_TOKENS_INTERNAL_H
#define GRAMMASK_TOKENS_INTERNAL_H

#include "tokens/vocab.h"
#include "base/alloc_internal.h"
#include "base/array_internal.h"
#include "base/error_internal.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace gm_tok {

constexpr uint32_t NO_TOKEN = 0xffffffffu;

struct UnitStore; // tokens/units_internal.h

// One node of the token trie, in depth-first order: node i stands for the byte string that the
// path from the root to it spells (depth bytes long, its last byte `byte`), its descendants are
// the nodes i+1 .. next-1, so a walker that finds the prefix refused jumps to `next`.
// `tok` is the first token spelling exactly this string (NO_TOKEN if none); when `more` is 1,
// further ones with the same bytes follow through gm_vocab::same_next (looked up only then: the
// ids lie in no order along the trie, so each lookup would be a cache miss).
struct TrieNode {
    uint32_t next;
    uint32_t tok;
    uint16_t depth;
    uint8_t byte;
    uint8_t more;
};
static_assert(sizeof(TrieNode) == 12, "a trie node is three words");

// What an id spells.
enum TokenKind : uint8_t {
    KIND_TEXT = 0,    // its bytes, at least one
    KIND_NONE = 1,    // nothing: an id the file leaves out, or a token of zero length
    KIND_SPECIAL = 2, // a special or added token: has a spelling, never text
};

using gm_base::Array;

// Set the bits of node nd's tokens in mask; returns how many.
inline long mark_tokens(const gm_vocab *v, const TrieNode &nd, uint32_t *mask);

// One token as a loader found it, before the tables are laid out.
struct RawToken {
    uint32_t id;
    uint32_t off; // its bytes: Builder::bytes[off .. off + len)
    uint32_t len;
    uint8_t kind; // KIND_TEXT or KIND_SPECIAL
    size_t where; // offset in the file, for messages
};

// What every loader fills, and turns into a gm_vocab with build().
struct Builder {
    Array<RawToken> toks;
    Array<char> bytes;
    uint32_t eos[GM_VOCAB_MAX_EOS];
    size_t n_eos = 0;
    int prepends_space = 0;
    bool add(uint32_t id, const char *s, size_t len, uint8_t kind, size_t where);
};

} // namespace gm_tok

struct gm_vocab {
    uint32_t size;
    uint32_t *offsets; // size + 1: token i spells blob[offsets[i] .. offsets[i + 1])
    char *blob;
    uint8_t *kind;       // size entries of gm_tok::TokenKind
    uint32_t *same_next; // size: the next id with the same bytes as this one, or NO_TOKEN
    gm_tok::TrieNode *trie;
    uint32_t n_nodes;
    uint32_t *text_mask; // (size + 31) / 32 words: every text token
    uint32_t text_count;
    uint32_t max_len; // the longest token, in bytes
    uint32_t eos[GM_VOCAB_MAX_EOS];
    uint32_t n_eos;
    int prepends_space;
    size_t bytes;
    // The unit tables grammars over this vocabulary have needed (tokens/units_internal.h).
    gm_tok::UnitStore *units;
};

namespace gm_tok {

inline long mark_tokens(const gm_vocab *v, const TrieNode &nd, uint32_t *mask) {
    if (nd.tok == NO_TOKEN) return 0;
    mask[nd.tok >> 5] |= 1u << (nd.tok & 31);
    if (!nd.more) return 1;
    long n = 1;
    for (uint32_t id = v->same_next[nd.tok]; id != NO_TOKEN; id = v->same_next[id], n++)
        mask[id >> 5] |= 1u << (id & 31);
    return n;
}

// Lay out the tables and the trie from b; NULL with err filled on failure.
gm_vocab *build(Builder &b, const gm_vocab_options *o, const char *text, gm_error *err);

// The longest text token that is a prefix of s[0..n), its length in *len; NO_TOKEN if none.
uint32_t longest_token(const gm_vocab *v, const char *s, size_t n, uint32_t *len);

} // namespace gm_tok

#endif
