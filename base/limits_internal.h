/* The library's internal limits and first capacities: each with its value, why it has that
 * value, and what depends on it. Fixed at build time; nothing here is configured at run time.
 *
 * The limits a caller can see (GR_MAX_RULES, GR_NAME_MAX, GR_ERR_MAX, GR_MAX_NESTING,
 * GR_MAX_STACKS, GR_MAX_FRAMES, GR_MAX_EXPAND) size the caller's own records, so they stay in
 * grammar/grammar.h, which must compile alone; their notes there follow the same form.
 *
 * Includes nothing, so every layer may include it. */
#ifndef GRAMMASK_BASE_LIMITS_H
#define GRAMMASK_BASE_LIMITS_H

/* ---- Grammar compiler ---------------------------------------------------------------------- */

/* First capacity of a rule's alternative array; it doubles when full. 4 because most rules have
 * one to four alternatives, so one allocation usually serves the rule. The allocation-failure
 * tests count allocations, so changing it moves where their failures land (they sweep every
 * point, so they still cover all of them). */
#define GR_FIRST_ALTS 4
/* First capacity of an alternative's element array; it doubles when full. 8 covers a short
 * literal or a typical sequence in one allocation. Same dependency as GR_FIRST_ALTS. */
#define GR_FIRST_ELEMS 8

/* ---- Recogniser ---------------------------------------------------------------------------- */

/* Frame pushes that one expansion (a gr__normalize call from outside and all that it nests) may
 * make. 65536 is far beyond what any sensible grammar needs (a JSON schema grammar stays under a
 * few hundred), yet bounds the time a byte may take: only a grammar with exponentially many paths
 * to the same few stacks comes near it, and it fails here instead of running for hours. The
 * plain test recogniser's work bound (testing/plain_matcher.h) must stay at or below it, so that
 * where the plain walk finishes the library's does too. */
#define GR_MAX_WORK 65536
/* Configurations one expansion remembers as already expanded, in a ring of the latest ones. 32
 * because a repeated configuration is nearly always met again soon after its first expansion
 * ended (the second way through an ambiguous empty item). Each slot holds a whole gr_stack, so
 * the ring is about 12 KiB of the expansion's call stack. */
#define GR_MEMO_SLOTS 32
/* Pushes after which an expansion starts remembering configurations. Below 256 the common
 * one-byte step stays free of the bookkeeping, and a blow-up has barely started. The reference
 * tests compare against the plain recogniser past this point too, so the memo region is
 * covered. */
#define GR_MEMO_AFTER 256

/* ---- JSON reader --------------------------------------------------------------------------- */

/* Decoded bytes kept of one string; the rest of a longer string is read and dropped, so decoding
 * needs only a fixed scratch area of J_STR_MAX + 1 bytes on the reader's call stack. 65535 keeps
 * every property name or constant a schema plausibly holds, and the scratch area at 64 KiB. */
#define J_STR_MAX 65535
/* Containers read one inside another. Each level costs a frame of recursion, so deeper text is
 * skipped without recursion and reads as null. 512 bounds the reader's call stack while leaving
 * room for the deepest schema the translator accepts: each schema level is at most two JSON
 * levels (a node and its "properties" object), so SGB_MAX_DEPTH + 1 levels reach at most
 * 2 * (SGB_MAX_DEPTH + 1) + 1 = 67 (asserted below). */
#define J_MAX_DEPTH 512
/* First room of an array's items, or of an object's keys and items; doubles when full. 8 fits
 * the objects of a typical schema in one allocation each. */
#define J_FIRST_ITEMS 8

/* ---- Schema translator --------------------------------------------------------------------- */

/* Schema nodes nested below the root; deeper is refused. 32 bounds the translator's recursion,
 * so at most 33 levels of schema nodes translate. J_MAX_DEPTH depends on it. */
#define SGB_MAX_DEPTH 32
/* Bytes of text the builder will hold, terminating NUL included. Each array level writes its
 * item schema twice, so nested arrays grow the text exponentially; past 16 MiB the translation
 * is refused rather than filling memory. Doubling from SGB_FIRST_CAP must land exactly on it
 * (asserted in schema/builder.cpp). */
#define SGB_MAX_TEXT (16u * 1024u * 1024u)
/* First capacity of the builder's text buffer; it doubles from here. 1024 holds the fixed JSON
 * rules and a small schema's root rule in one allocation. */
#define SGB_FIRST_CAP 1024

/* ---- Extended schema translator ----------------------------------------------------------- */

/* The most an sx_options.max_depth may ask for; more is an invalid argument. Its reader, its rule
 * walk and its check of enum members against the schema each recurse once per level of nesting
 * (of the text, of rules, of checks), up to a few KiB of call stack a level under the sanitizers,
 * so 1024 levels stay inside the 8 MiB stack of a default thread. */
#define SX_MAX_DEPTH_CAP 1024u

#ifdef __cplusplus
static_assert(J_MAX_DEPTH >= 2 * (SGB_MAX_DEPTH + 1) + 1,
              "the reader must reach the deepest schema the translator accepts");
#else
_Static_assert(J_MAX_DEPTH >= 2 * (SGB_MAX_DEPTH + 1) + 1,
               "the reader must reach the deepest schema the translator accepts");
#endif

#endif
