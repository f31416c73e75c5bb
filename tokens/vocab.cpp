// The vocabulary's tables: ids to bytes, kinds, end-of-text ids, and the token trie flattened in
// depth-first order, laid out once from what a loader found. Also the plain-list loader, the
// file loader and the queries.
#include "tokens/tokens_internal.h"
#include "tokens/units_internal.h"

#include <algorithm>
#include <stdio.h>

namespace gm_tok {

bool Builder::add(uint32_t id, const char *s, size_t len, uint8_t kind, size_t where) {
    if (bytes.n + len > UINT32_MAX || len > UINT32_MAX) return false;
    if (!bytes.reserve(bytes.n + len)) return false;
    RawToken t{id, static_cast<uint32_t>(bytes.n), static_cast<uint32_t>(len), kind, where};
    if (!toks.push(t)) return false;
    if (len) memcpy(bytes.data + bytes.n, s, len);
    bytes.n += len;
    return true;
}

namespace {

// Orders ids by their bytes, a prefix before what extends it, equal spellings by id: "a", "ab",
// "b". The trie code relies on all three: shared prefixes end up adjacent, and the lowest id of a
// spelling comes first and owns its node.
struct ByBytes {
    const uint32_t *off;
    const char *blob;
    bool operator()(uint32_t a, uint32_t b) const {
        size_t la = off[a + 1] - off[a], lb = off[b + 1] - off[b];
        int c = memcmp(blob + off[a], blob + off[b], la < lb ? la : lb);
        return c ? c < 0 : (la != lb ? la < lb : a < b);
    }
};

// Also takes a half-built vocabulary: build starts from a zeroed struct, so the members it has not
// reached yet are null here.
void release(gm_vocab *v) {
    if (!v) return;
    gr__mem_release(v->offsets);
    gr__mem_release(v->blob);
    gr__mem_release(v->kind);
    gr__mem_release(v->same_next);
    gr__mem_release(v->trie);
    gr__mem_release(v->text_mask);
    unit_store_free(v->units);
    gr__mem_release(v);
}

// Bytes of a token shown in a message: at most TEXT_SHOWN of them, printable ASCII as itself and
// the rest (quotes and backslashes too) as \xNN, then "..." when cut. out holds
// TEXT_SHOWN * 4 + 4 bytes.
constexpr size_t TEXT_SHOWN = 24;
void show_text(const char *s, size_t len, char *out) {
    for (size_t i = 0; i < len && i < TEXT_SHOWN; i++) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The quote and the backslash are escaped too, so the shown text cannot be mistaken for
        // the end of the quoted message or for an escape.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            *out++ = static_cast<char>(c);
        else
            out += snprintf(out, 5, "\\x%02x", c);
    }
    // In the worst case 24 escapes take 96 bytes, the dots 3 and the terminator 1, which fills the
    // 100 bytes of out exactly.
    if (len > TEXT_SHOWN) out = static_cast<char *>(memcpy(out, "...", 3)) + 3;
    *out = 0;
}

} // namespace

