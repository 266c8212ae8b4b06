#pragma once
// An allocator for a fake host that counts what a plug-in holds, and can refuse or poison blocks.

#include <cstddef>
#include <cstdint>
#include <map>

#include "host/api.h"

namespace apps {

class CountingAllocator final : public Alloc {
public:
    static constexpr std::uint8_t kPoison = 0xA5;

    // `poison`: every block handed out is filled with kPoison, so a block that is not zero-filled
    // before use shows it when freed.
    explicit CountingAllocator(bool poison = false) : poison_(poison) {}

    void* Allocate(std::size_t size) override;
    // Blocks this allocator did not hand out are neither counted nor freed.
    void Free(void* block) override;

    bool exhausted = false;  // true: every allocation fails
    int allocations = 0;
    long live_blocks = 0;
    // With poison: blocks that still held a run of poison bytes when freed, never zero-filled.
    int freed_with_poison = 0;

private:
    bool poison_;
    std::map<void*, std::size_t> sizes_;
};

}  // namespace apps
