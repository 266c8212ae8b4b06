// The host's canvas drawn through its graphics beside pixman alone doing the same work:
//  - one full-HD sprite onto a full-HD canvas, plain (mirrored, as the plain path draws it) and
//    through the colour key once its keyed picture is made;
//  - a whole canvas frame of 1, 4 and 16 live full-HD sources in a grid of cells: every source's
//    texture made anew from its frame, the canvas cleared and the cells drawn. Its floor is what
//    such a frame cannot do without: a copy of every frame and pixman alone filling and drawing
//    the same cells from those copies.
// Compare the pairs of one run: the ratios matter, not the absolute times.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/host/composited_pictures.h"
#include "apps/host/software_graphics.h"

namespace {

constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1080;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;
constexpr std::uint32_t kBackground = 0xFF20242Cu;
constexpr pixman_format_code_t kRgbaBytes =
    std::endian::native == std::endian::little ? PIXMAN_a8b8g8r8 : PIXMAN_r8g8b8a8;

// Half key colour, half a gradient, opaque; `seed` tells the frames of several sources apart.
std::vector<std::uint8_t> Frame(unsigned seed = 0) {
    std::vector<std::uint8_t> pixels(kPixels * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const bool key = (i / 4) % kWidth < kWidth / 2;
        pixels[i] = key ? 0 : static_cast<std::uint8_t>(i + seed);
        pixels[i + 1] = key ? 255 : static_cast<std::uint8_t>(i >> 8);
        pixels[i + 2] = key ? 0 : 128;
        pixels[i + 3] = 255;
    }
    return pixels;
}

struct ImageRelease {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageRelease>;

Image Wrap(std::uint32_t* words, unsigned width, unsigned height) {
    return Image(pixman_image_create_bits(kRgbaBytes, static_cast<int>(width),
                                          static_cast<int>(height), words,
                                          static_cast<int>(width * 4)));
}

// The cells of an n x n grid over the canvas.
struct Cell {
    int x, y, width, height;
};
std::vector<Cell> Grid(int per_side) {
    std::vector<Cell> cells;
    const int width = static_cast<int>(kWidth) / per_side;
    const int height = static_cast<int>(kHeight) / per_side;
    for (int row = 0; row < per_side; ++row) {
        for (int column = 0; column < per_side; ++column)
            cells.push_back({column * width, row * height, width, height});
    }
    return cells;
}

// A full-HD picture wrapped from its last row up (a negative stride), as both the plain path's
// exchanged corners and the colour key's flipped sampling show it.
Image WrapUpsideDown(std::uint32_t* words) {
    return Image(pixman_image_create_bits(
        kRgbaBytes, static_cast<int>(kWidth), static_cast<int>(kHeight),
        words + std::size_t{kHeight - 1} * kWidth, -static_cast<int>(kWidth * 4)));
}

// pixman alone: a picture wrapped upside down into `cell`, scaled when the cell is smaller,
// nearest texel, under an optional alpha.
void PixmanDraw(pixman_image_t* picture, pixman_image_t* canvas, const Cell& cell,
                std::uint8_t alpha) {
    if (cell.width != static_cast<int>(kWidth) || cell.height != static_cast<int>(kHeight)) {
        pixman_transform_t transform{};
        transform.matrix[0][0] = pixman_int_to_fixed(static_cast<int>(kWidth) / cell.width);
        transform.matrix[1][1] = pixman_int_to_fixed(static_cast<int>(kHeight) / cell.height);
        transform.matrix[2][2] = pixman_fixed_1;
        pixman_image_set_transform(picture, &transform);
        pixman_image_set_filter(picture, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    pixman_image_set_repeat(picture, PIXMAN_REPEAT_PAD);
    Image mask;
    if (alpha != 0xFF) {
        const pixman_color_t color{0, 0, 0, static_cast<std::uint16_t>(alpha * 257)};
        mask.reset(pixman_image_create_solid_fill(&color));
    }
    pixman_image_composite32(PIXMAN_OP_OVER, picture, mask.get(), canvas, 0, 0, 0, 0, cell.x,
                             cell.y, cell.width, cell.height);
}

apps::ColorKeyShader& Key() {
    static apps::ColorKeyShader shader = [] {
        apps::ColorKeyShader made;
        made.SetColor(made.ParameterByIndex(2), 0xFF00FF00u);
        made.SetFloatParameter(made.ParameterByIndex(3), 0.1f);
        made.SetFloatParameter(made.ParameterByIndex(4), 0.05f);
        made.SetFlipsVertically(true);
        return made;
    }();
    return shader;
}

void BM_SpriteThroughHostGraphics(benchmark::State& state) {
    const bool keyed = state.range(0) != 0;
    apps::SoftwareGraphics graphics(
        kWidth, kHeight, kBackground,
        state.range(1) != 0 ? apps::SpriteDrawing::kPixman : apps::SpriteDrawing::kPortable);
    const std::vector<std::uint8_t> pixels = Frame();
    const std::unique_ptr<Texture> texture(
        graphics.MakeTexture(kWidth, kHeight, kColorFormatRGBA, pixels.data(), false, false));
    if (keyed) graphics.BindPixelShader(&Key());
    const auto width = static_cast<float>(kWidth);
    const auto height = static_cast<float>(kHeight);
    // The keyed picture is made at the first draw, outside the measured loop.
    if (keyed) graphics.DrawSprite(texture.get(), 0xCCFFFFFFu, 0, 0, width, height);
    for (auto _ : state) {
        // As the plug-in draws: the plain path exchanges the vertical corners, the key's path
        // samples flipped at an opacity of 80.
        if (keyed) {
            graphics.DrawSprite(texture.get(), 0xCCFFFFFFu, 0, 0, width, height);
        } else {
            graphics.DrawSprite(texture.get(), 0xFFFFFFFFu, 0, height, width, 0);
        }
        benchmark::DoNotOptimize(graphics.Canvas().pixels.data());
    }
    graphics.BindPixelShader(nullptr);
}

void BM_SpritePixmanAlone(benchmark::State& state) {
    const bool keyed = state.range(0) != 0;
    std::vector<std::uint32_t> canvas_words(kPixels, 0xFF2C2420u);
    const std::vector<std::uint8_t> pixels = Frame();
    std::vector<std::uint32_t> picture_words(kPixels);
    if (keyed) {
        apps::MakeKeyedPicture(pixels.data(), kPixels, Key().KeyRamp(), picture_words.data());
    } else {
        std::memcpy(picture_words.data(), pixels.data(), pixels.size());
    }
    const Image canvas = Wrap(canvas_words.data(), kWidth, kHeight);
    const Image picture = WrapUpsideDown(picture_words.data());
    const Cell whole{0, 0, static_cast<int>(kWidth), static_cast<int>(kHeight)};
    for (auto _ : state) {
        PixmanDraw(picture.get(), canvas.get(), whole, keyed ? 0xCC : 0xFF);
        benchmark::DoNotOptimize(canvas_words.data());
    }
}

// One canvas frame of n x n live sources: every frame a new texture per source (the old one
// destroyed after, as the plug-in's reader does), the canvas cleared, every cell drawn.
void BM_CanvasFrame(benchmark::State& state) {
    const std::vector<Cell> cells = Grid(static_cast<int>(state.range(0)));
    apps::SoftwareGraphics graphics(kWidth, kHeight, kBackground);
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < cells.size(); ++i)
        frames.push_back(Frame(static_cast<unsigned>(i)));
    std::vector<std::unique_ptr<Texture>> textures(cells.size());
    const auto frame = [&] {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::unique_ptr<Texture> made(graphics.MakeTexture(kWidth, kHeight, kColorFormatRGBA,
                                                               frames[i].data(), false, false));
            textures[i] = std::move(made);
        }
        graphics.Clear();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& cell = cells[i];
            graphics.DrawSprite(textures[i].get(), 0xFFFFFFFFu, static_cast<float>(cell.x),
                                static_cast<float>(cell.y + cell.height),
                                static_cast<float>(cell.x + cell.width),
                                static_cast<float>(cell.y));
        }
    };
    // A running host: its textures made once already, their memory kept from then on.
    frame();
    frame();
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(graphics.Canvas().pixels.data());
    }
}

