/* grammask token masks: which tokens of a vocabulary may come next under a grammar.
 *
 * A token index joins a compiled program (engine/engine.h) and a vocabulary (tokens/vocab.h);
 * a token matcher walks one generated sequence over it, token by token. A mask has
 * gm_token_mask_words(ix) = ceil(size / 32) 32-bit words; bit i % 32 of word i / 32 is token i.
 * Token i is allowed exactly when the byte matcher accepts every byte of it in turn and stays
 * live; an end-of-text id is allowed exactly when the text may end; other ids never.
 *
 * Typical use:
 *
 *     gm_token_index *ix = gm_token_index_new(program, vocab, NULL, &err);
 *     gm_token_matcher *m = gm_token_matcher_new(ix, NULL, &err);
 *     uint32_t *mask = calloc(gm_token_mask_words(ix), 4);
 *     while (!gm_token_finished(m)) {
 *         gm_token_fill_mask(m, mask, gm_token_mask_words(ix));
 *         uint32_t id = sample(logits, mask);
 *         gm_token_accept(m, id);
 *     }
 *
 * Ownership: the caller owns every object made here and releases it with its _free. An index
 * refers to its program and vocabulary without owning them: both must outlive it. A matcher
 * refers to its index, which must outlive the matcher.
 *
 * Threads: an index's program and vocabulary are fixed once it is made; what it learns (the masks
 * of the states its matchers meet, its walkers' engine caches) is shared under locks, so any
 * number of threads may make and use matchers over it at once. A matcher and the matchers forked
 * from it form a family that shares caches, so one family is used by one thread at a time; the
 * batch calls gm_token_fill_masks and gm_token_pool_fill_masks keep each family on one thread by
 * themselves. The mask-applying calls read and write only their arguments. A pool is used by any
 * number of threads, which take turns.
 *
 * Memory: an index keeps the masks its matchers found, up to shared_bytes, and a walker (an engine
 * cache of walk_cache_bytes) per thread filling masks at once; each matcher takes its own small
 * engine cache (starting small, doubled when its token history needs it), and its family a mask
 * cache of its own if asked for. All count against the index's max_bytes. Accepting tokens
 * allocates only to grow the matcher's own cache. Filling a mask allocates only to keep a
 * mask the index did not have, to make a walker when every one is busy, and to make a unit table
 * its vocabulary lacks (at most UNIT_TABLES, 16, per vocabulary, made once under the vocabulary's
 * lock and kept until it is released); what cannot be kept or made is walked again, so the mask
 * is the same. */
#ifndef GRAMMASK_TOKENS_TOKENS_H
#define GRAMMASK_TOKENS_TOKENS_H

#include "engine/engine.h"
#include "tokens/vocab.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A program joined with a vocabulary: immutable, shared. */
typedef struct gm_token_index gm_token_index;
/* One sequence of tokens over an index. */
typedef struct gm_token_matcher gm_token_matcher;

typedef struct gm_token_index_options {
    /* Bytes the index, its store and walkers and every matcher over it may take together.
     * Default 2 GiB (1 GiB on 32-bit): the store, a walker for each of a few dozen threads, and
     * 10,000 matchers a few tokens into the largest real schemas (about 160 KB each, 60 KB over
     * a small schema); a matcher deep in a large schema grows to a few hundred KB. */
    size_t max_bytes;
    /* Bytes of the index's store of masks, kept by the state's content for every matcher over the
     * index: a state one request met costs the next one copy. Full, a sixteenth of it is emptied
     * and refilled. Default 256 MiB: 10,000 masks of a 200,000-token vocabulary, the states of a
     * few thousand requests' distinct positions. 0 keeps nothing. */
    size_t shared_bytes;
    /* Bytes of each walker's engine cache, in which masks are found (a walk holds the states of
     * the longest token's bytes, and a large schema's states are large): a walk that does not fit
     * reports GM_DEAD_CACHE. Default 4 MiB, at least 4 KiB. */
    size_t walk_cache_bytes;
} gm_token_index_options;

/* Fill o with the defaults. Thread-safe. */
void gm_token_index_options_init(gm_token_index_options *o);

/* Join p and v. o may be NULL for the defaults, err may be NULL. NULL on failure (GM_E_NOMEM,
 * GM_E_TOO_LARGE, GM_E_ARG). Thread-safe. */
gm_token_index *gm_token_index_new(const gm_program *p, const gm_vocab *v,
                                   const gm_token_index_options *o, gm_error *err);

/* Release an index; NULL is allowed. Every matcher over it must have been released. */
void gm_token_index_free(gm_token_index *ix);

/* Words of a mask over ix: (vocabulary size + 31) / 32. */
size_t gm_token_mask_words(const gm_token_index *ix);

/* Bytes taken now by the index and the caches of the families over it. Thread-safe. */
size_t gm_token_index_bytes(const gm_token_index *ix);

