/*
 * Supplies one malloc/free allocator, made on first use as a function-local static, and the global
 * pointers; MainAllocator starts at it.
 */
#include <cstdlib>

#include "host/api.h"

namespace {

class CHeapAlloc final : public Alloc {
public:
    void* Allocate(std::size_t size) override { return std::malloc(size); }
    void Free(void* block) override { std::free(block); }
};

}  // namespace

Alloc& HeapAllocator() {
    static CHeapAlloc allocator;
    return allocator;
}

APIInterface* API = nullptr;
GraphicsSystem* GS = nullptr;
Alloc* MainAllocator = &HeapAllocator();