// Works in steps that depend on each other: fix the size, pick one raw token per id, lay out the
// bytes, turn end-of-text ids special, then sort the text ids and make the trie. The text argument
// serves only to place errors. Each failure sets err, frees what was made and returns null.
gm_vocab *build(Builder &b, const gm_vocab_options *o, const char *text, gm_error *err) {
    auto nomem = [&]() -> gm_vocab * {
        gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory building the vocabulary");
        return nullptr;
    };
    uint64_t size = 0;
    // Summed in 64 bits, so an id of UINT32_MAX gives 4294967296 and is refused below instead of
    // wrapping to 0.
    for (size_t i = 0; i < b.toks.n; i++) size = std::max<uint64_t>(size, b.toks.data[i].id + 1ull);
    // A caller's size may only widen the id range: with ids up to 9 and a size of 12, ids 10 and
    // 11 exist but have no token.
    if (o && o->size) {
        if (o->size < size) {
            gm__error_set(err, GM_E_ARG, nullptr, 0,
                          "vocabulary size %u is below the file's highest id + 1 (%llu)", o->size,
                          static_cast<unsigned long long>(size));
            return nullptr;
        }
        size = o->size;
    }
    if (size > GM_VOCAB_MAX_TOKENS) {
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0, "more than %u token ids",
                      GM_VOCAB_MAX_TOKENS);
        return nullptr;
    }
    // Ids given by the caller replace those the loader found; they are not merged. The count is
    // checked before the copy into b.eos.
    if (o && o->n_eos) {
        if (!o->eos_ids || o->n_eos > GM_VOCAB_MAX_EOS) {
            gm__error_set(err, GM_E_ARG, nullptr, 0, "end-of-text ids: at most %d, and not null",
                          GM_VOCAB_MAX_EOS);
            return nullptr;
        }
        memcpy(b.eos, o->eos_ids, o->n_eos * sizeof(uint32_t));
        b.n_eos = o->n_eos;
    }
    // Checked once here, since the ids later index the kind table directly.
    for (size_t i = 0; i < b.n_eos; i++)
        if (b.eos[i] >= size) {
            gm__error_set(err, GM_E_ARG, nullptr, 0,
                          "end-of-text id %u is not below the vocabulary size %llu", b.eos[i],
                          static_cast<unsigned long long>(size));
            return nullptr;
        }
    uint32_t n = static_cast<uint32_t>(size);

    auto *v = static_cast<gm_vocab *>(gr__mem_zalloc(1, sizeof(gm_vocab)));
    if (!v) return nomem();
    v->size = n;
    v->kind = static_cast<uint8_t *>(gr__mem_alloc(n ? n : 1));
    // Used twice: first the index of the raw token each id takes, later the text ids in sorted
    // order.
    uint32_t *src = static_cast<uint32_t *>(gr__mem_alloc((n ? n : 1) * sizeof(uint32_t)));
    if (!v->kind || !src) {
        gr__mem_release(src);
        release(v);
        return nomem();
    }
    memset(v->kind, KIND_NONE, n);
    // Which raw token each id takes: a special spelling wins over a text one (a tokenizer.json
    // lists its special tokens in the vocabulary too); two text spellings are a fault.
    for (uint32_t i = 0; i < n; i++) src[i] = NO_TOKEN;
    for (size_t i = 0; i < b.toks.n; i++) {
        const RawToken &t = b.toks.data[i];
        uint32_t &s = src[t.id];
        if (s != NO_TOKEN) {
            const RawToken &old = b.toks.data[s];
            // The first special spelling of an id stays, and whatever comes later for that id is
            // dropped, text or special.
            if (old.kind == KIND_SPECIAL) continue;
            if (t.kind != KIND_SPECIAL) {
                gm__error_set(err, GM_E_SYNTAX, text, t.where, "token id %u given twice", t.id);
                gr__mem_release(src);
                release(v);
                return nullptr;
            }
        }
        s = static_cast<uint32_t>(i);
    }
    // Only the spellings that won are counted, so the blob can be smaller than the builder's
    // buffer.
    uint64_t blob = 0;
    for (uint32_t i = 0; i < n; i++)
        if (src[i] != NO_TOKEN) blob += b.toks.data[src[i]].len;
    // Offsets into the blob are 32 bits wide, so the total must fit them.
    if (blob > UINT32_MAX) {
        gr__mem_release(src);
        release(v);
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0, "tokens take more than 4 GiB");
        return nullptr;
    }
    // Everything but the trie, whose size is known only after sorting: the struct, n + 1 offsets,
    // the blob, one kind byte and one link per id, and the text mask. For 100 ids that is 404 +
    // 100 + 400 + 16 = 920 bytes besides the struct and the blob. A limit of 0 means none.
    size_t fixed = sizeof(gm_vocab) + (n + 1ull) * 4 + blob + n + n * 4ull + (n + 31) / 32 * 4;
    size_t limit = o && o->max_bytes ? o->max_bytes : SIZE_MAX;
    if (fixed > limit) {
        gr__mem_release(src);
        release(v);
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0,
                      "vocabulary needs more than its limit of %zu bytes", limit);
        return nullptr;
    }
    v->offsets = static_cast<uint32_t *>(gr__mem_alloc((n + 1ull) * 4));
    v->blob = static_cast<char *>(gr__mem_alloc(blob ? blob : 1));
    v->same_next = static_cast<uint32_t *>(gr__mem_alloc((n ? n : 1) * 4ull));
    v->text_mask = static_cast<uint32_t *>(gr__mem_zalloc((n + 31) / 32 + 1, 4));
    if (!v->offsets || !v->blob || !v->same_next || !v->text_mask) {
        gr__mem_release(src);
        release(v);
        return nomem();
    }
    uint32_t at = 0;
    for (uint32_t i = 0; i < n; i++) {
        // An id without a token gets the same offset as the id after it, so its length reads as 0.
        v->offsets[i] = at;
        v->same_next[i] = NO_TOKEN;
        if (src[i] == NO_TOKEN) continue;
        const RawToken &t = b.toks.data[src[i]];
        // Only text tokens are bounded, because only they enter the trie, where the open array has
        // one slot per byte of the longest token allowed.
        if (t.len > GM_VOCAB_MAX_TOKEN_BYTES && t.kind == KIND_TEXT) {
            gm__error_set(err, GM_E_TOO_LARGE, text, t.where, "token %u is longer than %d bytes", i,
                          GM_VOCAB_MAX_TOKEN_BYTES);
            gr__mem_release(src);
            release(v);
            return nullptr;
        }
        if (t.len) memcpy(v->blob + at, b.bytes.data + t.off, t.len);
        at += t.len;
        // An empty spelling counts as no token, whatever its kind. The trie code needs this: it
        // takes open[len - 1], so each text token must have at least one byte.
        v->kind[i] = t.len == 0 ? uint8_t{KIND_NONE} : t.kind;
    }
    // The extra last offset lets the length of id n - 1 be read as offsets[i + 1] - offsets[i]
    // like the others.
    v->offsets[n] = at;
    // An end-of-text id means "end here", never its spelling, unless the caller refuses ids that
    // spell text.
    for (size_t i = 0; i < b.n_eos; i++) {
        const uint32_t id = b.eos[i];
        if (v->kind[id] != KIND_TEXT) continue;
        if (o && o->refuse_text_eos) {
            char shown[TEXT_SHOWN * 4 + 4];
            show_text(v->blob + v->offsets[id], v->offsets[id + 1] - v->offsets[id], shown);
            gm__error_set(err, GM_E_ARG, nullptr, 0, "end-of-text id %u spells the text \"%s\"", id,
                          shown);
            gr__mem_release(src);
            release(v);
            return nullptr;
        }
        // Done before the text mask and the trie are filled, which keeps end-of-text ids out of
        // both. The bytes stay in the blob, so the id can still be found by its spelling as a
        // special token.
        v->kind[id] = KIND_SPECIAL;
    }
    memcpy(v->eos, b.eos, b.n_eos * sizeof(uint32_t));
    v->n_eos = static_cast<uint32_t>(b.n_eos);
    v->prepends_space = b.prepends_space;

    // The trie: the text tokens sorted by their bytes give its nodes in depth-first order; a
    // token adds one node per byte past what it shares with the one before it.
    uint32_t k = 0;
    // The raw token indexes are no longer needed, so src is overwritten with the text ids, in
    // rising order.
    for (uint32_t i = 0; i < n; i++)
        if (v->kind[i] == KIND_TEXT) {
            src[k++] = i;
            v->text_mask[i >> 5] |= 1u << (i & 31);
        }
    v->text_count = k;
    std::sort(src, src + k, ByBytes{v->offsets, v->blob});
    // A first pass only counts, so the trie is allocated once at its exact size. "car", "cat",
    // "dog" need 3 + 1 + 3 = 7 nodes.
    uint64_t nodes = 0;
    uint32_t max_len = 0;
    for (uint32_t j = 0; j < k; j++) {
        uint32_t id = src[j], len = v->offsets[id + 1] - v->offsets[id], lcp = 0;
        max_len = std::max(max_len, len);
        if (j) {
            uint32_t p = src[j - 1], plen = v->offsets[p + 1] - v->offsets[p];
            const char *a = v->blob + v->offsets[p], *c = v->blob + v->offsets[id];
            while (lcp < len && lcp < plen && a[lcp] == c[lcp]) lcp++;
        }
        nodes += len - lcp;
    }
    // Node indexes are 32 bits wide, and the count has to stay below NO_TOKEN.
    if (nodes >= NO_TOKEN) {
        gr__mem_release(src);
        release(v);
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0, "token trie too large");
        return nullptr;
    }
    v->bytes = fixed + nodes * sizeof(TrieNode);
    if (v->bytes > limit) {
        gr__mem_release(src);
        release(v);
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0,
                      "vocabulary needs more than its limit of %zu bytes", limit);
        return nullptr;
    }
    v->trie = static_cast<TrieNode *>(gr__mem_alloc((nodes ? nodes : 1) * sizeof(TrieNode)));
    if (!v->trie) {
        gr__mem_release(src);
        release(v);
        return nomem();
    }
    // open[d] is the node at depth d + 1 on the current path, still waiting for its `next`.
    uint32_t open[GM_VOCAB_MAX_TOKEN_BYTES];
    uint32_t depth = 0, m = 0;
    for (uint32_t j = 0; j < k; j++) {
        uint32_t id = src[j], off = v->offsets[id], len = v->offsets[id + 1] - off, lcp = 0;
        const char *c = v->blob + off;
        // The open path spells the token before, so comparing with it gives the shared prefix.
        // Nodes deeper than that are finished, and their next becomes m, the first node past their
        // subtree. After "car" (nodes 0 to 2), "cat" shares 2 bytes: node 2 gets next = 3, and
        // node 3 becomes its sibling.
        while (lcp < depth && lcp < len && v->trie[open[lcp]].byte == static_cast<uint8_t>(c[lcp]))
            lcp++;
        while (depth > lcp) v->trie[open[--depth]].next = m;
        if (lcp == len) { // the same bytes as the token before: chain it
            v->trie[open[len - 1]].more = 1;
            // The node keeps the first id of the spelling, and the others are appended at the tail
            // of its chain, so they are met in rising order.
            uint32_t first = v->trie[open[len - 1]].tok, *p = &v->same_next[first];
            while (*p != NO_TOKEN) p = &v->same_next[*p];
            *p = id;
            continue;
        }
        // Inner nodes start without a token. At least one node is added here, since lcp < len, so
        // m - 1 below is the node of the token's last byte.
        for (uint32_t d = lcp; d < len; d++) {
            v->trie[m] =
                TrieNode{0, NO_TOKEN, static_cast<uint16_t>(d + 1), static_cast<uint8_t>(c[d]), 0};
            open[depth++] = m++;
        }
        v->trie[m - 1].tok = id;
    }
    while (depth) v->trie[open[--depth]].next = m;
    v->n_nodes = m;
    v->max_len = max_len;
    gr__mem_release(src);
    v->units = unit_store_new();
    if (!v->units) {
        release(v);
        return nomem();
    }
    return v;
}

