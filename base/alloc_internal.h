/* The one door through which the library takes and returns heap memory.
 *
 * The library's own definitions (alloc.cpp) forward to the C allocator, so
 * text handed to the caller may be released with free(). A test executable
 * may link its own definitions in their place to make chosen allocations
 * fail; the library itself keeps no switch for that. */
#ifndef GRAMMASK_BASE_ALLOC_H
#define GRAMMASK_BASE_ALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *gr__mem_alloc(size_t size);
void *gr__mem_zalloc(size_t count, size_t size);
void *gr__mem_realloc(void *p, size_t size);
void gr__mem_release(void *p);

#ifdef __cplusplus
}
#endif

#endif
