// The frame copy for programs outside a host: whole new frames only, upright, and every block a
// reader refuses refused here too, with the reason.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "platform/process_id.h"
#include "reader/frame_copy.h"
#include "tests/support/fake_clock.h"
#include "tests/support/name_tampering.h"
#include "tests/support/test_pictures.h"
#include "writer/frame_writer.h"

namespace {

using reader::BlockFrameReader;
using reader::CopiedFrame;
using reader::CopyOutcome;

std::string UniqueChannel() {
    static std::atomic<int> counter{0};
    static const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    return "{copy-" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(started) + "-" +
           std::to_string(counter++) + "}";
}

BlockFrameReader::Options EveryCall() {
    BlockFrameReader::Options options;
    options.name_check_interval_ms = 0;
    options.retry_refused_ms = 0;
    return options;
}

class FrameCopyTest : public ::testing::Test {
protected:
    void TearDown() override { testing_support::ClearName(object_name); }

    CopyOutcome Copy(BlockFrameReader& reader) {
        detail.clear();
        return reader.CopyNewFrame(buffer.data(), buffer.size(), frame, detail);
    }
    void OpenWriter(writer::FrameWriter& writer) {
        std::string error;
        ASSERT_TRUE(writer.Open(channel, error)) << error;
    }
    void Write(writer::FrameWriter& writer, std::uint32_t width, std::uint32_t height,
               const std::vector<std::uint8_t>& pixels) {
        std::string error;
        ASSERT_TRUE(writer.WriteFrame(width, height, pixels.data(), error)) << error;
    }
    std::vector<std::uint8_t> Taken() const { return {buffer.begin(), buffer.begin() + static_cast<long>(frame.Bytes())}; }

    const std::string channel = UniqueChannel();
    const std::string object_name = contract::SystemBlockName(channel);
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(contract::kMaxPixelBytes);
    CopiedFrame frame;
    std::string detail;
};

TEST_F(FrameCopyTest, TakesEachNewFrameOnceUprightWithItsStamp) {
    BlockFrameReader reader(channel, EveryCall());
    EXPECT_EQ(Copy(reader), CopyOutcome::kNoNewFrame);  // the reader made the block: nothing in it yet
    writer::FrameWriter writer;
    OpenWriter(writer);
    const std::vector<std::uint8_t> first = testing_support::CountingPicture(5, 3, 1);
    Write(writer, 5, 3, first);
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied) << detail;
    EXPECT_EQ(frame.width, 5u);
    EXPECT_EQ(frame.height, 3u);
    EXPECT_EQ(frame.sequence, writer.LastSequence());
    EXPECT_TRUE(frame.written_ns.has_value());
    EXPECT_EQ(Taken(), testing_support::RowsTurnedOver(first, 5, 3));
    EXPECT_EQ(Copy(reader), CopyOutcome::kNoNewFrame);

    // A new size is taken with its frame.
    const std::vector<std::uint8_t> second = testing_support::CountingPicture(2, 7, 9);
    Write(writer, 2, 7, second);
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied) << detail;
    EXPECT_EQ(frame.width, 2u);
    EXPECT_EQ(frame.height, 7u);
    EXPECT_EQ(Taken(), testing_support::RowsTurnedOver(second, 2, 7));
}

TEST_F(FrameCopyTest, WriterWithoutStampsGivesFramesWithoutStamps) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    std::string error;
    ASSERT_TRUE(writer.WriteRawHeader("4|quillet|2|2|rgba|frame", error)) << error;
    BlockFrameReader reader(channel, EveryCall());
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied) << detail;
    EXPECT_EQ(frame.sequence, 4);
    EXPECT_FALSE(frame.written_ns.has_value());
    EXPECT_EQ(Taken(), std::vector<std::uint8_t>(16, 0));
}

TEST_F(FrameCopyTest, FrameLargerThanTheBufferSaysItsSizeAndIsTakenWithALargerOne) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    const std::vector<std::uint8_t> pixels = testing_support::CountingPicture(6, 4, 3);
    Write(writer, 6, 4, pixels);
    BlockFrameReader reader(channel, EveryCall());
    std::vector<std::uint8_t> small(6 * 4 * 4 - 1);
    EXPECT_EQ(reader.CopyNewFrame(small.data(), small.size(), frame, detail), CopyOutcome::kBufferTooSmall);
    EXPECT_EQ(frame.Bytes(), 96u);
    std::vector<std::uint8_t> enough(frame.Bytes());
    ASSERT_EQ(reader.CopyNewFrame(enough.data(), enough.size(), frame, detail), CopyOutcome::kCopied);
    EXPECT_EQ(enough, testing_support::RowsTurnedOver(pixels, 6, 4));
}

