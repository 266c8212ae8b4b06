#pragma once
// A graphics system that draws into an RGBA canvas in memory, for the host application.
//
// Colour values are 0xAARRGGBB: alpha in the top byte, then red, green and blue. A sprite's
// texture is sampled nearest-neighbour; its top-left texel goes to the first corner given and
// its bottom-right texel to the second, so a swapped pair of coordinates mirrors the sprite. The
// sprite colour tints (multiplies) the texels and its alpha scales theirs; the result is blended
// over the canvas. A bound colour-key shader makes pixels near its key colour transparent.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/png_file.h"
#include "apps/host/color_key_shader.h"
#include "host/graphics.h"

namespace apps {

// Told of every texture the graphics system makes, destroys and draws, on the render thread, as
// it happens: Made from inside MakeTexture (so while its maker is still in the call), Destroyed
// from the texture's destructor, Drawn from DrawSprite. It must outlive the textures made while it
// was set.
class TextureWatcher {
public:
    virtual void Made(const Texture* texture) = 0;
    virtual void Destroyed(const Texture* texture) = 0;
    virtual void Drawn(const Texture* texture) = 0;

protected:
    ~TextureWatcher() = default;
};

class SoftwareTexture final : public Texture {
public:
    SoftwareTexture(unsigned width, unsigned height, const std::uint8_t* pixels, TextureWatcher* watcher = nullptr);
    ~SoftwareTexture() override;
    SoftwareTexture(const SoftwareTexture&) = delete;
    SoftwareTexture& operator=(const SoftwareTexture&) = delete;
    unsigned Width() const override { return width_; }
    unsigned Height() const override { return height_; }
    const std::uint8_t* Pixels() const { return pixels_.data(); }

private:
    unsigned width_;
    unsigned height_;
    std::vector<std::uint8_t> pixels_;
    TextureWatcher* watcher_;
};

class SoftwareGraphics final : public GraphicsSystem {
public:
    SoftwareGraphics(unsigned width, unsigned height, std::uint32_t background);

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

private:
    RgbaImage canvas_;
    std::uint32_t background_;
    Shader* bound_ = nullptr;
    TextureWatcher* watcher_ = nullptr;
    std::uint64_t sprites_drawn_ = 0;
    std::vector<std::uint32_t> column_texels_;  // per canvas column of a sprite: texel x
};

}  // namespace apps
