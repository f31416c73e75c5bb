// The library's one growable array: storage through the allocation door, owned by the array and
// released when it goes (or handed over with take). Growing fails without touching the old
// storage, so a builder whose push failed stays consistent and releases cleanly.
#pragma once

#include "base/alloc_internal.h"

#include <cstddef>
#include <cstdint>

namespace gm_base {

// Elements per array. Every index the library keeps into what an array builds is 32 bits (the
// engine's program offsets, the vocabulary's token offsets), so no array may outgrow them;
// reaching it fails as running out of memory does, and each caller reports its own limit first.
constexpr size_t kArrayMaxElements = UINT32_MAX;

// T is trivially copyable: elements are moved with realloc and never destroyed one by one.
template <class T> struct Array {
    T *data = nullptr;
    size_t n = 0;
    size_t cap = 0;

    Array() = default;
    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;
    ~Array() { gr__mem_release(data); }

    // Room for want elements: the capacity doubles from 16, so n pushes cost O(n). want is 64
    // bits so that a sum of counts cannot wrap on its way here in a 32-bit build.
    bool reserve(uint64_t want) {
        if (want <= cap) return true;
        if (want > kArrayMaxElements || want > SIZE_MAX / sizeof(T)) return false;
        size_t c = cap == 0 ? 16 : cap;
        while (c < want) c = c > kArrayMaxElements / 2 ? kArrayMaxElements : c * 2;
        if (c > SIZE_MAX / sizeof(T)) c = static_cast<size_t>(want);
        void *p = gr__mem_realloc(data, c * sizeof(T));
        if (p == nullptr) return false;
        data = static_cast<T *>(p);
        cap = c;
        return true;
    }
    bool push(const T &v) {
        if (n == cap && !reserve(uint64_t{n} + 1)) return false;
        data[n++] = v;
        return true;
    }
    // Free the storage now; the array is empty and may grow again.
    void release() {
        gr__mem_release(data);
        data = nullptr;
        n = cap = 0;
    }
    // Hand the storage to the caller, who releases it with gr__mem_release; the array is empty.
    T *take() {
        T *p = data;
        data = nullptr;
        n = cap = 0;
        return p;
    }
    // Exchange storage with o (a table rebuilt beside the old one takes its place).
    void swap(Array &o) {
        T *d = data;
        const size_t k = n, c = cap;
        data = o.data, n = o.n, cap = o.cap;
        o.data = d, o.n = k, o.cap = c;
    }
    T &operator[](size_t i) { return data[i]; }
    const T &operator[](size_t i) const { return data[i]; }
};

} // namespace gm_base
