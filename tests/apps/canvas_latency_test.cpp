// Writer to canvas through the real pieces: a frame writer, the plug-in's reader making textures
// in the host's software graphics, the host's frame watch reading the header while the texture is
// made, and the stamp clock held by the test, so the time to canvas is known exactly.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/frame_watch.h"
#include "apps/host/host_globals.h"
#include "apps/host/software_graphics.h"
#include "apps/host/texture_latency.h"
#include "contract/block_name.h"
#include "platform/shared_objects.h"
#include "platform/stamp_clock.h"
#include "reader/shared_tex_capture.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_stamp_clock.h"
#include "writer/frame_writer.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;

class CanvasLatencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(writer_.Open(channel_, error)) << error;
        graphics_.Watch(&latency_);
    }

    // A frame of one colour, and then its header as a writer that stamps writes it.
    void Write(std::int32_t sequence, std::uint8_t red, const std::string& stamps) {
        std::string error;
        const std::vector<std::uint8_t> pixels{red, 0, 0, 255, red, 0, 0, 255};
        ASSERT_TRUE(writer_.WriteFrame(2, 1, pixels.data(), error)) << error;
        ASSERT_TRUE(writer_.WriteRawHeader(std::to_string(sequence) + "|quillet|2|1|rgba|frame" + stamps, error))
            << error;
    }

    // One host frame: the source advances (its reader polls, due each time), then draws; the frame
    // ends `drawing_ms` after the stamp clock's reading at its start.
    void HostFrame(std::int64_t drawing_ms) {
        tick_.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
        latency_.Advancing(0);
        reader_.Poll(0.0f);
        latency_.AdvanceDone();
        if (reader_.GetTexture()) graphics_.DrawSprite(reader_.GetTexture(), 0xFFFFFFFFu, 0, 0, 8, 8);
        stamps_.Advance(drawing_ms * kMs);
        latency_.FrameEnded(platform::StampClockNow());
    }

    testing_support::CapturingLog log_;
    testing_support::FakeClock tick_;
    testing_support::FakeStampClock stamps_{5'000 * kMs};
    const std::string channel_ = "{canvas-latency-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "}";
    writer::FrameWriter writer_;
    apps::FrameWatch watch_{"camera", channel_, apps::FrameWatch::Clock::now()};
    apps::TextureLatency latency_{{"camera"}, [this](std::size_t) -> std::optional<apps::FrameStampsRead> {
                                      const std::optional<apps::FrameWatch::HeaderNow> now = watch_.ReadHeaderNow();
                                      if (!now) return std::nullopt;
                                      return apps::FrameStampsRead{now->mark.written_ns, now->mark.captured_ns,
                                                                   now->sequence};
                                  }};
    apps::SoftwareGraphics graphics_{8, 8, 0xFF000000u};
    apps::HostGlobals globals_{nullptr, &graphics_, MainAllocator};
    SharedTexCapture reader_;
};

TEST_F(CanvasLatencyTest, EachFrameIsTimedFromItsStampsToTheEndOfTheHostFrameThatFirstDrewIt) {
    reader_.SetChannel(String(channel_.c_str()));
    Write(1, 0x10, "|writing=0|written=4990000000|captured=4980000000");
    EXPECT_FALSE(watch_.ReadHeaderNow()) << "no block is open before the watch's first check";
    watch_.Check(apps::FrameWatch::Clock::now());
    ASSERT_TRUE(watch_.ReadHeaderNow());
    HostFrame(6);  // drawn in the frame ending at 5006 ms: 16 ms after writing, 26 after capture
    Write(2, 0x20, "|writing=0|written=5010000000");
    stamps_.Set(5'014 * kMs);
    HostFrame(6);  // 10 ms
    HostFrame(16);  // the same frame drawn again: no sample
    const apps::FrameLatency& camera = latency_.Source(0);
    EXPECT_EQ(camera.FramesDrawn(), 2u);
    EXPECT_EQ(camera.ProgressPart(), ", 10.0 ms to canvas (p99 16.0)");
    EXPECT_EQ(camera.EndOfRun({16'700'000, 6 * kMs}),
              "source \"camera\": 2 textures made; writer to canvas 10.0 ms median, 16.0 ms 99th percentile; capture to "
              "canvas 26.0 ms median, 26.0 ms 99th percentile; host frame interval 16.7 ms, drawing 6.0 ms median; 0 "
              "torn copies thrown away");
}

TEST_F(CanvasLatencyTest, AWriterThatDoesNotStampIsToldApartAndAForeignClockIsUnusable) {
    reader_.SetChannel(String(channel_.c_str()));
    Write(1, 0x10, "");
    watch_.Check(apps::FrameWatch::Clock::now());
    HostFrame(5);
    EXPECT_EQ(latency_.Source(0).ProgressPart(), ", unstamped");
    // Stamps of a clock with another origin: far ahead of the host's reading.
    Write(2, 0x20, "|writing=0|written=9000000000000|captured=8999990000000");
    HostFrame(5);
    Write(3, 0x30, "|writing=0|written=5005000000");
    stamps_.Set(5'008 * kMs);
    HostFrame(2);
    EXPECT_EQ(latency_.Source(0).EndOfRun({}),
              "source \"camera\": 3 textures made; writer to canvas 5.0 ms median, 5.0 ms 99th percentile; 2 stamps "
              "unusable (ahead of the host's clock or more than 10 s old); 0 torn copies thrown away");
}

}  // namespace
