// Test-side definitions of the library's allocation door; see test_alloc.h.
#include "testing/test_alloc.h"

#include "base/alloc_internal.h"

#include <atomic>
#include <cstdlib>

namespace {
// Atomic, so that threaded tests may allocate from many threads at once.
std::atomic<long> g_count{0};
std::atomic<long> g_fail_at{0};
std::atomic<bool> g_failed{false};
std::atomic<long> g_live{0};

void *taken(void *p) {
    if (p != nullptr) g_live++;
    return p;
}

// Counts one allocation and says whether it is the one to fail.
bool should_fail() {
    const long n = ++g_count;
    if (g_fail_at != 0 && n == g_fail_at) {
        g_failed = true;
        return true;
    }
    return false;
}
} // namespace

namespace test_alloc {
void fail_nth(long k) {
    g_count = 0;
    g_fail_at = k;
    g_failed = false;
}
long count() {
    return g_count;
}
bool failed() {
    return g_failed;
}
long live() {
    return g_live;
}
void reset() {
    fail_nth(0);
}
} // namespace test_alloc

extern "C" {
void *gr__mem_alloc(size_t size) {
    return should_fail() ? nullptr : taken(std::malloc(size));
}
void *gr__mem_zalloc(size_t count, size_t size) {
    return should_fail() ? nullptr : taken(std::calloc(count, size));
}
void *gr__mem_realloc(void *p, size_t size) {
    if (should_fail()) return nullptr;
    void *q = std::realloc(p, size);
    return p == nullptr ? taken(q) : q;
}
void gr__mem_release(void *p) {
    if (p != nullptr) g_live--;
    std::free(p);
}
}