// Returns the token that is the longest prefix of s, or NO_TOKEN with a length of 0 when none
// fits. Of several ids with one spelling it gives the lowest. With tokens "a" and "abc", the input
// "abd" goes down to "b", finds no "d" there and returns "a" with length 1.
uint32_t longest_token(const gm_vocab *v, const char *s, size_t n, uint32_t *len) {
    // Down the trie along s: among the children of the node reached (depth d + 1, siblings
    // linked by `next`), the one with s[d]; the deepest node with a token is the longest fit.
    uint32_t i = 0, best = NO_TOKEN, d = 0;
    *len = 0;
    while (i < v->n_nodes && d < n) {
        while (i < v->n_nodes && v->trie[i].depth == d + 1 &&
               v->trie[i].byte != static_cast<uint8_t>(s[d]))
            i = v->trie[i].next;
        // The last sibling's next leads to a shallower node or to the end of the trie, so a depth
        // other than d + 1 means no child matched.
        if (i >= v->n_nodes || v->trie[i].depth != d + 1) break;
        d++;
        if (v->trie[i].tok != NO_TOKEN) best = v->trie[i].tok, *len = d;
        // In depth-first order a first child directly follows its parent; if the node is a leaf,
        // the depth test of the next round stops the descent.
        i++;
    }
    return best;
}

} // namespace gm_tok

