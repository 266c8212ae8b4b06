#pragma once
// The host's allocator. Any thread.

#include <cstddef>

class Alloc {
public:
    virtual ~Alloc() = default;
    // Null when no storage is left.
    virtual void* Allocate(std::size_t size) = 0;
    virtual void Free(void* block) = 0;
};

// The allocator a host gets unless it installs its own: the C heap.
Alloc& HeapAllocator();
