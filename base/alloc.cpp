// Production allocator: forwards to the C allocator (see alloc.h).
#include "base/alloc_internal.h"

#include <cstdlib>

extern "C" {

void *gr__mem_alloc(size_t size) {
    return std::malloc(size);
}
void *gr__mem_zalloc(size_t count, size_t size) {
    return std::calloc(count, size);
}
void *gr__mem_realloc(void *p, size_t size) {
    return std::realloc(p, size);
}
void gr__mem_release(void *p) {
    std::free(p);
}
}