using namespace gm_tok;

extern "C" {

void gm_vocab_options_init(gm_vocab_options *o) {
    if (o) memset(o, 0, sizeof *o);
}

// The position in the list is the id. A null entry leaves its id without a token but does not
// shift the ids after it.
gm_vocab *gm_vocab_from_list(const gm_vocab_token *tokens, size_t n, const gm_vocab_options *o,
                             gm_error *err) {
    if (!tokens && n) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "null token list");
        return nullptr;
    }
    if (n > GM_VOCAB_MAX_TOKENS) {
        gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0, "more than %u token ids",
                      GM_VOCAB_MAX_TOKENS);
        return nullptr;
    }
    if (n == 0) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "no token in the list");
        return nullptr;
    }
    Builder b;
    for (size_t i = 0; i < n; i++) {
        if (!tokens[i].bytes) continue;
        if (!b.add(static_cast<uint32_t>(i), tokens[i].bytes, tokens[i].len, KIND_TEXT, 0)) {
            gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory building the vocabulary");
            return nullptr;
        }
    }
    // A copy, so that the size can be filled in without changing the caller's options.
    gm_vocab_options opt;
    if (o)
        opt = *o;
    else
        gm_vocab_options_init(&opt);
    // The list fixes the size: ids past the last non-null entry are still ids.
    if (!opt.size) opt.size = static_cast<uint32_t>(n);
    return build(b, &opt, nullptr, err);
}