// Polled from inside the writer's steps: a frame being written is never taken, and the frame it
// becomes is taken whole afterwards.
struct StepPoll {
    std::function<CopyOutcome()> copy;
    std::vector<CopyOutcome> seen;
};

TEST_F(FrameCopyTest, FrameBeingWrittenIsPutOffThenTakenWhole) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    Write(writer, 4, 4, testing_support::CountingPicture(4, 4, 1));
    Write(writer, 4, 4, testing_support::CountingPicture(4, 4, 2));  // frame 2 stands, never taken
    BlockFrameReader reader(channel, EveryCall());
    StepPoll poll{[this, &reader] { return Copy(reader); }, {}};
    writer.ObserveSteps(
        [](writer::WriteStep step, void* context) {
            auto* p = static_cast<StepPoll*>(context);
            if (step == writer::WriteStep::kMarked || step == writer::WriteStep::kHalfPixels ||
                step == writer::WriteStep::kPixels) {
                p->seen.push_back(p->copy());
            }
        },
        &poll);
    const std::vector<std::uint8_t> third = testing_support::CountingPicture(4, 4, 3);
    Write(writer, 4, 4, third);
    writer.ObserveSteps(nullptr, nullptr);
    EXPECT_EQ(poll.seen, std::vector<CopyOutcome>(3, CopyOutcome::kBeingWritten));
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied);
    EXPECT_EQ(Taken(), testing_support::RowsTurnedOver(third, 4, 4));
}

// A writer that marks nothing rewrites the header while the reader copies: the copy is no frame,
// and the frame after it is taken.
TEST_F(FrameCopyTest, CopyWhoseHeaderChangedIsTornAndTheNextFrameIsTaken) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    std::string error;
    ASSERT_TRUE(writer.WriteRawHeader("1|quillet|3|3|rgba|frame", error)) << error;
    struct Change {
        writer::FrameWriter* writer;
        bool done = false;
    } change{&writer};
    BlockFrameReader::Options options = EveryCall();
    options.after_pixels = [](void* context) {
        auto* c = static_cast<Change*>(context);
        if (c->done) return;
        c->done = true;
        std::string ignored;
        c->writer->WriteRawHeader("2|quillet|3|3|rgba|frame", ignored);
    };
    options.after_pixels_context = &change;
    BlockFrameReader reader(channel, options);
    EXPECT_EQ(Copy(reader), CopyOutcome::kTorn);
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied);
    EXPECT_EQ(frame.sequence, 2);
}

// A writer that never pauses: every look finds a frame being written. After 100 ms of that, one
// copy is taken as it is, said to be possibly torn and counted; a pause gives a whole frame again.
TEST_F(FrameCopyTest, WriterThatNeverPausesIsTakenAsItIsEvery100Ms) {
    testing_support::FakeClock clock(0);
    writer::FrameWriter writer;
    OpenWriter(writer);
    BlockFrameReader reader(channel, EveryCall());
    Write(writer, 4, 4, testing_support::CountingPicture(4, 4, 0));
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied) << detail;
    struct Looks {
        std::function<CopyOutcome()> copy;
        testing_support::FakeClock* clock;
        std::vector<CopyOutcome> seen;
        std::vector<bool> whole;
    } looks{[this, &reader] { return Copy(reader); }, &clock, {}, {}};
    writer.ObserveSteps(
        [](writer::WriteStep step, void* context) {
            if (step != writer::WriteStep::kMarked) return;
            auto* l = static_cast<Looks*>(context);
            l->clock->Advance(16);
            l->seen.push_back(l->copy());
        },
        &looks);
    // Looks during the writes of frames 1 to 9, at 16 to 144 ms. The first finds the mark over the
    // frame taken; the next seven a new frame being written (32 to 128 ms); the ninth has waited
    // 112 ms and takes frame 8 as it is.
    for (std::uint8_t picture = 1; picture <= 9; ++picture) {
        Write(writer, 4, 4, testing_support::CountingPicture(4, 4, picture));
    }
    std::vector<CopyOutcome> expected{CopyOutcome::kNoNewFrame};
    expected.insert(expected.end(), 7, CopyOutcome::kBeingWritten);
    expected.push_back(CopyOutcome::kCopied);
    EXPECT_EQ(looks.seen, expected);
    EXPECT_FALSE(frame.whole);
    EXPECT_EQ(Taken(), testing_support::RowsTurnedOver(testing_support::CountingPicture(4, 4, 8), 4, 4));
    EXPECT_EQ(reader.Counters().put_off, 7u);
    EXPECT_EQ(reader.Counters().shown_as_they_were, 1u);

    // The writer pauses: its next frame is taken whole.
    writer.ObserveSteps(nullptr, nullptr);
    const std::vector<std::uint8_t> last = testing_support::CountingPicture(4, 4, 10);
    Write(writer, 4, 4, last);
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied);
    EXPECT_TRUE(frame.whole);
    EXPECT_EQ(Taken(), testing_support::RowsTurnedOver(last, 4, 4));
    EXPECT_EQ(reader.Counters().shown_as_they_were, 1u);
}