// The floor under BM_CanvasFrame: each frame copied once into memory kept from frame to frame,
// then pixman alone filling the canvas and drawing the same cells from the copies.
void BM_CanvasFrameFloor(benchmark::State& state) {
    const std::vector<Cell> cells = Grid(static_cast<int>(state.range(0)));
    std::vector<std::uint32_t> canvas_words(kPixels);
    const Image canvas = Wrap(canvas_words.data(), kWidth, kHeight);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::vector<std::uint32_t>> copies;
    std::vector<Image> pictures;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        frames.push_back(Frame(static_cast<unsigned>(i)));
        copies.emplace_back(kPixels);
        pictures.push_back(WrapUpsideDown(copies.back().data()));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < cells.size(); ++i)
            std::memcpy(copies[i].data(), frames[i].data(), kPixels * 4);
        pixman_fill(canvas_words.data(), static_cast<int>(kWidth), 32, 0, 0,
                    static_cast<int>(kWidth), static_cast<int>(kHeight), 0xFF2C2420u);
        for (std::size_t i = 0; i < cells.size(); ++i)
            PixmanDraw(pictures[i].get(), canvas.get(), cells[i], 0xFF);
        benchmark::DoNotOptimize(canvas_words.data());
    }
}

// What a keyed source pays once per new texture (and per change of the key): the keyed picture.
void BM_MakeKeyedPicture(benchmark::State& state) {
    const std::vector<std::uint8_t> pixels = Frame();
    std::vector<std::uint32_t> picture(kPixels);
    const apps::ColorKeyShader::Ramp ramp = Key().KeyRamp();
    for (auto _ : state) {
        apps::MakeKeyedPicture(pixels.data(), kPixels, ramp, picture.data());
        benchmark::DoNotOptimize(picture.data());
    }
}

BENCHMARK(BM_MakeKeyedPicture)->Unit(benchmark::kMillisecond);
// pixman:0 is the portable painter of builds without pixman, for comparison.
BENCHMARK(BM_SpriteThroughHostGraphics)
    ->ArgNames({"keyed", "pixman"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritePixmanAlone)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasFrame)
    ->ArgName("per_side")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasFrameFloor)
    ->ArgName("per_side")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
