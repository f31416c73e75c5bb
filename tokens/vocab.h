/* grammask vocabularies: the byte strings of a tokenizer's tokens, loaded once and shared.
 *
 * A vocabulary maps token ids 0 .. size-1 to byte strings. Ids that spell no text (special
 * and added tokens, ids the file leaves out, tokens of zero length) are never allowed by a
 * mask; the end-of-text ids among them are allowed exactly where the text may end.
 *
 * Ownership: every gm_vocab returned here is owned by the caller and released with
 * gm_vocab_free. A vocabulary's tokens never change after it is built, so any number of threads
 * may read it, and any number of mask indexes may use it, while it lives. The only thing it adds
 * later is the token tables that mask fills share across grammars (see tokens.h); they are made
 * under the vocabulary's own lock and published whole, so readers take no lock.
 *
 * Typical use:
 *
 *     gm_error e;
 *     gm_vocab *v = gm_vocab_load("tokenizer.json", NULL, &e);
 *     if (!v) fprintf(stderr, "tokenizer.json:%zu:%zu: %s\n", e.line, e.column, e.message);
 */
#ifndef GRAMMASK_TOKENS_VOCAB_H
#define GRAMMASK_TOKENS_VOCAB_H

#include <stddef.h>
#include <stdint.h>

#include "base/error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Immutable after it is built; see the ownership note above. */
typedef struct gm_vocab gm_vocab;

/* Token ids per vocabulary. Ids are uint32_t; 1 << 24 (16.7 million) is far beyond any
 * tokenizer in use and keeps every index of the vocabulary's tables in 32 bits. */
#define GM_VOCAB_MAX_TOKENS (1u << 24)
/* End-of-text ids per vocabulary; real tokenizers name one to four. */
#define GM_VOCAB_MAX_EOS 16
/* Bytes per token. The longest real tokens are 128 bytes; the trie keeps depths in 16 bits. */
#define GM_VOCAB_MAX_TOKEN_BYTES 1024

/* Every loader refuses with a gm_error (base/error.h): GM_E_SYNTAX when the file is malformed
 * (offset, line and column say where), GM_E_UNSUPPORTED when it is well-formed but a tokenizer
 * model this library cannot read, GM_E_TOO_LARGE for a limit above or the caller's max_bytes,
 * GM_E_NOMEM, GM_E_IO when gm_vocab_load could not read the file, GM_E_ARG for a null or
 * inconsistent argument. */

typedef struct gm_vocab_options {
    /* End-of-text ids. When n_eos is 0, a tokenizer.json's are taken from the file (its
     * special tokens spelled </s>, <eos>, <|endoftext|>, <|end_of_text|>, <|eot_id|>,
     * <|eom_id|>, <|im_end|> or <|end|>); other formats then have none. */
    const uint32_t *eos_ids;
    size_t n_eos;
    /* The vocabulary's size, when the model's is larger than the file's highest id + 1 (a
     * tiktoken rank file lists no special tokens). 0: the file's. */
    uint32_t size;
    /* Memory the vocabulary may take, tables and trie together; 0: no limit. */
    size_t max_bytes;
    /* An end-of-text id means "end here", never its spelling, so an id that spells text loses
     * that text (the mask then never offers it as text). Nonzero: such an id is refused instead
     * (GM_E_ARG, naming the id and its text), since it is most likely a wrong id. */
    int refuse_text_eos;
} gm_vocab_options;

/* One entry of a plain list: bytes == NULL marks an id that spells no text. */
typedef struct gm_vocab_token {
    const char *bytes;
    size_t len;
} gm_vocab_token;

/* Fill o with the defaults: no eos ids given, the file's size, no memory limit, an end-of-text id
 * that spells text taken as end-of-text. */
void gm_vocab_options_init(gm_vocab_options *o);

/* From the text of a Hugging Face tokenizer.json: a BPE or Unigram model whose tokens are
 * either byte-level (the GPT-2 byte-to-character mapping) or SentencePiece pieces ("\xe2\x96\x81"
 * for space, <0xNN> for a byte when the model falls back to bytes). The text need not be
 * NUL-terminated and is not kept. o and err may be NULL. Returns NULL on failure. */
gm_vocab *gm_vocab_from_tokenizer_json(const char *text, size_t len, const gm_vocab_options *o,
                                       gm_error *err);

/* From a tiktoken rank file: one "BASE64 RANK" per line; the rank is the token id. */
gm_vocab *gm_vocab_from_tiktoken(const char *text, size_t len, const gm_vocab_options *o,
                                 gm_error *err);

/* From n byte strings, token i being tokens[i]; the strings are copied. */
gm_vocab *gm_vocab_from_list(const gm_vocab_token *tokens, size_t n, const gm_vocab_options *o,
                             gm_error *err);

/* Read the file at path and load it: a tokenizer.json when its first non-blank byte is '{',
 * otherwise a tiktoken rank file. */
gm_vocab *gm_vocab_load(const char *path, const gm_vocab_options *o, gm_error *err);

void gm_vocab_free(gm_vocab *v);

/* Ids 0 .. size-1; a mask over v has (size + 31) / 32 words. */
uint32_t gm_vocab_size(const gm_vocab *v);

/* The bytes of token id, with their count in *len; NULL (and *len 0) when id spells no text
 * or is out of range. The bytes live as long as v. len may be NULL. */
const char *gm_vocab_token_bytes(const gm_vocab *v, uint32_t id, size_t *len);

/* The end-of-text ids, their count in *n. */
const uint32_t *gm_vocab_eos(const gm_vocab *v, size_t *n);

/* The id of the special or added token spelled exactly so (e.g. "<|eot_id|>"), or -1. */
int64_t gm_vocab_special_id(const gm_vocab *v, const char *text, size_t len);

/* 1 when the tokenizer prepends a space to the text it encodes (a SentencePiece normaliser
 * or pre-tokenizer that adds "\xe2\x96\x81"), so a decoder strips one leading space; else 0. */
int gm_vocab_prepends_space(const gm_vocab *v);

/* Memory that v holds, in bytes. */
size_t gm_vocab_bytes(const gm_vocab *v);

#ifdef __cplusplus
}
#endif

#endif
