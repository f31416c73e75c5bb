// Every way to the heap counted: malloc, calloc and realloc wrapped at link time (the program
// links with -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc), operator new routed through
// malloc, and the library's own door counted by the test allocator. See heap_count.h.
#include "testing/heap_count.h"

#include "testing/test_alloc.h"

#include <cstdlib>
#include <new>

namespace {
// Volatile, since the compiler takes malloc for a call that touches no program memory.
volatile bool g_counting = false;
volatile long g_heap = 0;

void *counted(void *p) {
    if (g_counting) g_heap = g_heap + 1;
    return p;
}
} // namespace

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *p, size_t size);
void *__wrap_malloc(size_t size) {
    return counted(__real_malloc(size));
}
void *__wrap_calloc(size_t count, size_t size) {
    return counted(__real_calloc(count, size));
}
void *__wrap_realloc(void *p, size_t size) {
    return counted(__real_realloc(p, size));
}
}

// Routed through malloc, so new and delete in this program pass the wrapped door too.
void *operator new(std::size_t size) {
    void *p = std::malloc(size > 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

long heap_blocks(const std::function<void()> &fn) {
    test_alloc::reset();
    g_heap = 0;
    g_counting = true;
    fn();
    g_counting = false;
    return g_heap + test_alloc::count();
}
