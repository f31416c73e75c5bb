// Test-side allocator: the library's allocation door (base/alloc_internal.h) with a
// switch to fail one chosen allocation. Linked, with the rest of grammask_testing,
// into every test, fuzzer and benchmark in place of the library's own definitions.
#pragma once

namespace test_alloc {

// Fail the k-th allocation counted from now (1 = the next one); 0 = never.
// Only that one fails: later allocations succeed again.
void fail_nth(long k);
// Allocations (alloc, zalloc, realloc) made since the last fail_nth or reset.
long count();
// Whether the armed failure has been delivered.
bool failed();
// Blocks taken and not yet released, counted over the whole run: a leak
// check that works without a sanitizer.
long live();
// Disarm and zero the count.
void reset();

// Allocations that f() makes, counted with nothing armed.
template <class F> long allocations_of(F f) {
    reset();
    f();
    const long n = count();
    reset();
    return n;
}

} // namespace test_alloc