// A mark that stands unchanged for over a second is a writer that stopped mid-frame, whether it
// marks the frame after the one taken or one never taken; its next header ends it.
TEST_F(FrameCopyTest, MarkStandingForASecondIsAWriterThatStopped) {
    struct Case {
        const char* name;
        const char* mark;
    };
    for (const Case& row : {Case{"over the frame taken", "3|quillet|2|2|rgba|frame|writing=1|written=5"},
                            Case{"over a frame never taken", "4|quillet|2|2|rgba|frame|writing=1|written=5"}}) {
        SCOPED_TRACE(row.name);
        testing_support::FakeClock clock(0);
        writer::FrameWriter writer;
        OpenWriter(writer);
        std::string error;
        ASSERT_TRUE(writer.WriteRawHeader("3|quillet|2|2|rgba|frame|writing=0|written=5", error)) << error;
        BlockFrameReader reader(channel, EveryCall());
        ASSERT_EQ(Copy(reader), CopyOutcome::kCopied);
        ASSERT_TRUE(writer.WriteRawHeader(row.mark, error)) << error;
        EXPECT_NE(Copy(reader), CopyOutcome::kWriterStopped);
        clock.Advance(1000);
        EXPECT_NE(Copy(reader), CopyOutcome::kWriterStopped) << "a second is still patience";
        clock.Advance(1);
        EXPECT_EQ(Copy(reader), CopyOutcome::kWriterStopped);
        EXPECT_TRUE(reader::IsRefusal(CopyOutcome::kWriterStopped));
        ASSERT_TRUE(writer.WriteRawHeader("5|quillet|2|2|rgba|frame|writing=0|written=6", error)) << error;
        ASSERT_EQ(Copy(reader), CopyOutcome::kCopied);
        EXPECT_EQ(frame.sequence, 5);
        EXPECT_TRUE(frame.whole);
        testing_support::ClearName(object_name);
    }
}

TEST_F(FrameCopyTest, HeaderBrokenOrTooLargeIsRefusedOncePerFrame) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    std::string error;
    BlockFrameReader reader(channel, EveryCall());
    ASSERT_TRUE(writer.WriteRawHeader("7|quillet|5000|5000|rgba|frame", error)) << error;
    EXPECT_EQ(Copy(reader), CopyOutcome::kBadHeader);
    EXPECT_NE(detail.find("7"), std::string::npos);
    EXPECT_EQ(Copy(reader), CopyOutcome::kNoNewFrame);
    ASSERT_TRUE(writer.WriteRawHeader("8|quillet|0|4|rgba|frame", error)) << error;
    EXPECT_EQ(Copy(reader), CopyOutcome::kBadHeader);
    ASSERT_TRUE(writer.WriteRawHeader("9|quillet|2|1|rgba|frame", error)) << error;
    EXPECT_EQ(Copy(reader), CopyOutcome::kCopied);
}

TEST_F(FrameCopyTest, HeaderWithoutTerminatorIsRefused) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    std::string error;
    ASSERT_TRUE(writer.WriteRawHeader(std::string(contract::kHeaderSize, '1'), error)) << error;
    BlockFrameReader reader(channel, EveryCall());
    EXPECT_EQ(Copy(reader), CopyOutcome::kBadHeader);
}

TEST_F(FrameCopyTest, ReleasedReaderTakesTheStandingFrameAgain) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    Write(writer, 2, 2, testing_support::CountingPicture(2, 2, 4));
    BlockFrameReader reader(channel, EveryCall());
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied);
    reader.Release();
    EXPECT_FALSE(reader.HoldsBlock());
    EXPECT_EQ(Copy(reader), CopyOutcome::kCopied);
    EXPECT_TRUE(reader.HoldsBlock());
}

// What happens to the block under a reader that took a frame, and what the reader says next.
struct UnderReaderCase {
    const char* name;
    testing_support::NameReplacement replacement;
    CopyOutcome outcome;
};

class BlockChangedUnderReaderTest : public FrameCopyTest,
                                    public ::testing::WithParamInterface<UnderReaderCase> {};

TEST_P(BlockChangedUnderReaderTest, RefusesWhatIsThereAndTakesTheNextGoodBlock) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    Write(writer, 3, 2, testing_support::CountingPicture(3, 2, 5));
    BlockFrameReader reader(channel, EveryCall());
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied);
    ASSERT_TRUE(testing_support::ReplaceName(object_name, GetParam().replacement,
                                             static_cast<off_t>(contract::kBlockSize)));
    EXPECT_EQ(Copy(reader), GetParam().outcome) << detail;
    EXPECT_EQ(Copy(reader), GetParam().outcome) << detail;

    // The name is free again and a writer makes its block anew: its first frame is taken, even
    // with a sequence the old block had.
    testing_support::ClearName(object_name);
    writer::FrameWriter next;
    OpenWriter(next);
    const std::vector<std::uint8_t> pixels = testing_support::CountingPicture(4, 1, 6);
    Write(next, 4, 1, pixels);
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied) << detail;
    EXPECT_EQ(Taken(), testing_support::RowsTurnedOver(pixels, 4, 1));
}

