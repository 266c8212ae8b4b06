// The frame reader's per-frame cost: a poll that does not refresh and the fault-safe access it
// makes, beside the cheapest system call as its yardstick; a refresh of a full-HD frame and the
// check after its copy that the header stayed the same, a second of a live full-HD companion
// followed frame by frame, and a warm memcpy of the same pixels as the yardstick for a refresh.
#include <sys/syscall.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_fences.h"
#include "contract/header_grammar.h"
#include "host/api.h"
#include "host/log.h"
#include "host/log_sink.h"
#include "platform/tick_seam.h"
#include "platform/shared_block.h"
#include "reader/shared_tex_capture.h"
#include "writer/frame_writer.h"

namespace {

constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1080;
constexpr std::size_t kPixelBytes = std::size_t{kWidth} * kHeight * 4;  // 8,294,400

// A texture that keeps its own copy of the pixels, as a host's does.
class CopyTexture final : public Texture {
public:
    CopyTexture(unsigned width, unsigned height, const void* pixels)
        : width_(width), height_(height), pixels_(new std::uint8_t[std::size_t{width} * height * 4]) {
        std::memcpy(pixels_.get(), pixels, std::size_t{width} * height * 4);
    }
    unsigned Width() const override { return width_; }
    unsigned Height() const override { return height_; }

private:
    unsigned width_;
    unsigned height_;
    std::unique_ptr<std::uint8_t[]> pixels_;
};

class CopyGraphics final : public GraphicsSystem {
public:
    Shader* CreatePixelShaderFromFile(const wchar_t*) override { return nullptr; }
    Texture* MakeTexture(unsigned width, unsigned height, int, const void* pixels, bool, bool) override {
        return new CopyTexture(width, height, pixels);
    }
    Shader* CurrentPixelShader() override { return nullptr; }
    void BindPixelShader(Shader*) override {}
    void DrawSprite(Texture*, std::uint32_t, float, float, float, float) override {}
};

std::uint32_t g_tick = 100000;

// A reader holding a texture of a full-HD frame written by a writer on its own channel.
struct Setup {
    Setup() {
        GS = &graphics;
        // The reader's line telling the writer's kind, once per setup, is not the bench's output.
        previous_sink = SetLogSink([](LogLevel, const std::wstring&) {});
        platform::SetTickSource([] { return g_tick; });
        const String channel("{bench-frame-reader}");
        std::string error;
        writer.Open(channel.CreateUTF8String(), error);
        std::vector<std::uint8_t> pixels(kPixelBytes, 0x5A);
        writer.WriteFrame(kWidth, kHeight, pixels.data(), error);
        reader.SetChannel(channel);
        reader.Poll(0.0f);
    }
    ~Setup() {
        platform::SetTickSource({});
        GS = nullptr;
        SetLogSink(std::move(previous_sink));
    }
    LogSink previous_sink;
    CopyGraphics graphics;
    writer::FrameWriter writer;
    SharedTexCapture reader;
};

void BM_Poll(benchmark::State& state) {
    Setup setup;
    if (!setup.reader.GetTexture()) state.SkipWithError("no texture");
    for (auto _ : state) setup.reader.Poll(0.016f);
}
BENCHMARK(BM_Poll);

// One fault-safe access of a mapped block with nothing read: the check that the process's bus-error
// handler is still ours (a system call), and the look for a fault afterwards. Every poll makes one.
void BM_BlockAccess(benchmark::State& state) {
    platform::SharedBlock block;
    std::string error;
    const std::string name = contract::SystemBlockName("{bench-block-access}");
    if (platform::SharedBlock::Open(name, kPixelBytes, block, error) != platform::BlockOpen::kOpened ||
        !block.MapView(kPixelBytes, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        block.BeginAccess();
        benchmark::DoNotOptimize(block.EndAccess());
    }
}
BENCHMARK(BM_BlockAccess);

// The cheapest system call there is: the floor under any check made through the kernel, such as
// the access's look at the bus-error handler.
void BM_SystemCall(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(::syscall(SYS_getppid));
}
BENCHMARK(BM_SystemCall);

void BM_Refresh(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        g_tick += 1001;
        setup.reader.Poll(0.016f);
        benchmark::DoNotOptimize(setup.reader.GetTexture());
    }
    if (!setup.reader.GetTexture()) state.SkipWithError("no texture");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixelBytes));
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMicrosecond);

// What a refresh adds to take only whole frames: after the pixels are copied, the header is read
// again and compared with the one read before. Here in an access of its own, with its system call;
// the reader makes it inside the access of the copy, so this is the most it can cost.
void BM_AfterCopyCheck(benchmark::State& state) {
    Setup setup;
    platform::SharedBlock block;
    std::string error;
    const std::uint8_t* view = nullptr;
    if (platform::SharedBlock::Open(contract::SystemBlockName("{bench-frame-reader}"), contract::kBlockSize, block,
                                    error) != platform::BlockOpen::kOpened ||
        !(view = block.MapView(contract::kBlockSize, error))) {
        state.SkipWithError(error.c_str());
        return;
    }
    char before[contract::kHeaderSize];
    char after[contract::kHeaderSize];
    std::memcpy(before, view, contract::kHeaderSize);
    bool same = true;
    for (auto _ : state) {
        block.BeginAccess();
        contract::ReaderFenceBeforeRecheck();
        std::memcpy(after, view, contract::kHeaderSize);
        benchmark::DoNotOptimize(block.EndAccess());
        same = contract::SameHeaderText(before, after) && same;
        benchmark::DoNotOptimize(same);
    }
    if (!same) state.SkipWithError("the header changed");
}
BENCHMARK(BM_AfterCopyCheck);

// One second of a live 1080p companion at 60 frames a second, followed by a source whose
// "refreshInterval" lets it remake the texture for every new frame: 60 polls, each taking a new
// header and copying 8,294,400 bytes of pixels into a texture. The time per iteration is the CPU
// that one second of such frames costs; core_share is that time as a share of one core.
void BM_LiveRefresh1080p60(benchmark::State& state) {
    Setup setup;
    setup.reader.SetRefreshInterval(16);
    std::int32_t sequence = setup.writer.LastSequence();
    std::string error;
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            const std::string header = std::to_string(++sequence) + "|quillet|1920|1080|rgba|frame";
            setup.writer.WriteRawHeader(header, error);
            g_tick += 17;
            setup.reader.Poll(0.016f);
        }
        benchmark::DoNotOptimize(setup.reader.GetTexture());
    }
    if (!setup.reader.GetTexture()) state.SkipWithError("no texture");
    state.counters["core_share"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveRefresh1080p60)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> source(kPixelBytes, 0x5A);
    std::vector<std::uint8_t> destination(kPixelBytes, 0);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), kPixelBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixelBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
