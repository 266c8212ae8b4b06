// The host's frame watch and the plug-in's reader, shown the same block, agree on whether it has a
// frame to show: both apply the reader's rule for which block it takes and which frame it adopts.
#include "apps/host/frame_watch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "reader/shared_tex_capture.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_label.h"
#include "tests/support/fake_clock.h"
#include "tests/support/other_user.h"
#include "tests/support/recording_host.h"
#include "writer/frame_writer.h"

namespace {

// The five ways a case prepares the shared block before the reader and the watch look at it; only
// kWritten goes through WriteFrame, while the others put the case's `header` text at the start of
// a block made some other way.
enum class Block {
    kWritten,         // a frame written by the writer
    kRaw,             // the writer's block holding `header`
    kTooSmall,        // a block of 4096 bytes of this user holding `header`
    kLocked,          // a block of this user, readable by others, holding `header`, locked exclusively
    kOtherUsers,      // another user's block holding `header`
};

// Each case pairs a way of making the block with the header text written into it and the outcome
// both sides must reach; kWritten ignores `header`, so its cases give "".
struct WatchCase : testing_support::LabelledCase {
    Block block;
    const char* header;
    bool shown;  // by the reader, and so by the watch
};

// The fixture owns everything a case may create (the writer, raw descriptors, a child acting as
// another user) so that TearDown can release it whichever way MakeBlock went.
class FrameWatchAgreesTest : public ::testing::TestWithParam<WatchCase> {
protected:
    // The descriptors stay -1 unless Plant or the kLocked case opened them, so only real ones are
    // closed, and the object is unlinked by name in every case whoever made it.
    void TearDown() override {
        other_.reset();
        if (fd_ >= 0) ::close(fd_);
        if (lock_fd_ >= 0) ::close(lock_fd_);
        ::shm_unlink(object_name_.c_str());
    }

    // A block made directly, `size` bytes, with the case's header.
    void Plant(off_t size) {
        // O_EXCL makes Plant fail when an object of that name already exists, so a leftover block
        // stops the case instead of being reused.
        fd_ = ::shm_open(object_name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd_, 0);
        // The mode given to shm_open is masked by the process umask, so fchmod sets 0644 outright
        // to leave the block readable by other users.
        ASSERT_EQ(::fchmod(fd_, 0644), 0);
        ASSERT_EQ(::ftruncate(fd_, size), 0);
        // The header is written with its terminating NUL at offset 0, and the whole count must
        // land; "5|a|8|4|b|c" is 11 characters, so 12 bytes.
        ASSERT_EQ(::pwrite(fd_, GetParam().header, std::strlen(GetParam().header) + 1, 0),
                  static_cast<ssize_t>(std::strlen(GetParam().header) + 1));
    }

    // ASSERT and GTEST_SKIP inside this void helper leave only the helper, not the test, which is
    // why the test checks IsSkipped and HasFatalFailure right after calling it.
    void MakeBlock() {
        std::string error;
        switch (GetParam().block) {
            case Block::kWritten: {
                ASSERT_TRUE(writer_.Open(channel_, error)) << error;
                // 8 x 4 pixels at four bytes each: 128 bytes, all set to 1.
                const std::vector<std::uint8_t> pixels(8 * 4 * 4, 1);
                ASSERT_TRUE(writer_.WriteFrame(8, 4, pixels.data(), error)) << error;
                break;
            }
            // The writer's own block is opened and only its header is replaced, so size and owner
            // are right and the header text alone decides the outcome.
            case Block::kRaw:
                ASSERT_TRUE(writer_.Open(channel_, error)) << error;
                ASSERT_TRUE(writer_.WriteRawHeader(GetParam().header, error)) << error;
                break;
            case Block::kTooSmall: Plant(4096); break;
            case Block::kLocked:
                Plant(static_cast<off_t>(contract::kBlockSize));
                // A second, read-only descriptor takes the exclusive lock, so it is held through a
                // different open file from fd_ and from any open the reader or the watch makes.
                lock_fd_ = ::shm_open(object_name_.c_str(), O_RDONLY, 0);
                ASSERT_GE(lock_fd_, 0);
                ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
                break;
            case Block::kOtherUsers: {
                std::string why_not;
                const auto user = testing_support::FindOtherUser(why_not);
                if (!user) GTEST_SKIP() << why_not;
                // The lambda captures copies of the name and header, not the fixture, and it
                // reports success only when creating, sizing and writing the header all succeed.
                auto make = [name = object_name_, header = std::string(GetParam().header)] {
                    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                    return fd >= 0 && ::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)) == 0 &&
                           ::pwrite(fd, header.c_str(), header.size() + 1, 0) == static_cast<ssize_t>(header.size() + 1);
                };
                other_ = std::make_unique<testing_support::ChildAsOtherUser>(
                    *user, make, [name = object_name_] { return ::shm_unlink(name.c_str()) == 0; });
                ASSERT_TRUE(other_->SetUp());
                break;
            }
        }
    }

    testing_support::RecordingHost host_;
    testing_support::CapturingLog log_;
    testing_support::FakeClock clock_;
    // The process id and the test's name make the channel differ between parallel runs and between
    // cases, so the O_EXCL creations do not collide.
    const std::string channel_ = "{watch-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "}";
    // Members are initialised in declaration order, so channel_ is already built when the block
    // name is derived from it.
    const std::string object_name_ = contract::SystemBlockName(channel_);
    writer::FrameWriter writer_;
    std::unique_ptr<testing_support::ChildAsOtherUser> other_;
    int fd_ = -1;
    int lock_fd_ = -1;
};

