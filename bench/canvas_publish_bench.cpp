// What publishing the canvas adds to a host frame: the canvas cleared and a source as large as
// the canvas drawn over it (the plain path), then, with publishing, the canvas written into a
// channel's block, at 1280 x 720 and 1920 x 1080. Compare the two of each size in one run.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "apps/host/canvas_publisher.h"
#include "apps/host/software_graphics.h"

namespace {

void BM_HostFrame(benchmark::State& state) {
    const auto width = static_cast<unsigned>(state.range(0));
    const auto height = static_cast<unsigned>(state.range(1));
    apps::SoftwareGraphics graphics(width, height, 0xFF20242Cu);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i);
    const std::unique_ptr<Texture> texture(
        graphics.MakeTexture(width, height, kColorFormatRGBA, pixels.data(), false, false));
    std::string problem;
    const auto tell = [&problem](const std::string& line) { problem = line; };
    std::unique_ptr<apps::CanvasPublisher> publisher;
    if (state.range(2) != 0) {
        publisher = std::make_unique<apps::CanvasPublisher>(
            "{bench-publish-" + std::to_string(::getpid()) + "}", tell, [](const std::string&) {},
            apps::CanvasPublisher::Clock::now());
    }
    for (auto _ : state) {
        graphics.Clear();
        graphics.DrawSprite(texture.get(), 0xFFFFFFFFu, 0, static_cast<float>(height), static_cast<float>(width), 0);
        if (publisher) publisher->Publish(graphics.Canvas(), apps::CanvasPublisher::Clock::now());
        benchmark::DoNotOptimize(graphics.Canvas().pixels.data());
    }
    if (!problem.empty()) state.SkipWithError(problem.c_str());
}

BENCHMARK(BM_HostFrame)
    ->ArgNames({"width", "height", "publish"})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
