/*
 * Holds a texture's pixels in pool storage and makes its premultiplied and colour-keyed pictures
 * on first request. Each picture is kept until the texture is destroyed, when all three storages
 * go back to the pool.
 */
#include "apps/host/software_texture.h"

#include <utility>

#include "apps/host/composited_pictures.h"

namespace apps {

SoftwareTexture::SoftwareTexture(unsigned width, unsigned height, const std::uint8_t* pixels,
                                 TextureWatcher* watcher, std::shared_ptr<TextureStoragePool> pool)
    : width_(width), height_(height), pool_(std::move(pool)), watcher_(watcher) {
    pixels_ = Take();
    // Opacity is learned during the copy, which lets Premultiplied hand out the pixels themselves.
    opaque_ = CopyPixelsTellingOpaque(pixels, pixels_.count, pixels_.words.get());
}

SoftwareTexture::~SoftwareTexture() {
    if (watcher_) watcher_->Destroyed(this);
    if (!pool_) return;
    pool_->Give(std::move(pixels_));
    pool_->Give(std::move(premultiplied_));
    pool_->Give(std::move(keyed_));
}

TextureStoragePool::Storage SoftwareTexture::Take() {
    // One 32-bit word per RGBA pixel, so a 3 x 2 texture takes 6 words; without a pool the memory
    // is freshly allocated and left uninitialised.
    const std::size_t count = std::size_t{width_} * height_;
    if (pool_) return pool_->Take(count);
    return TextureStoragePool::Storage{std::make_unique_for_overwrite<std::uint32_t[]>(count),
                                       count};
}

const std::uint32_t* SoftwareTexture::Premultiplied() {
    if (opaque_) return pixels_.words.get();
    if (!premultiplied_.words) {
        premultiplied_ = Take();
        MakePremultipliedPicture(Pixels(), pixels_.count, premultiplied_.words.get());
    }
    return premultiplied_.words.get();
}

const std::uint32_t* SoftwareTexture::Keyed(const ColorKeyShader::Ramp& ramp) {
    if (!keyed_.words) keyed_ = Take();
    // keyed_for_ starts empty, so the first call always builds the picture; later calls rebuild it
    // only for a different ramp.
    if (keyed_for_ != ramp) {
        MakeKeyedPicture(Pixels(), pixels_.count, ramp, keyed_.words.get());
        keyed_for_ = ramp;
    }
    return keyed_.words.get();
}

}  // namespace apps