TEST_P(FrameWatchAgreesTest, WatchSeesAFrameExactlyWhenTheReaderShowsOne) {
    MakeBlock();
    // Returns when MakeBlock skipped or failed fatally, since those only ended the helper.
    if (IsSkipped() || HasFatalFailure()) return;
    SharedTexCapture reader;
    reader.SetChannel(String(channel_.c_str()));
    const auto start = apps::FrameWatch::Clock::now();
    apps::FrameWatch watch("Quillet 1", channel_, start);
    // Each of the three rounds advances the fake clock past the reader's refresh interval before
    // it polls, and checks the watch at 250, 500 and 750 ms after start.
    for (int i = 1; i <= 3; ++i) {
        clock_.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
        reader.Poll(0.0f);
        watch.Check(start + std::chrono::milliseconds(250 * i));
    }
    EXPECT_EQ(reader.GetTexture() != nullptr, GetParam().shown);
    EXPECT_EQ(watch.SawAFrame(), GetParam().shown) << watch.Status();
    // Counts every line announcing frames: three checks must tell of a shown frame only once, and
    // not at all when none is shown.
    const auto told = std::count_if(log_.lines.begin(), log_.lines.end(), [](const testing_support::LogLine& line) {
        return line.text.find(L": frames of ") != std::wstring::npos;
    });
    EXPECT_EQ(told, GetParam().shown ? 1 : 0) << "frames told of";
    // The exact line names the source, the 8 x 4 size written by kWritten and the channel.
    EXPECT_EQ(log_.Count(L"host: source \"Quillet 1\": frames of 8 x 4 on channel " +
                         std::wstring(channel_.begin(), channel_.end())),
              GetParam().shown ? 1 : 0);
}

// Only the written frame is shown; every kRaw header keeps six '|'-separated fields and differs
// from a shown form only in the field its label names.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FrameWatchAgreesTest,
    ::testing::Values(WatchCase{"WrittenFrame", Block::kWritten, "", true},
                      WatchCase{"FirstHeaderOfSequenceMinusOne", Block::kRaw, "-1|a|8|4|b|c", false},
                      WatchCase{"NegativeSize", Block::kRaw, "5|a|-64|-64|b|c", false},
                      WatchCase{"LargerThanTheBlock", Block::kRaw, "5|a|2048|1024|b|c", false},
                      WatchCase{"BlockTooSmallToMap", Block::kTooSmall, "5|a|8|4|b|c", false},
                      WatchCase{"LockedExclusivelyByAnotherHolder", Block::kLocked, "5|a|8|4|b|c", false},
                      WatchCase{"AnotherUsersBlock", Block::kOtherUsers, "5|a|8|4|b|c", false}),
    testing_support::CaseLabel());

struct NoPixelsCase : testing_support::LabelledCase {
    int width;
    int height;
};

class FramesWithoutPixelsTest : public ::testing::TestWithParam<NoPixelsCase> {
protected:
    void TearDown() override { ::shm_unlink(contract::SystemBlockName(channel_).c_str()); }

    testing_support::RecordingHost host_;
    testing_support::CapturingLog log_;
    testing_support::FakeClock clock_;
    const std::string channel_ = "{no-pixels-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "}";
    // Widened one char at a time, which holds for the ASCII pid digits and test names that make up
    // the channel.
    const std::wstring wide_channel_{channel_.begin(), channel_.end()};
};