gm_vocab *gm_vocab_load(const char *path, const gm_vocab_options *o, gm_error *err) {
    if (!path) {
        gm__error_set(err, GM_E_ARG, nullptr, 0, "null path");
        return nullptr;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        gm__error_set(err, GM_E_IO, nullptr, 0, "cannot open the file");
        return nullptr;
    }
    Array<char> text;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Text in a file may take more room than the tables made from it, hence the allowance: a
        // limit of 1000000 bytes lets 4065536 be read. The test comes before the chunk is stored,
        // so a huge file stops early.
        if (o && o->max_bytes && text.n + got > 4 * o->max_bytes + 65536) {
            fclose(f);
            gm__error_set(err, GM_E_TOO_LARGE, nullptr, 0, "file too large for the memory limit");
            return nullptr;
        }
        if (!text.reserve(text.n + got)) {
            fclose(f);
            gm__error_set(err, GM_E_NOMEM, nullptr, 0, "out of memory reading the file");
            return nullptr;
        }
        memcpy(text.data + text.n, chunk, got);
        text.n += got;
    }
    // A short read ends the loop on an error as well as at the end of the file; the two are told
    // apart here, while the stream is still open.
    bool ioerr = ferror(f) != 0;
    fclose(f);
    if (ioerr) {
        gm__error_set(err, GM_E_IO, nullptr, 0, "cannot read the file");
        return nullptr;
    }
    // Blanks are skipped only to choose the format; the loader gets the whole text, so positions
    // in its errors count from the start of the file.
    size_t i = 0;
    while (i < text.n && (text.data[i] == ' ' || text.data[i] == '\t' || text.data[i] == '\n' ||
                          text.data[i] == '\r'))
        i++;
    const char *t = text.data ? text.data : "";
    // Neither format: a file of blanks says nothing of which it was meant to be.
    if (i == text.n) {
        gm__error_set(err, GM_E_SYNTAX, t, text.n, "the file holds no token");
        return nullptr;
    }
    if (text.data[i] == '{') return gm_vocab_from_tokenizer_json(t, text.n, o, err);
    return gm_vocab_from_tiktoken(t, text.n, o, err);
}

void gm_vocab_free(gm_vocab *v) {
    release(v);
}

uint32_t gm_vocab_size(const gm_vocab *v) {
    return v ? v->size : 0;
}

// The bytes lie in the vocabulary's own blob, hold until it is freed and have no terminator, so
// the length is needed. Special ids, end-of-text ids and ids without a token give null and 0.
const char *gm_vocab_token_bytes(const gm_vocab *v, uint32_t id, size_t *len) {
    if (len) *len = 0;
    if (!v || id >= v->size || v->kind[id] != KIND_TEXT) return nullptr;
    if (len) *len = v->offsets[id + 1] - v->offsets[id];
    return v->blob + v->offsets[id];
}

const uint32_t *gm_vocab_eos(const gm_vocab *v, size_t *n) {
    if (n) *n = v ? v->n_eos : 0;
    return v ? v->eos : nullptr;
}

// A scan over all ids that returns the lowest match. The signed 64-bit result holds any id as well
// as -1 for none.
int64_t gm_vocab_special_id(const gm_vocab *v, const char *text, size_t len) {
    if (!v || (!text && len)) return -1;
    for (uint32_t i = 0; i < v->size; i++) {
        if (v->kind[i] != KIND_SPECIAL) continue;
        uint32_t a = v->offsets[i], l = v->offsets[i + 1] - a;
        if (l == len && memcmp(v->blob + a, text, len) == 0) return i;
    }
    return -1;
}

int gm_vocab_prepends_space(const gm_vocab *v) {
    return v ? v->prepends_space : 0;
}

size_t gm_vocab_bytes(const gm_vocab *v) {
    if (!v) return 0;
    // The figure can grow after loading, as unit tables are made. A relaxed load is enough, since
    // nothing else is read on the strength of this count.
    return v->bytes + (v->units ? v->units->bytes.load(std::memory_order_relaxed) : 0);
}

} // extern "C"
