// The four pairings of writer and reader, old and new, at chosen points of a frame's write: a
// reader polled while the writer stands at one of its steps, or a writer that acts in the middle of
// the reader's copy (the recording host's MakeTexture hook). The writer runs on a thread of its
// own that stops at the chosen step until the test lets it go on, so every interleaving is exact.
// The readers and writers of today are the pinned copies (tests/support/pinned).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/reader/reader_fixture.h"
#include "tests/support/case_label.h"
#include "tests/support/pinned/todays_reader.h"
#include "tests/support/pinned/todays_writer.h"
#include "writer/write_steps.h"

namespace {

using testing_support::FakeTexture;
using writer::WriteStep;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;

enum class Colour { kRed, kBlue };

std::vector<std::uint8_t> Solid(Colour colour) {
    const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(colour == Colour::kRed ? 255 : 0), 0,
                                  static_cast<std::uint8_t>(colour == Colour::kBlue ? 255 : 0), 255};
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) pixels.insert(pixels.end(), rgba, rgba + 4);
    return pixels;
}

// What a texture shows: one of the two frames, rows of both (torn), or neither.
enum class Picture { kNone, kRed, kBlue, kTorn, kOther };

const char* Describe(Picture picture) {
    switch (picture) {
        case Picture::kNone: return "no texture";
        case Picture::kRed: return "red";
        case Picture::kBlue: return "blue";
        case Picture::kTorn: return "torn";
        case Picture::kOther: return "neither frame";
    }
    return "?";
}

Picture Judge(const Texture* texture) {
    const auto* fake = static_cast<const FakeTexture*>(texture);
    if (!fake) return Picture::kNone;
    if (fake->Pixels() == Solid(Colour::kRed)) return Picture::kRed;
    if (fake->Pixels() == Solid(Colour::kBlue)) return Picture::kBlue;
    const std::vector<std::uint8_t> red = Solid(Colour::kRed);
    const std::vector<std::uint8_t> blue = Solid(Colour::kBlue);
    const std::size_t row = std::size_t{kWidth} * 4;
    bool any_red = false, any_blue = false;
    for (std::size_t y = 0; y < kHeight; ++y) {
        const auto begin = fake->Pixels().begin() + static_cast<std::ptrdiff_t>(y * row);
        if (std::equal(begin, begin + static_cast<std::ptrdiff_t>(row), red.begin())) {
            any_red = true;
        } else if (std::equal(begin, begin + static_cast<std::ptrdiff_t>(row), blue.begin())) {
            any_blue = true;
        } else {
            return Picture::kOther;
        }
    }
    return any_red && any_blue ? Picture::kTorn : Picture::kOther;
}

// A frame's write on a thread of its own, stopped at one step until Release.
class HeldWrite {
public:
    ~HeldWrite() { Release(); }

    void Start(WriteStep hold_at, std::function<void()> write) {
        hold_at_ = hold_at;
        thread_ = std::thread([this, write = std::move(write)] {
            write();
            Reached(WriteStep::kHeader);  // a writer whose last step nobody is told of stops after it
        });
    }
    // Called on the writing thread after each step of the write.
    void Reached(WriteStep step) {
        if (step != hold_at_) return;
        std::unique_lock lock(mutex_);
        if (held_ || released_) return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    // Lets the write finish and waits for it.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    static void Observe(WriteStep step, void* context) { static_cast<HeldWrite*>(context)->Reached(step); }

private:
    WriteStep hold_at_ = WriteStep::kHeader;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread thread_;
};

enum class WriterSide { kMarking, kToday };
enum class ReaderSide { kNew, kToday };
// Where the writer acts: while it stands at its step the reader polls with a refresh due, or it
// writes up to its step inside the reader's copy.
enum class Act { kPollWhileHeld, kWriteDuringCopy };

struct PairingCase : testing_support::LabelledCase {
    WriterSide writer;
    ReaderSide reader;
    Act act;
    WriteStep step;
    Picture after_act;        // what the reader shows after the poll the writer acted in
    Picture after_next_poll;  // after one more poll 1 ms later, the write finished
    std::uint32_t put_off;    // the new reader's counts after both polls
    std::uint32_t thrown_away;
};

class TearFreePairingTest : public testing_support::ReaderFixture, public ::testing::WithParamInterface<PairingCase> {
protected:
    void SetUp() override {
        ReaderFixture::SetUp();
        std::string error;
        if (GetParam().writer == WriterSide::kToday) {
            ASSERT_TRUE(todays_writer_.Open(channel.CreateUTF8String(), error)) << error;
        }
        todays_reader_.SetChannel(channel);
    }

