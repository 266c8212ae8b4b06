// The canvas painted through pixman: the canvas and each texture's picture are pixman images over
// their own memory, a sprite one OVER composite with a transform for its place, scale and flip.
#include <pixman.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "apps/host/canvas_painter.h"

namespace apps {
namespace {

struct ImageRelease {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageRelease>;

// Bytes R, G, B, A in memory, as our canvas and textures hold them.
constexpr pixman_format_code_t kRgbaBytes =
    std::endian::native == std::endian::little ? PIXMAN_a8b8g8r8 : PIXMAN_r8g8b8a8;

// pixman's coordinates and transforms are 16.16 fixed point.
constexpr double kLargestFixed = 32767.0;

bool FitsFixed(double value) {
    return std::fabs(value) < kLargestFixed;
}

pixman_fixed_t Fixed(double value) {
    return static_cast<pixman_fixed_t>(std::llround(value * 65536.0));
}

std::uint32_t Word(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
    const std::uint8_t bytes[4] = {red, green, blue, alpha};
    std::uint32_t word;
    static_assert(sizeof word == sizeof bytes);
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// A solid mask; pixman takes its colour premultiplied, 16 bits a channel.
Image SolidMask(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
    const pixman_color_t color{
        static_cast<std::uint16_t>(red * 257), static_cast<std::uint16_t>(green * 257),
        static_cast<std::uint16_t>(blue * 257), static_cast<std::uint16_t>(alpha * 257)};
    return Image(pixman_image_create_solid_fill(&color));
}

inline std::uint8_t Product(unsigned a, unsigned b) {
    const unsigned rounded = a * b + 128;
    return static_cast<std::uint8_t>((rounded + (rounded >> 8)) >> 8);
}

class PixmanPainter final : public CanvasPainter {
public:
    explicit PixmanPainter(RgbaImage& canvas)
        : canvas_(canvas),
          portable_(MakePortablePainter(canvas)),
          image_(pixman_image_create_bits(kRgbaBytes, static_cast<int>(canvas.width),
                                          static_cast<int>(canvas.height),
                                          reinterpret_cast<std::uint32_t*>(canvas.pixels.data()),
                                          static_cast<int>(canvas.width * 4))) {}

    void Fill(std::uint32_t background) override {
        const std::uint32_t word = Word(static_cast<std::uint8_t>(background >> 16),
                                        static_cast<std::uint8_t>(background >> 8),
                                        static_cast<std::uint8_t>(background), 0xFF);
        if (!image_ ||
            !pixman_fill(reinterpret_cast<std::uint32_t*>(canvas_.pixels.data()),
                         static_cast<int>(canvas_.width), 32, 0, 0, static_cast<int>(canvas_.width),
                         static_cast<int>(canvas_.height), word)) {
            portable_->Fill(background);
        }
    }

    void Draw(SoftwareTexture& texture, std::uint32_t color, const SpriteCorners& corners,
              const SpriteArea& area, const ColorKeyShader* key) override {
        const double width = texture.Width();
        const double height = texture.Height();
        // Canvas pixel (column_from + i, row_from + j) samples the texture at the transform of
        // (i + 0.5, j + 0.5): the translation is that of the area's first pixel, so it stays
        // within the texture however far off the canvas the corners lie.
        const double scale_x = width / (static_cast<double>(corners.x2) - corners.x1);
        const double scale_y = height / (static_cast<double>(corners.y2) - corners.y1);
        const double start_x = (area.column_from - static_cast<double>(corners.x1)) * scale_x;
        const double start_y = (area.row_from - static_cast<double>(corners.y1)) * scale_y;
        if (!image_ || !FitsFixed(width) || !FitsFixed(height) || !FitsFixed(scale_x) ||
            !FitsFixed(scale_y) || !FitsFixed(start_x) || !FitsFixed(start_y)) {
            portable_->Draw(texture, color, corners, area, key);
            return;
        }
        // Sampled from the bottom row up, by exchanged corners or by the shader's flip (both
        // together cancel), the picture is wrapped from its last row with a negative stride: the
        // transform keeps a positive scale, and a sprite drawn 1:1 needs none at all.
        const bool rows_up = scale_y < 0.0;
        const bool flip = key && key->FlipsVertically();
        const bool reversed = rows_up != flip;
        const std::uint32_t* picture =
            key ? texture.Keyed(key->KeyRamp()) : texture.Premultiplied();
        const auto stride = static_cast<int>(texture.Width() * 4);
        const Image source(pixman_image_create_bits(
            kRgbaBytes, static_cast<int>(texture.Width()), static_cast<int>(texture.Height()),
            const_cast<std::uint32_t*>(picture) +
                (reversed ? std::size_t{texture.Height() - 1} * texture.Width() : 0),
            reversed ? -stride : stride));
        if (!source) {
            portable_->Draw(texture, color, corners, area, key);
            return;
        }
        // Nearest sampling takes the texel before an edge that a centre falls on exactly; ours
        // takes the one after it, so positions move by the least fixed step. Positions counted
        // from the other end (height - v) turn the rule round by themselves.
        const pixman_fixed_t column_scale = Fixed(scale_x);
        const pixman_fixed_t column_start = Fixed(start_x) + pixman_fixed_e;
        const pixman_fixed_t row_scale = Fixed(std::fabs(scale_y));
        const pixman_fixed_t row_start =
            rows_up ? Fixed(height - start_y) : Fixed(start_y) + pixman_fixed_e;
        int source_x = 0;
        int source_y = 0;
        const auto whole = [](pixman_fixed_t value) { return (value & 0xFFFF) <= pixman_fixed_e; };
        if (column_scale == pixman_fixed_1 && row_scale == pixman_fixed_1 && whole(column_start) &&
            whole(row_start)) {
            // 1:1 at whole texels: an offset, which pixman copies without sampling.
            source_x = pixman_fixed_to_int(column_start);
            source_y = pixman_fixed_to_int(row_start);
        } else {
            pixman_transform_t transform{};
            transform.matrix[0][0] = column_scale;
            transform.matrix[0][2] = column_start;
            transform.matrix[1][1] = row_scale;
            transform.matrix[1][2] = row_start;
            transform.matrix[2][2] = pixman_fixed_1;
            pixman_image_set_transform(source.get(), &transform);
            pixman_image_set_filter(source.get(), PIXMAN_FILTER_NEAREST, nullptr, 0);
        }
        // Rounding may put a sample just outside the texture; it takes the edge texel.
        pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);

        const auto alpha = static_cast<std::uint8_t>(color >> 24);
        const int columns = area.column_to - area.column_from;
        const int rows = area.row_to - area.row_from;
        const Image alpha_mask = alpha == 0xFF ? nullptr : SolidMask(0, 0, 0, alpha);
        if ((color & 0x00FFFFFFu) == 0x00FFFFFFu) {
            pixman_image_composite32(PIXMAN_OP_OVER, source.get(), alpha_mask.get(), image_.get(),
                                     source_x, source_y, 0, 0, area.column_from, area.row_from,
                                     columns, rows);
            return;
        }
        // A tint scales the colours but not the alpha, which no single operator does: the canvas
        // is first kept by what the sprite leaves of it, then the tinted colours are added.
        pixman_image_composite32(PIXMAN_OP_OUT_REVERSE, source.get(), alpha_mask.get(),
                                 image_.get(), source_x, source_y, 0, 0, area.column_from,
                                 area.row_from, columns, rows);
        const Image tint =
            SolidMask(Product((color >> 16) & 0xFF, alpha), Product((color >> 8) & 0xFF, alpha),
                      Product(color & 0xFF, alpha), alpha);
        pixman_image_set_component_alpha(tint.get(), 1);
        pixman_image_composite32(PIXMAN_OP_ADD, source.get(), tint.get(), image_.get(), source_x,
                                 source_y, 0, 0, area.column_from, area.row_from, columns, rows);
    }

private:
    RgbaImage& canvas_;
    std::unique_ptr<CanvasPainter> portable_;  // for what pixman's fixed point cannot place
    Image image_;
};

}  // namespace

std::unique_ptr<CanvasPainter> MakePixmanPainter(RgbaImage& canvas) {
    return std::make_unique<PixmanPainter>(canvas);
}

}  // namespace apps
