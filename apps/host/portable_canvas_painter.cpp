// The canvas painted by hand-written loops, for builds without pixman.
#include <algorithm>
#include <cstring>
#include <vector>

#include "apps/host/canvas_painter.h"

namespace apps {
namespace {

// Pixels are processed in blocks of a fixed count, one 16-bit plane per channel: every product
// here fits 16 bits, so the loops compile to branch-free vector code.
constexpr std::size_t kBlock = 16;

// One block of pixels with a 16-bit array per channel; Draw never fills the alpha plane of the
// canvas side, so canvas alpha is left as it was.
struct Planes {
    std::uint16_t red[kBlock], green[kBlock], blue[kBlock], alpha[kBlock];
};

// The sprite's tint, each channel 0..255, unpacked in Draw from an ARGB word.
struct SpriteColor {
    std::uint16_t red, green, blue, alpha;
};

// x / 255 rounded, exact for every x in 0 .. 255 * 255, in 16 bits.
inline std::uint16_t Div255Narrow(std::uint16_t x) {
    // Example: x = 65025 gives 65153, plus 254 is 65407, shifted is 255; x = 127 gives 0 and x =
    // 128 gives 1.
    const auto rounded = static_cast<std::uint16_t>(x + 128);
    // The sum stays below 2^16; narrowing it before the shift keeps the vector lanes 16 bits wide.
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(rounded + (rounded >> 8)) >> 8);
}

// Both factors are 0..255, so a * b is at most 65025 and fits 16 bits before scaling back to
// 0..255.
inline std::uint16_t Product(std::uint16_t a, std::uint16_t b) {
    return Div255Narrow(static_cast<std::uint16_t>(a * b));
}

// Blends texel planes over canvas planes; the result is left in `canvas`.
template <bool kKeyed>
void BlendBlock(const Planes& texels, Planes& canvas, const SpriteColor& sprite,
                const ColorKeyShader::Ramp& ramp) {
    // Per-pixel factor from the colour key, filled only in the keyed instantiation.
    std::uint16_t kept[kBlock];
    if constexpr (kKeyed) {
        // The distances in vector code, the ramp's table looked up in a short scalar pass, so
        // the loops on either side stay branch-free vector code.
        std::uint16_t farthest[kBlock];
        // Absolute difference taken without unsigned wrap-around.
        const auto distance = [](std::uint16_t a, std::uint16_t b) {
            return static_cast<std::uint16_t>(a > b ? a - b : b - a);
        };
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint16_t red = distance(texels.red[i], ramp.red);
            const std::uint16_t green = distance(texels.green[i], ramp.green);
            const std::uint16_t blue = distance(texels.blue[i], ramp.blue);
            // A texel's distance from the key colour is its largest single-channel difference.
            farthest[i] = std::max(red, std::max(green, blue));
        }
        for (std::size_t i = 0; i < kBlock; ++i) kept[i] = KeptAlpha(ramp, farthest[i]);
    }
    for (std::size_t i = 0; i < kBlock; ++i) {
        // Example: texel alpha 255 and sprite alpha 128 give 128; a keyed pixel then scales this
        // by its kept factor.
        std::uint16_t alpha = Product(texels.alpha[i], sprite.alpha);
        if constexpr (kKeyed) alpha = Product(alpha, kept[i]);
        // The two weights sum to 255, so each channel's sum stays within 255 * 255. Example:
        // tinted 200, alpha 128, canvas 100, keep 127: 25600 + 12700 = 38300, which gives 150.
        const auto keep = static_cast<std::uint16_t>(255 - alpha);
        canvas.red[i] = Div255Narrow(static_cast<std::uint16_t>(
            Product(texels.red[i], sprite.red) * alpha + canvas.red[i] * keep));
        canvas.green[i] = Div255Narrow(static_cast<std::uint16_t>(
            Product(texels.green[i], sprite.green) * alpha + canvas.green[i] * keep));
        canvas.blue[i] = Div255Narrow(static_cast<std::uint16_t>(
            Product(texels.blue[i], sprite.blue) * alpha + canvas.blue[i] * keep));
    }
}

class PortablePainter final : public CanvasPainter {
public:
    explicit PortablePainter(RgbaImage& canvas) : canvas_(canvas) {}

    void Fill(std::uint32_t background) override {
        // Background is read as 0xRRGGBB, stored as bytes R, G, B and an opaque alpha.
        const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(background >> 16),
                                       static_cast<std::uint8_t>(background >> 8),
                                       static_cast<std::uint8_t>(background), 0xFF};
        for (std::size_t i = 0; i < canvas_.pixels.size(); i += 4)
            std::memcpy(&canvas_.pixels[i], pixel, 4);
    }

    void Draw(SoftwareTexture& source, std::uint32_t color, const SpriteCorners& corners,
              const SpriteArea& area, const ColorKeyShader* key) override {
        // Texel columns are computed once per draw and reused for every row.
        column_texels_.resize(static_cast<std::size_t>(area.column_to - area.column_from));
        for (int column = area.column_from; column < area.column_to; ++column) {
            column_texels_[static_cast<std::size_t>(column - area.column_from)] =
                TexelAt(column, corners.x1, corners.x2, source.Width());
        }
        const SpriteColor sprite{static_cast<std::uint16_t>((color >> 16) & 0xFF),
                                 static_cast<std::uint16_t>((color >> 8) & 0xFF),
                                 static_cast<std::uint16_t>(color & 0xFF),
                                 static_cast<std::uint16_t>(color >> 24)};
        // Without a key an empty ramp is passed; the unkeyed blend never reads it.
        const ColorKeyShader::Ramp ramp = key ? key->KeyRamp() : ColorKeyShader::Ramp{};
        const bool flip = key && key->FlipsVertically();

        const std::size_t columns = column_texels_.size();
        Planes texels{};
        Planes under{};
        for (int row = area.row_from; row < area.row_to; ++row) {
            std::uint32_t texel_y = TexelAt(row, corners.y1, corners.y2, source.Height());
            // Flipping mirrors the chosen texel row, not the canvas row.
            if (flip) texel_y = source.Height() - 1 - texel_y;
            const std::uint8_t* texel_row =
                source.Pixels() + std::size_t{texel_y} * source.Width() * 4;
            std::uint8_t* out =
                canvas_.pixels.data() +
                (std::size_t(row) * canvas_.width + std::size_t(area.column_from)) * 4;
            for (std::size_t first = 0; first < columns; first += kBlock) {
                // The last block may be partial; lanes past `count` keep the previous block's
                // values, are blended needlessly and are never written back.
                const std::size_t count = std::min(kBlock, columns - first);
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint8_t* texel =
                        texel_row + std::size_t{column_texels_[first + i]} * 4;
                    const std::uint8_t* pixel = out + (first + i) * 4;
                    texels.red[i] = texel[0], texels.green[i] = texel[1], texels.blue[i] = texel[2];
                    texels.alpha[i] = texel[3];
                    under.red[i] = pixel[0], under.green[i] = pixel[1], under.blue[i] = pixel[2];
                }
                // The key picks the instantiation once per block, so the inner loops carry no
                // branch on it.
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

private:
    RgbaImage& canvas_;
    std::vector<std::uint32_t> column_texels_;  // per canvas column of a sprite: texel x
};

}  // namespace

std::unique_ptr<CanvasPainter> MakePortablePainter(RgbaImage& canvas) {
    return std::make_unique<PortablePainter>(canvas);
}

}  // namespace apps