    bool WriteWhole(Colour colour) {
        std::string error;
        const std::vector<std::uint8_t> pixels = Solid(colour);
        const bool written = GetParam().writer == WriterSide::kMarking
                                 ? writer.WriteFrame(kWidth, kHeight, pixels.data(), error)
                                 : todays_writer_.Write(kWidth, kHeight, pixels.data(), error);
        EXPECT_TRUE(written) << error;
        return written;
    }
    // Starts writing a blue frame that stops at the case's step.
    void StartHeldWrite() {
        if (GetParam().writer == WriterSide::kMarking) {
            writer.ObserveSteps(&HeldWrite::Observe, &held_);
        } else {
            todays_writer_.Observe([this](pinned::TodaysWriter::Step step) {
                held_.Reached(step == pinned::TodaysWriter::Step::kHalfPixels ? WriteStep::kHalfPixels : WriteStep::kPixels);
            });
        }
        held_.Start(GetParam().step, [this] { WriteWhole(Colour::kBlue); });
        held_.WaitUntilHeld();
    }
    void Poll(std::uint32_t advance) {
        clock.Advance(advance);
        if (GetParam().reader == ReaderSide::kNew) {
            reader.Poll(0.016f);
        } else {
            todays_reader_.Poll(0.016f);
        }
    }
    const ::Texture* Shown() const {
        return GetParam().reader == ReaderSide::kNew ? reader.GetTexture() : todays_reader_.GetTexture();
    }

