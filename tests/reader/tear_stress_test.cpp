// A writer thread writing full-size frames of alternating solid colours as fast as it can, and a
// reader polling in a loop with a refresh interval of 1 ms, for 2,000 copies of the pixels. The
// tick moves only between polls that leave no retry pending, so the never-freeze rule never fires
// here. Against a writer that never pauses nearly every copy would be thrown away, so the writer
// waits, after every 50th frame, until the reader has kept a copy since that frame began (on an
// atomic, not a sleep): each such pause gives the reader one whole frame. The work is bounded by
// counts; what the scheduler makes of the two threads changes the figures, not the assertions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/tick_seam.h"
#include "reader/shared_tex_capture.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/case_label.h"
#include "tests/support/pinned/todays_writer.h"
#include "writer/frame_writer.h"

namespace {

using testing_support::FakeTexture;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kCopies = 2000;
constexpr int kFramesBetweenPauses = 50;
constexpr std::uint8_t kRed[4] = {255, 0, 0, 255};
constexpr std::uint8_t kBlue[4] = {0, 0, 255, 255};

std::vector<std::uint8_t> Solid(const std::uint8_t (&rgba)[4]) {
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], rgba, 4);
    return pixels;
}

// The first, middle and last pixel of every row all of one colour, red or blue.
bool OneColour(const FakeTexture& texture) {
    const std::uint8_t* first = texture.Pixels().data();
    if (std::memcmp(first, kRed, 4) != 0 && std::memcmp(first, kBlue, 4) != 0) return false;
    for (std::size_t y = 0; y < kHeight; ++y) {
        for (const std::size_t x : {std::size_t{0}, std::size_t{kWidth / 2}, std::size_t{kWidth - 1}}) {
            if (std::memcmp(first + (y * kWidth + x) * 4, first, 4) != 0) return false;
        }
    }
    return true;
}

// A tick both threads may read: the writer's name checks read it too.
class SharedTick {
public:
    SharedTick() {
        previous_ = platform::SetTickSource([this] { return now_.load(); });
    }
    ~SharedTick() { platform::SetTickSource(std::move(previous_)); }
    SharedTick(const SharedTick&) = delete;
    SharedTick& operator=(const SharedTick&) = delete;
    void Advance(std::uint32_t milliseconds) { now_ += milliseconds; }

private:
    std::atomic<std::uint32_t> now_{5000};
    platform::TickSource previous_;
};

struct StressCase : testing_support::LabelledCase {
    bool marking;  // writer::FrameWriter; else the pinned writer of today
};

class TearStressTest : public ::testing::TestWithParam<StressCase> {
protected:
    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    SharedTick tick;
    const String channel = testing_support::UniqueChannel();
};

TEST_P(TearStressTest, KeptCopiesAreWholeAndEveryCopyIsAccountedFor) {
    writer::FrameWriter marking;
    pinned::TodaysWriter todays;
    std::string error;
    ASSERT_TRUE(GetParam().marking ? marking.Open(channel.CreateUTF8String(), error)
                                   : todays.Open(channel.CreateUTF8String(), error))
        << error;
    SharedTexCapture reader;
    reader.SetChannel(channel);
    reader.SetRefreshInterval(1);

    std::atomic<int> copies{0};
    host.graphics.making_texture = [&] { ++copies; };
    std::atomic<int> kept{0};
    std::atomic<bool> stop{false};
    // Changed with every kept copy and at the end: a wait on a value that nothing changes never ends.
    std::atomic<int> wakes{0};
    int frames = 0;
    int pauses = 0;
    std::atomic<bool> write_failed{false};
    std::string write_error;
    std::thread writing([&] {
        const std::vector<std::uint8_t> red = Solid(kRed);
        const std::vector<std::uint8_t> blue = Solid(kBlue);
        while (!stop.load()) {
            const bool pause = (frames + 1) % kFramesBetweenPauses == 0;
            const int kept_before = kept.load();
            const std::uint8_t* pixels = (frames % 2 == 0 ? red : blue).data();
            if (!(GetParam().marking ? marking.WriteFrame(kWidth, kHeight, pixels, write_error)
                                     : todays.Write(kWidth, kHeight, pixels, write_error))) {
                write_failed = true;
                return;
            }
            ++frames;
            if (!pause) continue;
            // Until the reader has kept a copy since this frame began: it may be this frame, or
            // the one before if that copy ended after this frame began.
            for (;;) {
                const int woken = wakes.load();
                if (kept.load() != kept_before || stop.load()) break;
                wakes.wait(woken);
            }
            // A pause cut short by the end of the test gave the reader nothing.
            if (kept.load() != kept_before) ++pauses;
        }
    });

    int torn_kept = 0;
    int last_id = 0;
    while (copies.load() < kCopies && !write_failed) {
        const auto before = reader.Counters();
        reader.Poll(0.0f);
        const auto* texture = static_cast<const FakeTexture*>(reader.GetTexture());
        if (texture && texture->Id() != last_id) {
            last_id = texture->Id();
            torn_kept += !OneColour(*texture);
            ++kept;
            ++wakes;
            wakes.notify_all();
        }
        // A poll that put off or threw away leaves a retry pending: the tick stands still.
        const auto after = reader.Counters();
        if (after.put_off == before.put_off && after.thrown_away == before.thrown_away) {
            tick.Advance(2);
        }
    }
    stop = true;
    ++wakes;
    wakes.notify_all();
    writing.join();
    ASSERT_FALSE(write_failed.load()) << write_error;

    const auto counts = reader.Counters();
    RecordProperty("frames", frames);
    RecordProperty("kept", kept.load());
    RecordProperty("thrown_away", static_cast<int>(counts.thrown_away));
    RecordProperty("put_off", static_cast<int>(counts.put_off));
    RecordProperty("torn_kept", torn_kept);
    std::printf("%s writer: %d frames, %d copies, %d kept (%d torn), %u thrown away, %u put off, %d pauses\n",
                GetParam().marking ? "marking" : "today's", frames, copies.load(), kept.load(), torn_kept,
                counts.thrown_away, counts.put_off, pauses);
    EXPECT_EQ(copies.load(), kCopies);
    EXPECT_EQ(static_cast<std::uint32_t>(kept.load()) + counts.thrown_away, static_cast<std::uint32_t>(copies.load()))
        << "a copy is either kept or thrown away";
    EXPECT_EQ(counts.shown_as_they_were, 0u) << "the tick stood still while refreshes waited";
    EXPECT_GE(kept.load(), pauses) << "each pause of the writer gives the reader a whole frame";
    EXPECT_GT(kept.load(), 0);
    if (GetParam().marking) {
        EXPECT_EQ(torn_kept, 0) << "a marking writer's kept copies are whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, TearStressTest,
                         ::testing::Values(StressCase{"Marking", true}, StressCase{"Todays", false}),
                         testing_support::CaseLabel());

}  // namespace
