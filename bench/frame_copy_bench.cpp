// quilletsrc's one copy of a frame: a whole new full-HD frame taken out of a block, rows turned
// over, with the header read before and after, beside its floor, the same rows turned over by
// memcpy between two buffers of this process. Frames a second = 1 / time per iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "platform/process_id.h"
#include "reader/frame_copy.h"
#include "writer/frame_writer.h"

namespace {

constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1080;
constexpr std::size_t kRow = std::size_t{kWidth} * 4;
constexpr std::size_t kPixelBytes = kRow * kHeight;

void BM_FrameCopyFullHd(benchmark::State& state) {
    const std::string channel = "{bench-copy-" + std::to_string(platform::CurrentProcessId()) + "-" +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "}";
    writer::FrameWriter writer;
    std::string error;
    if (!writer.Open(channel, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<std::uint8_t> pixels(kPixelBytes, 0x5a);
    writer.WriteFrame(kWidth, kHeight, pixels.data(), error);
    reader::BlockFrameReader reader(channel);
    std::vector<std::uint8_t> buffer(kPixelBytes);
    reader::CopiedFrame frame;
    std::string detail;
    int sequence = 1;
    for (auto _ : state) {
        // A new sequence over the same pixels, so every copy is of a new frame (1 KiB written).
        state.PauseTiming();
        writer.WriteRawHeader(std::to_string(++sequence) + "|quillet|1920|1080|rgba|frame", error);
        state.ResumeTiming();
        if (reader.CopyNewFrame(buffer.data(), buffer.size(), frame, detail) != reader::CopyOutcome::kCopied) {
            state.SkipWithError("no whole new frame");
            return;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPixelBytes));
}
BENCHMARK(BM_FrameCopyFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlippedMemcpyFullHdFloor(benchmark::State& state) {
    const std::vector<std::uint8_t> source(kPixelBytes, 0x5a);
    std::vector<std::uint8_t> target(kPixelBytes);
    for (auto _ : state) {
        for (unsigned y = 0; y < kHeight; ++y) {
            std::memcpy(target.data() + y * kRow, source.data() + (kHeight - 1 - y) * kRow, kRow);
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPixelBytes));
}
BENCHMARK(BM_FlippedMemcpyFullHdFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