    pinned::TodaysWriter todays_writer_;
    pinned::TodaysTexCapture todays_reader_;
    HeldWrite held_;
};

TEST_P(TearFreePairingTest, ReaderShowsWhatItsPairingAllows) {
    ASSERT_TRUE(WriteWhole(Colour::kRed));
    Poll(SharedTexCapture::kRefreshIntervalMs + 1);
    ASSERT_EQ(Judge(Shown()), Picture::kRed);
    const ::Texture* red = Shown();

    bool in_copy = false;
    if (GetParam().act == Act::kPollWhileHeld) {
        StartHeldWrite();
    } else {
        host.graphics.making_texture = [&] {
            if (in_copy) return;
            in_copy = true;
            StartHeldWrite();
        };
    }
    Poll(SharedTexCapture::kRefreshIntervalMs + 1);
    EXPECT_EQ(Judge(Shown()), GetParam().after_act) << Describe(Judge(Shown()));
    if (GetParam().after_act == Picture::kRed) {
        EXPECT_EQ(Shown(), red) << "the last whole picture stays as it was";
    }
    EXPECT_EQ(in_copy, GetParam().act == Act::kWriteDuringCopy);
    held_.Release();

    Poll(1);
    EXPECT_EQ(Judge(Shown()), GetParam().after_next_poll) << Describe(Judge(Shown()));
    if (GetParam().reader == ReaderSide::kNew) {
        EXPECT_EQ(reader.Counters().put_off, GetParam().put_off);
        EXPECT_EQ(reader.Counters().thrown_away, GetParam().thrown_away);
        EXPECT_EQ(reader.Counters().shown_as_they_were, 0u);
    }
}

constexpr auto kMarking = WriterSide::kMarking;
constexpr auto kTodaysWriter = WriterSide::kToday;
constexpr auto kNew = ReaderSide::kNew;
constexpr auto kTodaysReader = ReaderSide::kToday;
constexpr auto kPollWhileHeld = Act::kPollWhileHeld;
constexpr auto kDuringCopy = Act::kWriteDuringCopy;

INSTANTIATE_TEST_SUITE_P(
    Pairings, TearFreePairingTest,
    ::testing::Values(
        // A marking writer and the new reader: only whole frames, a retry at the next poll.
        PairingCase{"MarkingNew_PollAtTheMark", kMarking, kNew, kPollWhileHeld, WriteStep::kMarked, Picture::kRed,
                    Picture::kBlue, 1, 0},
        PairingCase{"MarkingNew_PollWhileMarked", kMarking, kNew, kPollWhileHeld, WriteStep::kHalfPixels,
                    Picture::kRed, Picture::kBlue, 1, 0},
        PairingCase{"MarkingNew_PollBeforeTheHeader", kMarking, kNew, kPollWhileHeld, WriteStep::kPixels,
                    Picture::kRed, Picture::kBlue, 1, 0},
        PairingCase{"MarkingNew_WholeFrameDuringCopy", kMarking, kNew, kDuringCopy, WriteStep::kHeader, Picture::kRed,
                    Picture::kBlue, 0, 1},
        PairingCase{"MarkingNew_MarkAndHalfPixelsDuringCopy", kMarking, kNew, kDuringCopy, WriteStep::kHalfPixels,
                    Picture::kRed, Picture::kBlue, 0, 1},
        PairingCase{"MarkingNew_MarkDuringCopy", kMarking, kNew, kDuringCopy, WriteStep::kMarked, Picture::kRed,
                    Picture::kBlue, 0, 1},
        // A writer of today and the new reader: a header that changed during the copy is caught...
        PairingCase{"TodaysNew_HeaderDuringCopy", kTodaysWriter, kNew, kDuringCopy, WriteStep::kHeader, Picture::kRed,
                    Picture::kBlue, 0, 1},
        // ... pixels rewritten under a header not yet changed are not: the limit of such a writer.
        // The new header, read at the next poll, waits for the next refresh.
        PairingCase{"TodaysNew_HalfPixelsDuringCopy", kTodaysWriter, kNew, kDuringCopy, WriteStep::kHalfPixels,
                    Picture::kTorn, Picture::kTorn, 0, 0},
        PairingCase{"TodaysNew_PollWhileHalfWritten", kTodaysWriter, kNew, kPollWhileHeld, WriteStep::kHalfPixels,
                    Picture::kTorn, Picture::kTorn, 0, 0},
        // The reader of today with either writer: as before, torn copies and all.
        PairingCase{"MarkingTodays_PollWhileMarkedAtFullRefresh", kMarking, kTodaysReader, kPollWhileHeld,
                    WriteStep::kHalfPixels, Picture::kTorn, Picture::kTorn, 0, 0},
        PairingCase{"MarkingTodays_WholeFrameDuringCopy", kMarking, kTodaysReader, kDuringCopy, WriteStep::kHeader,
                    Picture::kBlue, Picture::kBlue, 0, 0},
        PairingCase{"TodaysTodays_HalfPixelsDuringCopy", kTodaysWriter, kTodaysReader, kDuringCopy,
                    WriteStep::kHalfPixels, Picture::kTorn, Picture::kTorn, 0, 0},
        PairingCase{"TodaysTodays_HeaderDuringCopy", kTodaysWriter, kTodaysReader, kDuringCopy, WriteStep::kHeader,
                    Picture::kBlue, Picture::kBlue, 0, 0}),
    testing_support::CaseLabel());

// What a reader of today makes of a marking writer's block, step by step, is what it makes of a
// writer of today's: the same sizes, the same textures, the same frames taken as new.
TEST(MarkingTodaysTest, AdoptionIsAsWithAWriterOfToday) {
    struct Size {
        std::uint32_t width, height;
    };
    const std::vector<Size> sizes = {{64, 32}, {64, 32}, {32, 16}, {48, 48}, {48, 48}};
    const auto trace = [&](WriterSide side) {
        testing_support::RecordingHost host;
        testing_support::CapturingLog log;
        testing_support::FakeClock clock;
        const String channel = testing_support::UniqueChannel();
        pinned::TodaysTexCapture reader;
        reader.SetChannel(channel);
        writer::FrameWriter marking;
        pinned::TodaysWriter todays;
        std::string error;
        EXPECT_TRUE(side == WriterSide::kMarking ? marking.Open(channel.CreateUTF8String(), error)
                                                 : todays.Open(channel.CreateUTF8String(), error))
            << error;
        std::vector<std::string> seen;
        const auto look = [&](const char* when, std::uint32_t advance) {
            clock.Advance(advance);
            reader.Poll(0.016f);
            const auto* texture = static_cast<const FakeTexture*>(reader.GetTexture());
            seen.push_back(std::string(when) + ": size " + std::to_string(reader.FrameSize().x) + " x " +
                           std::to_string(reader.FrameSize().y) + ", texture " +
                           (texture ? std::to_string(texture->Width()) + " x " + std::to_string(texture->Height()) +
                                          " #" + std::to_string(texture->Id())
                                    : std::string("none")));
        };
        std::uint8_t seed = 1;
        for (const Size& size : sizes) {
            const auto pixels = testing_support::Pattern(size.width, size.height, seed++);
            // The marking writer is looked at while its mark stands, the writer of today at the
            // same point, before it writes anything: both blocks still hold the last frame whole.
            if (side == WriterSide::kMarking) {
                HeldWrite held;
                marking.ObserveSteps(&HeldWrite::Observe, &held);
                held.Start(WriteStep::kMarked, [&] { marking.WriteFrame(size.width, size.height, pixels.data(), error); });
                held.WaitUntilHeld();
                look("marked", 1);
                look("marked, refreshed", SharedTexCapture::kRefreshIntervalMs + 1);
                held.Release();
                marking.ObserveSteps(nullptr, nullptr);
            } else {
                look("marked", 1);
                look("marked, refreshed", SharedTexCapture::kRefreshIntervalMs + 1);
                todays.Write(size.width, size.height, pixels.data(), error);
            }
            look("written", 1);
            look("written, refreshed", SharedTexCapture::kRefreshIntervalMs + 1);
        }
        return seen;
    };
    const std::vector<std::string> with_marks = trace(WriterSide::kMarking);
    const std::vector<std::string> without = trace(WriterSide::kToday);
    EXPECT_EQ(with_marks, without);
    ASSERT_EQ(without.size(), sizes.size() * 4);
    EXPECT_NE(without.back().find("texture 48 x 48"), std::string::npos) << without.back();
}

}  // namespace

