/*
 * Tests the pool that keeps the pixel memory of destroyed software textures so that a later
 * texture of the same pixel count can reuse it. The first test goes through SoftwareGraphics and
 * checks memory reuse by size. The second drives the pool directly with Take and Give, checking
 * its bound kKept and which block comes back first. The third destroys a texture after its
 * graphics system.
 */
#include "apps/host/texture_storage_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "apps/host/software_graphics.h"

namespace {

using apps::TextureStoragePool;

TEST(TextureStoragePoolTest, ATextureOfTheSizeOfOneJustDestroyedTakesItsMemory) {
    apps::SoftwareGraphics graphics(8, 8, 0xFF000000u);
    // 64 × 32 pixels × 4 RGBA bytes is 8192 bytes; the two fill values differ so the reused block
    // can be seen to hold the second texture's pixels, not the first's.
    const std::vector<std::uint8_t> first(64 * 32 * 4, 0x11);
    const std::vector<std::uint8_t> second(64 * 32 * 4, 0x22);
    std::unique_ptr<Texture> texture(
        graphics.MakeTexture(64, 32, kColorFormatRGBA, first.data(), false, false));
    // The address is kept only to compare with later; it is never read after the texture is
    // destroyed.
    const std::uint8_t* memory = static_cast<apps::SoftwareTexture*>(texture.get())->Pixels();
    texture.reset();
    EXPECT_EQ(graphics.StoragePool().KeptBlocks(), 1u);
    // Same 64 × 32 size as the destroyed texture, so the kept block is handed out again and the
    // pool is left empty.
    texture.reset(graphics.MakeTexture(64, 32, kColorFormatRGBA, second.data(), false, false));
    const auto* made = static_cast<apps::SoftwareTexture*>(texture.get());
    EXPECT_EQ(made->Pixels(), memory);
    EXPECT_EQ(std::vector<std::uint8_t>(made->Pixels(), made->Pixels() + second.size()), second);
    EXPECT_EQ(graphics.StoragePool().KeptBlocks(), 0u);

    // 16 × 16 reads only the first 1024 bytes of the 8192-byte buffer.
    const std::unique_ptr<Texture> other(
        graphics.MakeTexture(16, 16, kColorFormatRGBA, first.data(), false, false));
    EXPECT_NE(static_cast<apps::SoftwareTexture*>(other.get())->Pixels(), memory)
        << "another size takes new memory";
}

TEST(TextureStoragePoolTest, KeepsAtMostItsBoundAndHandsOutTheNewestOfASize) {
    TextureStoragePool pool;
    std::vector<TextureStoragePool::Storage> held;
    // Two more blocks than the bound are taken, all of 16 pixels, so giving them all back
    // overflows the pool by two.
    for (std::size_t i = 0; i < TextureStoragePool::kKept + 2; ++i) held.push_back(pool.Take(16));
    // The last block taken is also the last given back.
    const std::uint32_t* newest = held.back().words.get();
    for (auto& storage : held) pool.Give(std::move(storage));
    EXPECT_EQ(pool.KeptBlocks(), TextureStoragePool::kKept);
    // With no kept block of 15 pixels, Take gives a new block of the size asked and leaves the
    // kept ones alone.
    EXPECT_EQ(pool.Take(15).count, 15u);
    EXPECT_EQ(pool.KeptBlocks(), TextureStoragePool::kKept) << "no kept block has 15 pixels";
    // Of several kept blocks of one size, the one given last comes out first.
    EXPECT_EQ(pool.Take(16).words.get(), newest);
    EXPECT_EQ(pool.KeptBlocks(), TextureStoragePool::kKept - 1);
}

// The texture is still readable after its graphics system is destroyed, and its later destruction
// still has a pool to return its memory to.
TEST(TextureStoragePoolTest, TexturesOutlivingTheirGraphicsSystemReturnTheirMemorySafely) {
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x33);
    std::unique_ptr<Texture> texture;
    {
        apps::SoftwareGraphics graphics(8, 8, 0xFF000000u);
        texture.reset(graphics.MakeTexture(4, 4, kColorFormatRGBA, pixels.data(), false, false));
    }
    const auto* kept = static_cast<apps::SoftwareTexture*>(texture.get());
    EXPECT_EQ(std::vector<std::uint8_t>(kept->Pixels(), kept->Pixels() + pixels.size()), pixels);
    texture.reset();  // gives its memory to the pool it shares with the graphics system gone
}

}  // namespace
