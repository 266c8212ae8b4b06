#pragma once
// A graphics system that draws into an RGBA canvas in memory, for the host application.
//
// Colour values are 0xAARRGGBB: alpha in the top byte, then red, green and blue. A sprite's
// texture is sampled nearest-neighbour; its top-left texel goes to the first corner given and
// its bottom-right texel to the second, so a swapped pair of coordinates mirrors the sprite. The
// sprite colour tints (multiplies) the texels and its alpha scales theirs; the result is blended
// over the canvas. A bound colour-key shader makes pixels near its key colour transparent.
// Textures hold straight (not premultiplied) alpha, as companions write it.

#include <cstdint>
#include <memory>
#include <string>

#include "apps/common/png_file.h"
#include "apps/host/canvas_painter.h"
#include "apps/host/color_key_shader.h"
#include "apps/host/software_texture.h"
#include "apps/host/texture_storage_pool.h"
#include "apps/host/texture_watcher.h"
#include "host/graphics.h"

namespace apps {

// Which painter draws the sprites: pixman, or the portable loops that builds without pixman use.
enum class SpriteDrawing { kPixman, kPortable };

class SoftwareGraphics final : public GraphicsSystem {
public:
    // Asked for pixman where the build has none, it paints with the portable loops.
    SoftwareGraphics(unsigned width, unsigned height, std::uint32_t background,
                     SpriteDrawing drawing = SpriteDrawing::kPixman);
    SoftwareGraphics(const SoftwareGraphics&) = delete;
    SoftwareGraphics& operator=(const SoftwareGraphics&) = delete;

    Shader* CreatePixelShaderFromFile(const wchar_t* path) override;
    Texture* MakeTexture(unsigned width, unsigned height, int color_format, const void* pixels,
                         bool build_mipmaps, bool is_static) override;
    Shader* CurrentPixelShader() override { return bound_; }
    void BindPixelShader(Shader* shader) override { bound_ = shader; }
    void DrawSprite(Texture* texture, std::uint32_t color, float x1, float y1, float x2,
                    float y2) override;

    // Fills the canvas with the background colour.
    void Clear();
    // Tells `watcher` (none when null) of the textures made from now on: their making, drawing
    // and destruction.
    void Watch(TextureWatcher* watcher) { watcher_ = watcher; }
    const RgbaImage& Canvas() const { return canvas_; }
    // How many times a texture was drawn, wherever its corners put it.
    std::uint64_t SpritesDrawn() const { return sprites_drawn_; }
    // Whether sprites go through pixman.
    bool DrawsThroughPixman() const { return through_pixman_; }
    // The memory of destroyed textures kept for new ones.
    const TextureStoragePool& StoragePool() const { return *pool_; }

private:
    RgbaImage canvas_;
    std::uint32_t background_;
    Shader* bound_ = nullptr;
    TextureWatcher* watcher_ = nullptr;
    std::uint64_t sprites_drawn_ = 0;
    // Shared with the textures, which may outlive the graphics system.
    std::shared_ptr<TextureStoragePool> pool_ = std::make_shared<TextureStoragePool>();
    std::unique_ptr<CanvasPainter> painter_;
    bool through_pixman_ = false;
};

}  // namespace apps