// A companion that goes on writing frames of no size blanks the picture: the reader says so once,
// however many such frames come, and the host's stall line tells it from a companion that stopped.
TEST_P(FramesWithoutPixelsTest, ReaderWarnsOnceAndTheHostSaysTheSize) {
    // For instance width -8 and height 4 give "-8 x 4", the size the log lines must quote.
    const std::string size = std::to_string(GetParam().width) + " x " + std::to_string(GetParam().height);
    writer::FrameWriter writer;
    std::string error;
    // A real frame comes first so that both the reader and the watch start from a shown frame, and
    // the blank that follows is a change rather than nothing ever seen.
    ASSERT_TRUE(writer.Open(channel_, error)) << error;
    const std::vector<std::uint8_t> pixels(8 * 4 * 4, 1);
    ASSERT_TRUE(writer.WriteFrame(8, 4, pixels.data(), error)) << error;
    SharedTexCapture reader;
    reader.SetChannel(String(channel_.c_str()));
    const auto start = apps::FrameWatch::Clock::now();
    apps::FrameWatch watch("Quillet 1", channel_, start);
    clock_.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
    reader.Poll(0.0f);
    watch.Check(start);
    ASSERT_NE(reader.GetTexture(), nullptr);
    ASSERT_TRUE(watch.SawAFrame());

    for (int i = 1; i <= 3; ++i) {
        // The headers are numbered 101 to 103, so each is a different frame from the one before,
        // and all three carry the case's size.
        ASSERT_TRUE(writer.WriteRawHeader(std::to_string(100 + i) + "|quillet|" + std::to_string(GetParam().width) +
                                              "|" + std::to_string(GetParam().height) + "|rgba|frame",
                                          error))
            << error;
        clock_.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
        reader.Poll(0.0f);
        // Check returns false at 1, 2 and 3 seconds: it has not yet spoken of a stall.
        EXPECT_FALSE(watch.Check(start + std::chrono::seconds(i)));
    }
    EXPECT_EQ(reader.GetTexture(), nullptr) << "the picture is blank";
    const std::wstring wide_size(size.begin(), size.end());
    EXPECT_EQ(log_.Count(L"SharedTexCapture: frame of " + wide_size + L" on channel " + wide_channel_ +
                         L" has no pixels (its width and height must be above 0); the picture is blank until a "
                         L"frame has some"),
              1);
    // Any line containing "no pixels" counts, so no second wording of the warning can slip past
    // the exact count above.
    const auto about_pixels = std::count_if(log_.lines.begin(), log_.lines.end(), [](const testing_support::LogLine& line) {
        return line.text.find(L"no pixels") != std::wstring::npos;
    });
    EXPECT_EQ(about_pixels, 1) << "one warning for three such frames";

    // The last frame with pixels was seen at start, and a check exactly kStallTime later already
    // warns, so the stall limit is reached when the elapsed time equals it.
    EXPECT_TRUE(watch.Check(start + apps::FrameWatch::kStallTime));
    EXPECT_EQ(log_.Count(L"host: source \"Quillet 1\": no frame with pixels for 5 seconds on channel " + wide_channel_ +
                         L"; its companion writes frames of " + wide_size + L", and width and height must be above 0"),
              1);
    // The stall line must not be the one for a companion that stopped writing.
    EXPECT_EQ(log_.Count(L"stopped writing"), 0);
    EXPECT_EQ(watch.Status(), "Quillet 1 frames without pixels");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FramesWithoutPixelsTest,
                         ::testing::Values(NoPixelsCase{"ZeroByZero", 0, 0}, NoPixelsCase{"ZeroWide", 0, 4},
                                           NoPixelsCase{"ZeroHigh", 8, 0}, NoPixelsCase{"NegativeWidth", -8, 4},
                                           NoPixelsCase{"NegativeHeight", 8, -4}),
                         testing_support::CaseLabel());

// Once the reader cannot use the block, the stall warning says why, not that nothing was written.
TEST(FrameWatchTest, StallOnABlockTheReaderRefusesSaysWhy) {
    testing_support::CapturingLog log;
    const std::string channel = "{watch-stall-" + std::to_string(::getpid()) + "}";
    const std::string name = contract::SystemBlockName(channel);
    // A 4096-byte block of this user with no header at all, which the reader refuses for its size.
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    const auto start = apps::FrameWatch::Clock::now();
    apps::FrameWatch watch("Quillet 1", channel, start);
    EXPECT_FALSE(watch.Check(start));
    EXPECT_TRUE(watch.Check(start + apps::FrameWatch::kStallTime));
    ::close(fd);
    ::shm_unlink(name.c_str());
    // The first check logs nothing and the second logs only the reason, so exactly one line; it is
    // read after the block is gone, since the log already holds it.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find(L"the source cannot use the block: the block is 4096 bytes"), std::wstring::npos)
        << testing_support::Narrow(log.lines[0].text);
}

}  // namespace
