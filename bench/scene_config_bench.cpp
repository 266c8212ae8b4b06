// The host's scene configuration: loading and saving one element with many keys, and a deep
// tree, which must stay linear in the size of the text.
#include <benchmark/benchmark.h>

#include <string>

#include "apps/host/scene_document.h"

namespace {

std::string ManyKeys(std::int64_t count) {
    std::string text = "{\"scenes\": {\"Scene 1\": {\"Quillet\": {";
    for (std::int64_t i = 0; i < count; ++i) {
        text += (i ? ", \"key" : "\"key") + std::to_string(i) + "\": " + (i % 2 ? "1.25" : "4278255360");
    }
    return text + "}}}}";
}

void BM_LoadSceneConfiguration(benchmark::State& state) {
    const std::string text = ManyKeys(state.range(0));
    for (auto _ : state) {
        std::string error;
        auto document = apps::ParseSceneConfiguration(text, error);
        benchmark::DoNotOptimize(document);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadSceneConfiguration)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_SaveSceneConfiguration(benchmark::State& state) {
    std::string error;
    const auto document = apps::ParseSceneConfiguration(ManyKeys(state.range(0)), error);
    for (auto _ : state) benchmark::DoNotOptimize(apps::SerializeSceneConfiguration(*document));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SaveSceneConfiguration)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