typedef struct gm_token_matcher_options {
    /* Limits of the byte matcher underneath; masks are found under the same depth, stack and work
     * limits in the index's walkers. Its history option is not used: the token history is kept
     * as one state per token. Its cache_bytes is the size the matcher's own engine cache starts
     * at, which holds its position and the states of its token history through every flush (the
     * walks run in the walkers): default 32 KiB. When they leave no room for a token's states,
     * the family's cache doubles, up to the index's walk_cache_bytes (or cache_bytes, if larger),
     * each growth counted in the index's max_bytes; past that the matcher reports
     * GM_DEAD_CACHE. */
    gm_matcher_options matcher;
    /* Tokens gm_token_rollback can undo. Default 64. */
    uint32_t rollback_tokens;
    /* Bytes of the family's own mask cache, masks kept by the matcher's interned state besides
     * the index's store. Default 0 (none): the store serves every matcher. */
    size_t cache_bytes;
} gm_token_matcher_options;

/* Fill o with the defaults. Thread-safe. */
void gm_token_matcher_options_init(gm_token_matcher_options *o);

/* A new matcher at the start of the text, in a family of its own. o may be NULL, err may be
 * NULL. NULL on failure: GM_E_NOMEM, GM_E_TOO_LARGE (the index's max_bytes would be passed by
 * the matcher's caches, or leaves no room for a walker), GM_E_ARG. A start that reaches a limit
 * gives a dead matcher (gm_token_status). */
gm_token_matcher *gm_token_matcher_new(const gm_token_index *ix, const gm_token_matcher_options *o,
                                       gm_error *err);

/* An independent copy of m at the same place, in m's family. NULL when memory runs out. */
gm_token_matcher *gm_token_matcher_fork(const gm_token_matcher *m);

/* Release a matcher; NULL is allowed. The family's cache goes with its last member. */
void gm_token_matcher_free(gm_token_matcher *m);

/* Back to the start of the text, live, with nothing to roll back. */
void gm_token_matcher_reset(gm_token_matcher *m);

/* Fill mask (nwords words, at least gm_token_mask_words) with the tokens allowed next. Returns how
 * many are allowed, or -1 when nwords is too small (mask untouched) or the matcher is dead at a
 * limit (the mask is cleared; gm_token_status names the limit). A matcher that has accepted an
 * end-of-text token allows nothing (0). The mask is always exactly the one an unbounded engine
 * cache would give: where the cache cannot hold the walk, the fill reports GM_DEAD_CACHE. */
long gm_token_fill_mask(gm_token_matcher *m, uint32_t *mask, size_t nwords);

/* Fill the masks of n matchers, masks + i * nwords for ms[i], on up to nthreads threads (0 or 1:
 * the caller's), as gm_token_pool_fill_masks does but with threads started for this call alone,
 * and only once the batch has taken longer than starting them costs. A thread that cannot be
 * started leaves its share to the others. Returns 0, or -1 when nwords is too small or an
 * argument is NULL (the masks then mean nothing), or when a matcher's fill returned -1 (its
 * gm_token_status names the limit; the other masks are right). */
int gm_token_fill_masks(gm_token_matcher *const *ms, size_t n, uint32_t *masks, size_t nwords,
                        unsigned nthreads);

/* A pool of worker threads for gm_token_pool_fill_masks, kept between calls. */
typedef struct gm_token_pool gm_token_pool;

/* A pool of threads - 1 workers; the thread calling gm_token_pool_fill_masks is the last one
 * (0 or 1: no workers, the caller fills every mask). The workers start here, with every signal
 * blocked, and sleep until a batch needs them. NULL on failure: GM_E_NOMEM when memory or a
 * thread could not be had, GM_E_TOO_LARGE past GM_TOKEN_POOL_MAX_THREADS. err may be NULL.
 * Thread-safe. */
gm_token_pool *gm_token_pool_new(unsigned threads, gm_error *err);

/* Stop the workers and release the pool; NULL is allowed. No fill may be running on it. */
void gm_token_pool_free(gm_token_pool *pool);

/* Threads a pool fills masks on, the caller's included. */
unsigned gm_token_pool_threads(const gm_token_pool *pool);

/* Threads a pool may have: a serving machine's cores, with room to spare. */
#define GM_TOKEN_POOL_MAX_THREADS 256

/* gm_token_fill_masks on the pool's threads. The caller fills masks itself first and wakes
 * workers only once the batch has taken longer than waking them costs (30 us), as many as the
 * rest of the batch is worth; masks that cost under 0.4 ns per word (copies from the processor's
 * caches, which more threads do not speed up) are never handed over. So a batch of cheap masks
 * runs as on one thread and the workers take a share of a costly one. Masks are exactly those
 * of gm_token_fill_mask; a family's matchers are filled one after another on one thread. Calls
 * from several threads take turns on the pool; a call allocates nothing. Returns 0, or -1 when
 * nwords is too small or an argument is NULL (the masks then mean nothing), or when a matcher's
 * fill returned -1 (as gm_token_fill_masks). */
