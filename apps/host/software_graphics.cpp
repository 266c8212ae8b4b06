#include "apps/host/software_graphics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "host/log.h"
#include "host/string.h"

namespace apps {
namespace {

// The canvas pixels whose centres lie in [low, high), clipped to [0, limit).
std::pair<int, int> CoveredPixels(float low, float high, int limit) {
    const float first = std::ceil(low - 0.5f);
    const float end = std::ceil(high - 0.5f);
    const int from = first < 0.0f ? 0 : (first > static_cast<float>(limit) ? limit : static_cast<int>(first));
    const int to = end < 0.0f ? 0 : (end > static_cast<float>(limit) ? limit : static_cast<int>(end));
    return {from, std::max(from, to)};
}

// The texel under a canvas pixel centre, for a sprite edge `from` mapped to texel 0 and `to`
// mapped to texel `size`.
std::uint32_t TexelAt(int pixel, float from, float to, unsigned size) {
    const float position = (static_cast<float>(pixel) + 0.5f - from) / (to - from) * static_cast<float>(size);
    if (!(position > 0.0f)) return 0;
    if (!(position < static_cast<float>(size))) return size - 1;  // also keeps the conversion defined
    return std::min(static_cast<std::uint32_t>(position), size - 1);
}

}  // namespace

SoftwareTexture::SoftwareTexture(unsigned width, unsigned height, const std::uint8_t* pixels,
                                 TextureWatcher* watcher)
    : width_(width), height_(height), pixels_(pixels, pixels + std::size_t{width} * height * 4), watcher_(watcher) {}

SoftwareTexture::~SoftwareTexture() {
    if (watcher_) watcher_->Destroyed(this);
}

SoftwareGraphics::SoftwareGraphics(unsigned width, unsigned height, std::uint32_t background)
    : background_(background) {
    canvas_.width = width;
    canvas_.height = height;
    canvas_.pixels.resize(std::size_t{width} * height * 4);
    Clear();
}

void SoftwareGraphics::Clear() {
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(background_ >> 16),
                                   static_cast<std::uint8_t>(background_ >> 8),
                                   static_cast<std::uint8_t>(background_), 0xFF};
    for (std::size_t i = 0; i < canvas_.pixels.size(); i += 4) std::memcpy(&canvas_.pixels[i], pixel, 4);
}

Shader* SoftwareGraphics::CreatePixelShaderFromFile(const wchar_t* path) {
    if (!path) return nullptr;
    std::string file = String(path).CreateUTF8String();
    std::replace(file.begin(), file.end(), '\\', '/');
    std::string error;
    Shader* shader = LoadShaderDescription(file, error);
    if (!shader) {
        const String reason(error.c_str());
        AppWarning(L"host: %ls", reason.Array());
    }
    return shader;
}

Texture* SoftwareGraphics::MakeTexture(unsigned width, unsigned height, int color_format,
                                       const void* pixels, bool, bool) {
    if (color_format != kColorFormatRGBA || width == 0 || height == 0 || !pixels) return nullptr;
    auto* texture = new SoftwareTexture(width, height, static_cast<const std::uint8_t*>(pixels), watcher_);
    if (watcher_) watcher_->Made(texture);
    return texture;
}

namespace {

// Pixels are processed in blocks of a fixed count, one 16-bit plane per channel: every product
// here fits 16 bits, so the loops compile to branch-free vector code.
constexpr std::size_t kBlock = 16;

struct Planes {
    std::uint16_t red[kBlock], green[kBlock], blue[kBlock], alpha[kBlock];
};

struct SpriteColor {
    std::uint16_t red, green, blue, alpha;
};

// x / 255 rounded, exact for every x in 0 .. 255 * 255, in 16 bits.
inline std::uint16_t Div255Narrow(std::uint16_t x) {
    const auto rounded = static_cast<std::uint16_t>(x + 128);
    // The sum stays below 2^16; narrowing it before the shift keeps the vector lanes 16 bits wide.
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(rounded + (rounded >> 8)) >> 8);
}

inline std::uint16_t Product(std::uint16_t a, std::uint16_t b) {
    return Div255Narrow(static_cast<std::uint16_t>(a * b));
}

