/*
 * Allocate counts every request and records each block's size in sizes_, which Free uses to
 * recognise its own blocks and to know how many bytes to scan for leftover poison.
 */
#include "apps/host/counting_allocator.h"

#include <cstdlib>
#include <cstring>

namespace apps {

void* CountingAllocator::Allocate(std::size_t size) {
    // Counted before the exhausted check, so refused requests count too.
    ++allocations;
    if (exhausted) return nullptr;
    void* block = std::malloc(size);
    if (!block) return nullptr;
    if (poison_) std::memset(block, kPoison, size);
    sizes_[block] = size;
    ++live_blocks;
    return block;
}

void CountingAllocator::Free(void* block) {
    const auto found = sizes_.find(block);
    if (found == sizes_.end()) return;
    if (poison_) {
        const auto* bytes = static_cast<const std::uint8_t*>(block);
        int run = 0;
        for (std::size_t i = 0; i < found->second; ++i) {
            // run counts consecutive kPoison bytes, and three in a row mark the block.
            run = bytes[i] == kPoison ? run + 1 : 0;
            if (run == 3) {
                ++freed_with_poison;
                break;
            }
        }
    }
    sizes_.erase(found);
    --live_blocks;
    std::free(block);
}

}  // namespace apps
