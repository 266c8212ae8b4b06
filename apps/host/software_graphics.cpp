#include "apps/host/software_graphics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "host/log.h"
#include "host/string.h"

namespace apps {
namespace {

// x / 255 rounded, exact for every x in 0 .. 255 * 255.
inline std::uint32_t Div255(std::uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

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
    const auto texel = static_cast<std::uint32_t>(position);
    return std::min(texel, size - 1);
}

std::array<std::uint8_t, 256> ScaleTable(std::uint32_t factor) {
    std::array<std::uint8_t, 256> table{};
    for (std::uint32_t v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(Div255(v * factor));
    return table;
}

inline std::uint8_t Distance(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(a > b ? a - b : b - a);
}

}  // namespace

SoftwareTexture::SoftwareTexture(unsigned width, unsigned height, const std::uint8_t* pixels)
    : width_(width), height_(height), pixels_(pixels, pixels + std::size_t{width} * height * 4) {}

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
    return new SoftwareTexture(width, height, static_cast<const std::uint8_t*>(pixels));
}

void SoftwareGraphics::DrawSprite(Texture* texture, std::uint32_t color, float x1, float y1,
                                  float x2, float y2) {
    const auto* source = dynamic_cast<const SoftwareTexture*>(texture);
    if (!source || x1 == x2 || y1 == y2) return;
    const auto [column_from, column_to] =
        CoveredPixels(std::min(x1, x2), std::max(x1, x2), static_cast<int>(canvas_.width));
    const auto [row_from, row_to] =
        CoveredPixels(std::min(y1, y2), std::max(y1, y2), static_cast<int>(canvas_.height));
    if (column_from == column_to || row_from == row_to) return;

    column_texels_.resize(static_cast<std::size_t>(column_to - column_from));
    for (int column = column_from; column < column_to; ++column) {
        column_texels_[static_cast<std::size_t>(column - column_from)] =
            TexelAt(column, x1, x2, source->Width()) * 4;
    }
    const auto red = ScaleTable((color >> 16) & 0xFF);
    const auto green = ScaleTable((color >> 8) & 0xFF);
    const auto blue = ScaleTable(color & 0xFF);
    const auto sprite_alpha = ScaleTable(color >> 24);
    const auto* key = dynamic_cast<const ColorKeyShader*>(bound_);
    std::array<std::uint8_t, 256> key_alpha{};
    std::uint8_t key_red = 0, key_green = 0, key_blue = 0;
    if (key) {
        key_alpha = key->AlphaByDistance();
        key_red = static_cast<std::uint8_t>(key->KeyColor() >> 16);
        key_green = static_cast<std::uint8_t>(key->KeyColor() >> 8);
        key_blue = static_cast<std::uint8_t>(key->KeyColor());
    }

    const std::size_t columns = column_texels_.size();
    for (int row = row_from; row < row_to; ++row) {
        const std::uint8_t* texels =
            source->Pixels() + std::size_t{TexelAt(row, y1, y2, source->Height())} * source->Width() * 4;
        std::uint8_t* out = canvas_.pixels.data() + (std::size_t(row) * canvas_.width + column_from) * 4;
        for (std::size_t i = 0; i < columns; ++i, out += 4) {
            const std::uint8_t* texel = texels + column_texels_[i];
            std::uint32_t alpha = sprite_alpha[texel[3]];
            if (key) {
                const std::uint8_t distance = std::max({Distance(texel[0], key_red), Distance(texel[1], key_green),
                                                        Distance(texel[2], key_blue)});
                alpha = Div255(alpha * key_alpha[distance]);
            }
            const std::uint32_t keep = 255 - alpha;
            out[0] = static_cast<std::uint8_t>(Div255(red[texel[0]] * alpha + out[0] * keep));
            out[1] = static_cast<std::uint8_t>(Div255(green[texel[1]] * alpha + out[1] * keep));
            out[2] = static_cast<std::uint8_t>(Div255(blue[texel[2]] * alpha + out[2] * keep));
        }
    }
}

}  // namespace apps
