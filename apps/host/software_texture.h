#pragma once
// A texture of the host's software graphics: its own copy of the RGBA pixels it was made from,
// and the pictures drawn from them, each made when first needed.

#include <cstdint>
#include <memory>
#include <optional>

#include "apps/host/color_key_shader.h"
#include "apps/host/texture_storage_pool.h"
#include "apps/host/texture_watcher.h"
#include "host/graphics.h"

namespace apps {

class SoftwareTexture final : public Texture {
public:
    // Copies width * height RGBA pixels; its memory comes from `pool` when one is given, and goes
    // back to it with the texture.
    SoftwareTexture(unsigned width, unsigned height, const std::uint8_t* pixels,
                    TextureWatcher* watcher = nullptr,
                    std::shared_ptr<TextureStoragePool> pool = nullptr);
    ~SoftwareTexture() override;
    SoftwareTexture(const SoftwareTexture&) = delete;
    SoftwareTexture& operator=(const SoftwareTexture&) = delete;
    unsigned Width() const override { return width_; }
    unsigned Height() const override { return height_; }
    // The pixels as made: bytes R, G, B, A with straight (not premultiplied) alpha, top row first.
    const std::uint8_t* Pixels() const {
        return reinterpret_cast<const std::uint8_t*>(pixels_.words.get());
    }
    // Whether every pixel's alpha is 255.
    bool Opaque() const { return opaque_; }
    // The pixels premultiplied by their alpha (the pixels themselves when opaque).
    const std::uint32_t* Premultiplied();
    // The colour key's premultiplied picture of the pixels; remade only when the key differs from
    // the one it was last made for.
    const std::uint32_t* Keyed(const ColorKeyShader::Ramp& ramp);

private:
    TextureStoragePool::Storage Take();

    unsigned width_;
    unsigned height_;
    std::shared_ptr<TextureStoragePool> pool_;
    TextureStoragePool::Storage pixels_;
    TextureStoragePool::Storage premultiplied_;
    TextureStoragePool::Storage keyed_;
    std::optional<ColorKeyShader::Ramp> keyed_for_;
    bool opaque_ = false;
    TextureWatcher* watcher_;
};

}  // namespace apps