// Blends texel planes over canvas planes; the result is left in `canvas`.
template <bool kKeyed>
void BlendBlock(const Planes& texels, Planes& canvas, const SpriteColor& sprite, const ColorKeyShader::Ramp& ramp) {
    std::uint16_t kept[kBlock];
    if constexpr (kKeyed) {
        // The distances in vector code, the ramp's table looked up in a short scalar pass, so
        // the loops on either side stay branch-free vector code.
        std::uint16_t farthest[kBlock];
        const auto distance = [](std::uint16_t a, std::uint16_t b) {
            return static_cast<std::uint16_t>(a > b ? a - b : b - a);
        };
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint16_t red = distance(texels.red[i], ramp.red);
            const std::uint16_t green = distance(texels.green[i], ramp.green);
            const std::uint16_t blue = distance(texels.blue[i], ramp.blue);
            farthest[i] = std::max(red, std::max(green, blue));
        }
        for (std::size_t i = 0; i < kBlock; ++i) kept[i] = KeptAlpha(ramp, farthest[i]);
    }
    for (std::size_t i = 0; i < kBlock; ++i) {
        std::uint16_t alpha = Product(texels.alpha[i], sprite.alpha);
        if constexpr (kKeyed) alpha = Product(alpha, kept[i]);
        const auto keep = static_cast<std::uint16_t>(255 - alpha);
        canvas.red[i] = Div255Narrow(static_cast<std::uint16_t>(Product(texels.red[i], sprite.red) * alpha +
                                                                 canvas.red[i] * keep));
        canvas.green[i] = Div255Narrow(static_cast<std::uint16_t>(Product(texels.green[i], sprite.green) * alpha +
                                                                   canvas.green[i] * keep));
        canvas.blue[i] = Div255Narrow(static_cast<std::uint16_t>(Product(texels.blue[i], sprite.blue) * alpha +
                                                                  canvas.blue[i] * keep));
    }
}

}  // namespace

void SoftwareGraphics::DrawSprite(Texture* texture, std::uint32_t color, float x1, float y1,
                                  float x2, float y2) {
    const auto* source = dynamic_cast<const SoftwareTexture*>(texture);
    // A corner that is not a finite number places nothing.
    if (!source) return;
    // Drawn, as far as its source is concerned, wherever the corners put it.
    ++sprites_drawn_;
    if (watcher_) watcher_->Drawn(source);
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
    if (x1 == x2 || y1 == y2) return;
    const auto [column_from, column_to] =
        CoveredPixels(std::min(x1, x2), std::max(x1, x2), static_cast<int>(canvas_.width));
    const auto [row_from, row_to] =
        CoveredPixels(std::min(y1, y2), std::max(y1, y2), static_cast<int>(canvas_.height));
    if (column_from == column_to || row_from == row_to) return;

    column_texels_.resize(static_cast<std::size_t>(column_to - column_from));
    for (int column = column_from; column < column_to; ++column) {
        column_texels_[static_cast<std::size_t>(column - column_from)] = TexelAt(column, x1, x2, source->Width());
    }
    const SpriteColor sprite{static_cast<std::uint16_t>((color >> 16) & 0xFF),
                             static_cast<std::uint16_t>((color >> 8) & 0xFF), static_cast<std::uint16_t>(color & 0xFF),
                             static_cast<std::uint16_t>(color >> 24)};
    const auto* key = dynamic_cast<const ColorKeyShader*>(bound_);
    const ColorKeyShader::Ramp ramp = key ? key->KeyRamp() : ColorKeyShader::Ramp{};
    const bool flip = key && key->FlipsVertically();

    const std::size_t columns = column_texels_.size();
    Planes texels{};
    Planes under{};
    for (int row = row_from; row < row_to; ++row) {
        std::uint32_t texel_y = TexelAt(row, y1, y2, source->Height());
        if (flip) texel_y = source->Height() - 1 - texel_y;
        const std::uint8_t* texel_row = source->Pixels() + std::size_t{texel_y} * source->Width() * 4;
        std::uint8_t* out = canvas_.pixels.data() + (std::size_t(row) * canvas_.width + std::size_t(column_from)) * 4;
        for (std::size_t first = 0; first < columns; first += kBlock) {
            const std::size_t count = std::min(kBlock, columns - first);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t* texel = texel_row + std::size_t{column_texels_[first + i]} * 4;
                const std::uint8_t* pixel = out + (first + i) * 4;
                texels.red[i] = texel[0], texels.green[i] = texel[1], texels.blue[i] = texel[2];
                texels.alpha[i] = texel[3];
                under.red[i] = pixel[0], under.green[i] = pixel[1], under.blue[i] = pixel[2];
            }
            if (key) {
                BlendBlock<true>(texels, under, sprite, ramp);
            } else {
                BlendBlock<false>(texels, under, sprite, ramp);
            }
            for (std::size_t i = 0; i < count; ++i) {
                std::uint8_t* pixel = out + (first + i) * 4;
                pixel[0] = static_cast<std::uint8_t>(under.red[i]);
                pixel[1] = static_cast<std::uint8_t>(under.green[i]);
                pixel[2] = static_cast<std::uint8_t>(under.blue[i]);
            }
        }
    }
}

}  // namespace apps