// A marking writer that never pauses: every poll finds a new frame being written. With a refresh
// interval of 1 ms and a host frame every 16 ms, the refreshes are put off until 100 ms have passed
// since the first of them, then the copy is kept as it is, and said so once a minute at most.
class NeverFreezeTest : public testing_support::ReaderFixture {
protected:
    static void PollAtTheMark(WriteStep step, void* context) {
        if (step != WriteStep::kMarked) return;
        auto* test = static_cast<NeverFreezeTest*>(context);
        test->clock.Advance(16);
        test->reader.Poll(0.016f);
    }
    void Write(int frame) {
        std::string error;
        const std::vector<std::uint8_t> pixels = Solid(frame % 2 == 0 ? Colour::kRed : Colour::kBlue);
        ASSERT_TRUE(writer.WriteFrame(kWidth, kHeight, pixels.data(), error)) << error;
    }
};

TEST_F(NeverFreezeTest, AWriterThatNeverPausesIsShownAfter100MsAndToldOnce) {
    reader.SetRefreshInterval(1);
    clock.Set(0);
    Write(0);
    writer.ObserveSteps(&NeverFreezeTest::PollAtTheMark, this);
    // Polls 1 to 7, at 16 to 112 ms, each during the write of frames 1 to 7.
    for (int frame = 1; frame <= 7; ++frame) {
        Write(frame);
        EXPECT_EQ(Texture(), nullptr) << "frame " << frame;
    }
    EXPECT_EQ(reader.Counters().put_off, 7u);
    Write(8);  // poll 8, at 128 ms: 112 ms since the first put-off; the block holds frame 7
    ASSERT_NE(Texture(), nullptr);
    EXPECT_EQ(Judge(Texture()), Picture::kBlue);
    EXPECT_EQ(reader.Counters().shown_as_they_were, 1u);
    const std::wstring never_whole = L"SharedTexCapture: channel " + std::wstring(channel.Array()) +
                                     L": no frame could be taken whole for 112 ms while new frames kept coming; a "
                                     L"copy is shown as it is, possibly torn";
    EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{
                               testing_support::WriterKindLine(channel, contract::WriterKind::kMarking), never_whole}));
    EXPECT_EQ(log.lines.back().level, LogLevel::kInfo) << "a writer that never pauses is no fault";

    // Polls 9 to 16: the same again, counted but not told within the minute.
    for (int frame = 9; frame <= 16; ++frame) Write(frame);
    EXPECT_EQ(reader.Counters().put_off, 14u);
    EXPECT_EQ(reader.Counters().shown_as_they_were, 2u);
    EXPECT_EQ(reader.Counters().thrown_away, 0u);
    EXPECT_EQ(log.lines.size(), 2u);

    // A pause, and the next poll takes a whole frame.
    writer.ObserveSteps(nullptr, nullptr);
    Write(17);
    clock.Advance(16);
    reader.Poll(0.016f);
    EXPECT_EQ(Judge(Texture()), Picture::kBlue);
    EXPECT_EQ(reader.Counters().shown_as_they_were, 2u);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines.back().text,
              L"SharedTexCapture: channel " + std::wstring(channel.Array()) + L": frames are taken whole again");
}

