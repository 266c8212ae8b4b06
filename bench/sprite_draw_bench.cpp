// The host application's software drawing: a 1920 x 1080 frame onto a 1920 x 1080 canvas,
// plain and through the colour key, the two paths a source draws every frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "apps/host/software_graphics.h"

namespace {

constexpr unsigned kSize[2] = {1920, 1080};

// Half key colour, half a gradient, so the key keeps some pixels and removes others.
std::vector<std::uint8_t> Frame() {
    std::vector<std::uint8_t> pixels(std::size_t{kSize[0]} * kSize[1] * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const bool key = (i / 4) % kSize[0] < kSize[0] / 2;
        pixels[i] = key ? 0 : static_cast<std::uint8_t>(i);
        pixels[i + 1] = key ? 255 : static_cast<std::uint8_t>(i >> 8);
        pixels[i + 2] = key ? 0 : 128;
        pixels[i + 3] = 255;
    }
    return pixels;
}

void DrawFullHd(benchmark::State& state, bool color_key) {
    apps::SoftwareGraphics graphics(kSize[0], kSize[1], 0xFF20242Cu);
    const std::vector<std::uint8_t> pixels = Frame();
    const std::unique_ptr<Texture> texture(
        graphics.MakeTexture(kSize[0], kSize[1], kColorFormatRGBA, pixels.data(), false, false));
    apps::ColorKeyShader shader;
    shader.SetColor(shader.ParameterByIndex(2), 0xFF00FF00u);
    shader.SetFloatParameter(shader.ParameterByIndex(3), 0.1f);
    shader.SetFloatParameter(shader.ParameterByIndex(4), 0.05f);
    if (color_key) graphics.BindPixelShader(&shader);
    const auto width = static_cast<float>(kSize[0]);
    const auto height = static_cast<float>(kSize[1]);
    for (auto _ : state) {
        if (color_key) {
            graphics.DrawSprite(texture.get(), 0xCCFFFFFFu, 0, 0, width, height);
        } else {
            graphics.DrawSprite(texture.get(), 0xFFFFFFFFu, 0, height, width, 0);
        }
        benchmark::DoNotOptimize(graphics.Canvas().pixels.data());
    }
    graphics.BindPixelShader(nullptr);
}

void BM_DrawSpritePlain(benchmark::State& state) { DrawFullHd(state, false); }
void BM_DrawSpriteColorKey(benchmark::State& state) { DrawFullHd(state, true); }
BENCHMARK(BM_DrawSpritePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawSpriteColorKey)->Unit(benchmark::kMillisecond);

}  // namespace