const UnderReaderCase kUnderReaderCases[] = {
    // An empty block made anew at the name, then the reader's own new block: nothing to take.
    {"Removed", testing_support::NameReplacement::kRemoved, CopyOutcome::kNoNewFrame},
    {"Recreated", testing_support::NameReplacement::kRecreated, CopyOutcome::kNoNewFrame},
    {"Fifo", testing_support::NameReplacement::kFifo, CopyOutcome::kRefused},
    {"Symlink", testing_support::NameReplacement::kSymlink, CopyOutcome::kRefused},
    {"Directory", testing_support::NameReplacement::kDirectory, CopyOutcome::kRefused},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlockChangedUnderReaderTest, ::testing::ValuesIn(kUnderReaderCases),
                         [](const ::testing::TestParamInfo<UnderReaderCase>& param_info) { return param_info.param.name; });

// Blocks planted at the name before the reader comes, by someone who breaks the rules.
struct PlantedCase {
    const char* name;
    off_t size;
    mode_t mode;
    bool other_owner;
    CopyOutcome outcome;
};

class PlantedBlockCopyTest : public FrameCopyTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedBlockCopyTest, IsRefusedWithAReasonAndNeverResized) {
    const PlantedCase& planted = GetParam();
    if (planted.other_owner && ::geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
    const int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, planted.size), 0);
    ASSERT_EQ(::fchmod(fd, planted.mode), 0);
    if (planted.other_owner) {
        ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    }
    BlockFrameReader reader(channel, EveryCall());
    EXPECT_EQ(Copy(reader), planted.outcome);
    EXPECT_TRUE(reader::IsRefusal(planted.outcome));
    EXPECT_FALSE(detail.empty());
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, planted.size);
    ::close(fd);
}

const PlantedCase kPlantedCases[] = {
    {"TooSmall", 4096, 0600, false, CopyOutcome::kTooSmall},
    {"WritableByOthers", static_cast<off_t>(contract::kBlockSize), 0666, false, CopyOutcome::kRefused},
    {"AnotherUsers", static_cast<off_t>(contract::kBlockSize), 0600, true, CopyOutcome::kTaken},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlantedBlockCopyTest, ::testing::ValuesIn(kPlantedCases),
                         [](const ::testing::TestParamInfo<PlantedCase>& param_info) { return param_info.param.name; });

// A block that shrinks under a reader holding it is refused, not read past its end, and the
// reader takes the frames of the block that replaces it.
TEST_F(FrameCopyTest, BlockShrunkUnderTheReaderIsRefusedUntilReplaced) {
    writer::FrameWriter writer;
    OpenWriter(writer);
    Write(writer, 2, 2, testing_support::CountingPicture(2, 2, 1));
    BlockFrameReader reader(channel, EveryCall());
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied);
    const int fd = ::shm_open(object_name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    EXPECT_EQ(Copy(reader), CopyOutcome::kTooSmall);
    EXPECT_EQ(Copy(reader), CopyOutcome::kTooSmall);
    ASSERT_TRUE(testing_support::ReplaceName(object_name, testing_support::NameReplacement::kRemoved, 0));
    writer::FrameWriter next;
    OpenWriter(next);
    Write(next, 2, 2, testing_support::CountingPicture(2, 2, 2));
    ASSERT_EQ(Copy(reader), CopyOutcome::kCopied) << detail;
    EXPECT_EQ(Taken(), testing_support::RowsTurnedOver(testing_support::CountingPicture(2, 2, 2), 2, 2));
}

}  // namespace

namespace {

// A block whose creator has not sized it yet, and holds it exclusively while it does: not ready,
// which is no refusal, and the reader leaves its size to the creator.
TEST_F(FrameCopyTest, BlockBeingMadeIsNotReadyAndLeftUnsized) {
    const int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    BlockFrameReader reader(channel, EveryCall());
    EXPECT_EQ(Copy(reader), CopyOutcome::kNotReady);
    EXPECT_FALSE(reader::IsRefusal(CopyOutcome::kNotReady));
    EXPECT_FALSE(reader.HoldsBlock());
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, 0);

    // Sized and let go to shared use, as its creator does: the reader takes it.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)), 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(Copy(reader), CopyOutcome::kNoNewFrame);
    EXPECT_TRUE(reader.HoldsBlock());
    ::close(fd);
}

}  // namespace
