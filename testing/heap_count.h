// Heap blocks taken while a function runs, through any door: for the tests that prove a walk
// allocates nothing. A program using it links grammask_heap_count and wraps the C allocator
// (grammask_heap_test in tests/CMakeLists.txt does both).
#pragma once

#include <functional>

// Heap blocks taken by fn: the C allocator, operator new and the library's allocation door.
long heap_blocks(const std::function<void()> &fn);
