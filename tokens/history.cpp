// The token history: for each of the last tokens its byte count and the state it began at, saved
// compactly (gm__state_save) in a ring of words of the matcher's own. Rolling back is entering the
// saved state again, so the history costs the matcher's small engine cache nothing: it holds only
// the position. A state met again at the next token (text inside a string) shares the words kept.
#include "tokens/mask_internal.h"

namespace gm_tok {
namespace {

// The oldest entry's index.
uint32_t oldest(const History &h) {
    return (h.head + h.cap - h.n) % h.cap;
}

// Drop the oldest entry; the words it owns pass to the next one when that shares them.
void drop_oldest(History &h) {
    const uint32_t e = oldest(h);
    const uint32_t next = (e + 1) % h.cap;
    if (h.n > 1 && h.shared[next])
        h.shared[next] = 0;
    else if (!h.shared[e])
        h.kused -= h.klen[e];
    h.n--;
}

} // namespace

size_t history_bytes(uint32_t cap) {
    return (size_t{cap} * 4 + size_t{cap + 1} * KEY_WORDS_PER_TOKEN) * 4;
}

bool history_init(History &h, uint32_t cap) {
    h.cap = cap;
    h.kcap = (cap + 1) * KEY_WORDS_PER_TOKEN;
    h.lens = static_cast<uint32_t *>(gr__mem_alloc(history_bytes(cap)));
    if (!h.lens) return false;
    h.koff = h.lens + cap;
    h.klen = h.koff + cap;
    h.shared = h.klen + cap;
    h.keys = h.shared + cap;
    history_clear(h);
    return true;
}

bool history_copy(History &dst, const History &src) {
    if (!history_init(dst, src.cap)) return false;
    memcpy(dst.lens, src.lens, history_bytes(src.cap));
    dst.head = src.head;
    dst.n = src.n;
    dst.kpos = src.kpos;
    dst.kused = src.kused;
    return true;
}

void history_release(History &h) {
    gr__mem_release(h.lens);
    h.lens = nullptr;
}

void history_clear(History &h) {
    h.head = h.n = 0;
    h.kpos = h.kused = 0;
}

void history_push(History &h, uint32_t len, const uint32_t *key, size_t klen) {
    if (klen > h.kcap) klen = 0; // too large to keep: a rollback to it is refused
    if (h.n == h.cap) drop_oldest(h);
    const uint32_t last = (h.head + h.cap - 1) % h.cap;
    bool same = h.n > 0 && klen > 0 && h.klen[last] == klen;
    for (size_t i = 0; same && i < klen; i++) same = h.keys[(h.koff[last] + i) % h.kcap] == key[i];
    if (!same)
        while (h.n > 0 && h.kused + klen > h.kcap) drop_oldest(h);
    h.lens[h.head] = len;
    h.klen[h.head] = static_cast<uint32_t>(klen);
    h.shared[h.head] = same;
    if (same) {
        h.koff[h.head] = h.koff[last];
    } else {
        h.koff[h.head] = h.kpos;
        for (size_t i = 0; i < klen; i++) h.keys[(h.kpos + i) % h.kcap] = key[i];
        h.kpos = static_cast<uint32_t>((h.kpos + klen) % h.kcap);
        h.kused += static_cast<uint32_t>(klen);
    }
    h.head = (h.head + 1) % h.cap;
    h.n++;
}

uint32_t history_len(const History &h, uint32_t k) {
    return h.lens[(h.head + h.cap - k) % h.cap];
}

size_t history_key(const History &h, uint32_t k, uint32_t *out) {
    const uint32_t e = (h.head + h.cap - k) % h.cap;
    for (uint32_t i = 0; i < h.klen[e]; i++) out[i] = h.keys[(h.koff[e] + i) % h.kcap];
    return h.klen[e];
}

void history_pop(History &h, uint32_t k) {
    for (uint32_t i = 0; i < k; i++) {
        h.head = (h.head + h.cap - 1) % h.cap;
        if (!h.shared[h.head]) {
            h.kused -= h.klen[h.head];
            h.kpos = h.koff[h.head];
        }
        h.n--;
    }
}

} // namespace gm_tok
