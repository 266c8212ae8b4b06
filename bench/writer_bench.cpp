// The writers' cost per full-HD frame: libquillet-writer from a top-row-first picture (rows turned
// over on the way) and from a bottom-row-first one, beside BM_Memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "quillet/writer.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

template <int (*Write)(quillet_writer*, std::uint32_t, std::uint32_t, const void*, std::size_t)>
void WriteFullHd(benchmark::State& state) {
    const std::string channel = "{bench-writer-" + std::to_string(::getpid()) + "}";
    int error = 0;
    quillet_writer* writer = quillet_writer_open(channel.c_str(), &error);
    if (!writer) {
        state.SkipWithError(quillet_last_error_message());
        return;
    }
    const std::vector<std::uint8_t> picture(std::size_t{kWidth} * kHeight * 4, 0x5A);
    for (auto _ : state) {
        if (Write(writer, kWidth, kHeight, picture.data(), 0) != QUILLET_OK) {
            state.SkipWithError(quillet_last_error_message());
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());  // frames: items_per_second is frames a second
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.size()));
    quillet_writer_close(writer);
}

void BM_WriteRgba(benchmark::State& state) { WriteFullHd<quillet_writer_write_rgba>(state); }
void BM_WriteRgbaBottomUp(benchmark::State& state) { WriteFullHd<quillet_writer_write_rgba_bottom_up>(state); }

BENCHMARK(BM_WriteRgba)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteRgbaBottomUp)->Unit(benchmark::kMicrosecond);

}  // namespace