int gm_token_pool_fill_masks(gm_token_pool *pool, gm_token_matcher *const *ms, size_t n,
                             uint32_t *masks, size_t nwords);

/* Take token id. 1: accepted. 0: not allowed here (m unchanged). -1: the token would reach a
 * limit of the byte matcher (m unchanged). A depth, stack or work limit kept the token out of
 * the mask too. The matcher's own cache grows to hold the token beside its history, up to the
 * size of the walkers that fill masks, so a token in the mask reports GM_DEAD_CACHE only when
 * the history's states and the token's do not fit together in a cache that large, or the
 * index's max_bytes has no room for the growth. Allocates only to grow that cache; a token whose
 * transitions the cache knows takes no lock. */
int gm_token_accept(gm_token_matcher *m, uint32_t id);

/* Take n bytes that no token choice produced (a prefix given with the prompt, forced bytes
 * written out): one step for gm_token_rollback. 1: all accepted. 0: some byte refused; -1: a
 * limit reached (m unchanged either way). */
int gm_token_accept_text(gm_token_matcher *m, const char *bytes, size_t n);

/* m's status, a gm_status_code: GM_LIVE, the limit its start reached (the matcher stays dead), or
 * GM_DEAD_CACHE when a mask, a token or the forced bytes needed more of the engine's cache than
 * cache_bytes holds (gm_token_rollback and gm_token_matcher_reset make it live again). A dead
 * matcher fills no mask and takes no token (-1). */
int gm_token_status(const gm_token_matcher *m);

/* 1 once an end-of-text token has been accepted, else 0. */
int gm_token_finished(const gm_token_matcher *m);

/* Undo the last n tokens (at most rollback_tokens), live again there. 0, or -1 (m unchanged) when
 * fewer were taken. */
int gm_token_rollback(gm_token_matcher *m, size_t n);

/* The bytes that must come next, at most cap, as gm_forced reports them. m keeps its place; a run
 * the cache cannot hold reports GM_DEAD_CACHE (gm_token_status) after the bytes found. */
size_t gm_token_forced_bytes(gm_token_matcher *m, char *out, size_t cap);

/* Jump-forward: the tokens spelling the longest prefix of the forced bytes that whole tokens
 * spell, each the longest token that fits, at most cap of them, written to out; returns how many.
 * m keeps its place: accept them with gm_token_accept. */
size_t gm_token_forced_tokens(gm_token_matcher *m, uint32_t *out, size_t cap);

/* The element types of a row of logits. */
typedef enum gm_logits_type {
    GM_LOGITS_F32 = 0,  /* float, IEEE 754 binary32 */
    GM_LOGITS_F16 = 1,  /* IEEE 754 binary16, stored as uint16_t */
    GM_LOGITS_BF16 = 2, /* bfloat16 (the high half of a binary32), stored as uint16_t */
} gm_logits_type;

/* Set to -inf, in place, every logit of a row of n that a mask refuses: logits[i] for
 * i < ntokens whose bit is clear, and every logits[i] for ntokens <= i < n (a model whose output
 * is padded past its tokenizer's vocabulary). ntokens is the vocabulary's size
 * (gm_vocab_size); the mask has (ntokens + 31) / 32 words, as gm_token_fill_mask writes it, and
 * its bits past ntokens are not read. Allowed logits keep their bits, NaN and infinities
 * included. logits is aligned for its type (any other alignment is fine). Returns 0, or -1 with
 * nothing written when n < ntokens (a row too short for the vocabulary), type is none of
 * gm_logits_type, or a pointer is NULL. Thread-safe: it reads and writes only its arguments. */
int gm_apply_token_mask(void *logits, gm_logits_type type, size_t n, const uint32_t *mask,
                        size_t ntokens);

/* The batch form over rows rows: row r at logits + r * row_stride elements (row_stride >= n),
 * its mask at masks + r * mask_stride words (mask_stride >= (ntokens + 31) / 32). The gaps
 * between rows are not touched. -1 with nothing written as above, or when a stride is too
 * small. */
int gm_apply_token_masks(void *logits, gm_logits_type type, size_t rows, size_t n,
                         size_t row_stride, const uint32_t *masks, size_t mask_stride,
                         size_t ntokens);

/* The byte matcher underneath, for its queries (gm_can_end, gm_admissible, gm_status). Do not
 * feed it bytes: it would leave the token history behind. */
const gm_matcher *gm_token_byte_matcher(const gm_token_matcher *m);

#ifdef __cplusplus
}
#endif

#endif
