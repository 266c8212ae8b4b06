#pragma once
// Pixel memory of destroyed textures, kept for the next texture of the same size.
//
// A live source makes a new texture for every new frame and destroys the one before it. Fresh
// memory of a full-HD frame pays a page fault for each of its 2,025 pages on the first write;
// memory handed on from the texture just destroyed pays none.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace apps {

class TextureStoragePool {
public:
    // Memory for `count` pixels of four bytes, left as it was.
    struct Storage {
        std::unique_ptr<std::uint32_t[]> words;
        std::size_t count = 0;
    };

    // At most this many blocks are kept; beyond it the oldest is freed.
    static constexpr std::size_t kKept = 8;

    // A kept block of exactly `count` pixels when there is one, new memory otherwise.
    Storage Take(std::size_t count);
    // Keeps `storage` for a later Take.
    void Give(Storage storage);
    std::size_t KeptBlocks() const;

private:
    mutable std::mutex mutex_;   // a texture may be destroyed off the render thread
    std::vector<Storage> kept_;  // oldest first
};

}  // namespace apps
