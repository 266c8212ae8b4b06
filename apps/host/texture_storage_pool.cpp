/*
 * Recycles pixel blocks under one mutex: Take hands back the newest kept block of exactly the
 * asked pixel count, or else allocates memory left uninitialised, and Give keeps returned blocks
 * up to kKept, freeing the oldest to make room.
 */
#include "apps/host/texture_storage_pool.h"

#include <algorithm>

namespace apps {

TextureStoragePool::Storage TextureStoragePool::Take(std::size_t count) {
    {
        const std::lock_guard lock(mutex_);
        // The newest first: its pages are the likeliest to be warm.
        const auto found =
            std::find_if(kept_.rbegin(), kept_.rend(),
                         [count](const Storage& storage) { return storage.count == count; });
        if (found != kept_.rend()) {
            Storage storage = std::move(*found);
            // std::next(found).base() turns the reverse iterator into the forward iterator of the
            // same element, so the block just moved out is erased and the others keep their
            // oldest-first order.
            kept_.erase(std::next(found).base());
            return storage;
        }
    }
    return Storage{std::make_unique_for_overwrite<std::uint32_t[]>(count), count};
}

void TextureStoragePool::Give(Storage storage) {
    if (!storage.words) return;
    const std::lock_guard lock(mutex_);
    if (kept_.size() == kKept) kept_.erase(kept_.begin());
    kept_.push_back(std::move(storage));
}

std::size_t TextureStoragePool::KeptBlocks() const {
    const std::lock_guard lock(mutex_);
    return kept_.size();
}

}  // namespace apps