// A writer of today whose every frame lands during the reader's copy: each copy is thrown away
// until the wait has lasted 100 ms; the copy then taken by force turns out whole (nothing was
// written during it) and is kept as a whole one, neither counted nor told as shown as it was.
TEST_F(NeverFreezeTest, ACopyTakenByForceThatIsWholeCountsAsWhole) {
    pinned::TodaysWriter todays;
    std::string error;
    ASSERT_TRUE(todays.Open(channel.CreateUTF8String(), error)) << error;
    reader.SetRefreshInterval(1);
    clock.Set(0);
    int frame = 0;
    const auto write = [&] {
        const std::vector<std::uint8_t> pixels = Solid(frame++ % 2 == 0 ? Colour::kRed : Colour::kBlue);
        ASSERT_TRUE(todays.Write(kWidth, kHeight, pixels.data(), error)) << error;
    };
    write();
    bool busy = true;
    host.graphics.making_texture = [&] {
        if (busy) write();
    };
    for (int poll = 1; poll <= 7; ++poll) {  // 16 to 112 ms
        clock.Advance(16);
        reader.Poll(0.016f);
        EXPECT_EQ(Texture(), nullptr) << "poll " << poll;
    }
    EXPECT_EQ(reader.Counters().thrown_away, 7u);
    busy = false;
    clock.Advance(16);
    reader.Poll(0.016f);  // 128 ms: 112 ms since the first copy was thrown away
    EXPECT_EQ(Judge(Texture()), Picture::kBlue) << "frame 7, the last written";
    EXPECT_EQ(reader.Counters().shown_as_they_were, 0u);
    EXPECT_EQ(log.Texts(), std::vector<std::wstring>{
                               testing_support::WriterKindLine(channel, contract::WriterKind::kToday)});
}
