// The host's canvas published into a channel's block: read back upright by the plug-in's reader,
// refused at the start when it cannot be, and a block that cannot be had warned of without a flood.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/host/canvas_publisher.h"
#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "reader/frame_copy.h"
#include "tests/support/case_label.h"
#include "tests/support/fake_clock.h"
#include "tests/support/name_tampering.h"

namespace {

using apps::CanvasPublisher;
using namespace std::chrono_literals;

// One case for PublishRefusal: the channel and canvas size to publish, plus the channel the scene
// itself uses.
struct RefusalCase : testing_support::LabelledCase {
    std::string channel;
    unsigned width, height;
    std::string scene_channel;
    std::vector<std::string> said;  // all in the refusal; none: no refusal
};

class PublishRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PublishRefusalTest, RefusesOnlyWhatCannotBePublished) {
    const RefusalCase& c = GetParam();
    // For OneColumnMore, 8192 x 256 is 2,097,152 pixels, 256 more than a block holds, and
    // 2,096,896 / 8192 rounds down to 255, the height the refusal offers at that width.
    const std::string refusal = apps::PublishRefusal(c.channel, c.width, c.height, c.scene_channel);
    EXPECT_EQ(refusal.empty(), c.said.empty()) << refusal;
    for (const std::string& part : c.said) EXPECT_NE(refusal.find(part), std::string::npos) << refusal;
}

// 2,096,896 pixels are 8191 x 256: the largest frame a block holds.
INSTANTIATE_TEST_SUITE_P(
    Canvases, PublishRefusalTest,
    ::testing::Values(
        RefusalCase{{"FullHd"}, "live", 1920, 1080, "{scene}", {}},
        RefusalCase{{"TheLargestFrame"}, "live", 8191, 256, "", {}},
        RefusalCase{{"OneRowMore"}, "live", 8191, 257, "", {"8191 x 257", "2096896 pixels", "a height of at most 256"}},
        RefusalCase{{"OneColumnMore"}, "live", 8192, 256, "", {"a height of at most 255", "\"canvas\"", "without --publish"}},
        RefusalCase{{"WideAndLow"}, "live", 2048, 1024, "", {"2097152 pixels", "a height of at most 1023"}},
        RefusalCase{{"TheScenesOwnChannel"}, "{scene}", 1280, 720, "{scene}", {"{scene}", "another channel"}},
        RefusalCase{{"NoSceneChannel"}, "live", 1280, 720, "", {}}),
    testing_support::CaseLabel());

struct ChannelCase : testing_support::LabelledCase {
    std::string channel;
    const char* said;  // in the refusal; null: no refusal
};

class PublishChannelTest : public ::testing::TestWithParam<ChannelCase> {};

// A null `said` demands an exactly empty refusal, while a non-null one only has to appear
// somewhere in the refusal, so the wording around it can change freely.
TEST_P(PublishChannelTest, RefusesWhatTheContractRefuses) {
    const std::string refusal = apps::PublishChannelRefusal(GetParam().channel);
    if (!GetParam().said) {
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_NE(refusal.find(GetParam().said), std::string::npos) << refusal;
    }
}

// The object name is '/', "PCQuillet" (9 bytes) and the channel: 246 channel bytes reach 255.
INSTANTIATE_TEST_SUITE_P(
    Channels, PublishChannelTest,
    ::testing::Values(ChannelCase{{"Guid"}, "{0123ABCD-4567-89EF-0123-456789ABCDEF}", nullptr},
                      ChannelCase{{"SpacesAndSlash"}, "my scene/50%", nullptr},
                      ChannelCase{{"LongestName"}, std::string(246, 'a'), nullptr},
                      ChannelCase{{"OneByteTooLong"}, std::string(247, 'a'), "too long"},
                      ChannelCase{{"EscapesMakeItTooLong"}, std::string(83, ' '), "too long"},
                      ChannelCase{{"Empty"}, "", "empty"},
                      ChannelCase{{"NotUtf8"}, "\xC3\x28", "UTF-8"}),
    testing_support::CaseLabel());

// A canvas whose every byte tells its place, so a row out of place shows.
apps::RgbaImage Canvas(unsigned width, unsigned height, unsigned seed) {
    // Each byte is i*7 + seed + row*31 mod 256, where the row is i / (width*4); with width 7 and
    // seed 1 the first byte of row 1 (i = 28) is 196 + 1 + 31 = 228, so a row swapped or flipped
    // no longer matches.
    apps::RgbaImage canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.pixels.resize(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < canvas.pixels.size(); ++i) {
        canvas.pixels[i] = static_cast<std::uint8_t>(i * 7 + seed + i / (std::size_t{width} * 4) * 31);
    }
    return canvas;
}

// Any successful open counts as the name existing, and the descriptor is closed at once so the
// check holds nothing open.
bool NameExists(const std::string& object_name) {
    const int fd = ::shm_open(object_name.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

class CanvasPublisherTest : public ::testing::Test {
protected:
    // The publisher is destroyed first so it can drop its own name, and then whatever a test left
    // at the name, a FIFO or a block, is removed so that no name stays taken after a failed case.
    void TearDown() override {
        publisher_.reset();
        testing_support::ClearName(object_name_);
        ::shm_unlink(object_name_.c_str());
    }

    // Warning and informing lines are kept in the order they arrive, and `now` is passed in so the
    // publisher's retry timing follows the times the test gives, not the wall clock.
    void Start(CanvasPublisher::Clock::time_point now) {
        publisher_ = std::make_unique<CanvasPublisher>(
            channel_, [this](const std::string& line) { warnings_.push_back(line); },
            [this](const std::string& line) { informed_.push_back(line); }, now);
    }

    // The canvas the channel's reader takes now, or an empty one when it takes no new frame.
    apps::RgbaImage Read(reader::BlockFrameReader& reader) {
        // The buffer holds the largest frame a block can carry, and only frame.Bytes() of it are
        // kept; any outcome other than kCopied gives a 0 x 0 image with no pixels.
        std::vector<std::uint8_t> buffer(contract::kMaxPixelBytes);
        reader::CopiedFrame frame;
        std::string detail;
        apps::RgbaImage read;
        if (reader.CopyNewFrame(buffer.data(), buffer.size(), frame, detail) != reader::CopyOutcome::kCopied) return read;
        read.width = frame.width;
        read.height = frame.height;
        read.pixels.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frame.Bytes()));
        return read;
    }

    // The process id and the current test's name keep each test's block name apart from other
    // tests and other runs.
    const std::string channel_ = "{publish-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "}";
    // The object name is derived the same way the publisher and reader derive it, so the test
    // tampers with and cleans up exactly the name they use.
    const std::string object_name_ = contract::ObjectName(contract::BlockName(channel_));
    const CanvasPublisher::Clock::time_point start_{};
    std::unique_ptr<CanvasPublisher> publisher_;
    std::vector<std::string> warnings_, informed_;
};

// One reader takes three canvas sizes in turn, each compared byte for byte, so a frame published
// upside down fails; once the reader lets go and the publisher is destroyed, the shared-memory
// name must be gone.
TEST_F(CanvasPublisherTest, EachCanvasIsReadBackUprightAndTheNameGoesWithThePublisher) {
    Start(start_);
    ASSERT_TRUE(publisher_->Publishing());
    EXPECT_EQ(informed_, std::vector<std::string>{"publishing the canvas to channel " + channel_});
    reader::BlockFrameReader reader(channel_);
    for (const auto& canvas : {Canvas(7, 5, 1), Canvas(3, 2, 2), Canvas(640, 360, 3)}) {
        publisher_->Publish(canvas, start_);
        const apps::RgbaImage read = Read(reader);
        EXPECT_EQ(read.width, canvas.width);
        EXPECT_EQ(read.height, canvas.height);
        EXPECT_TRUE(read.pixels == canvas.pixels) << canvas.width << " x " << canvas.height << " not as drawn";
    }
    reader.Release();
    publisher_.reset();
    EXPECT_FALSE(NameExists(object_name_));
    EXPECT_TRUE(warnings_.empty());
}

enum class Blocker { kFifo, kOtherUsersBlock };

struct BlockerCase : testing_support::LabelledCase {
    Blocker blocker;
    std::vector<std::string> said;  // in the one warning
};

class CanvasPublisherBlockedTest : public CanvasPublisherTest, public ::testing::WithParamInterface<BlockerCase> {
protected:
    // Puts the blocker at the channel's name; false with the reason to skip.
    bool Block(std::string& why) {
        // The other user's block is made with O_EXCL at full block size and given to uid and gid
        // 65534, which needs privilege; if any step fails the case is skipped, and TearDown
        // removes a block that was made but not given away.
        if (GetParam().blocker == Blocker::kFifo) {
            return testing_support::ReplaceName(object_name_, testing_support::NameReplacement::kFifo, 0);
        }
        const int fd = ::shm_open(object_name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)) == 0;
        const bool given = made && ::fchown(fd, 65534, 65534) == 0;
        if (fd >= 0) ::close(fd);
        if (!given) why = "only root can give a block to another user";
        return given;
    }
};

// Four publishes up to 2.6 s after start add no warning; once the name is freed, the try at 3 s is
// within a second of the one at 2.6 s and is skipped, while the try at 4 s publishes and says
// "again".
TEST_P(CanvasPublisherBlockedTest, IsWarnedOfOnceThenTheRunGoesOnAndPublishesOnceTheNameIsFree) {
    std::string why;
    if (!Block(why)) GTEST_SKIP() << why;
    Start(start_);
    EXPECT_FALSE(publisher_->Publishing());
    ASSERT_EQ(warnings_.size(), 1u);
    for (const std::string& part : GetParam().said) EXPECT_NE(warnings_[0].find(part), std::string::npos) << warnings_[0];
    const apps::RgbaImage canvas = Canvas(16, 9, 4);
    for (const auto after : {10ms, 500ms, 1500ms, 2600ms}) publisher_->Publish(canvas, start_ + after);
    EXPECT_EQ(warnings_.size(), 1u) << warnings_.back();
    EXPECT_FALSE(publisher_->Publishing());

    testing_support::ClearName(object_name_);
    ::shm_unlink(object_name_.c_str());
    publisher_->Publish(canvas, start_ + 3s);  // within a second of the last try: not yet
    EXPECT_FALSE(publisher_->Publishing());
    publisher_->Publish(canvas, start_ + 4s);
    EXPECT_TRUE(publisher_->Publishing());
    EXPECT_EQ(informed_.back(), "publishing the canvas to channel " + channel_ + " again");
    reader::BlockFrameReader reader(channel_);
    EXPECT_TRUE(Read(reader).pixels == canvas.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, CanvasPublisherBlockedTest,
    ::testing::Values(BlockerCase{{"Fifo"}, Blocker::kFifo, {"cannot publish the canvas to channel {publish-",
                                                             "not a regular shared-memory object", "trying again"}},
                      BlockerCase{{"AnotherUsersBlock"}, Blocker::kOtherUsersBlock,
                                  {"the channel is taken", "belongs to another user", "(uid 65534)"}}),
    testing_support::CaseLabel());

// The name taken away under the publisher again and again: the first time warned of, the next
// within a minute only counted, and the count told with the next warning after it.
TEST_F(CanvasPublisherTest, ANameLostAgainAndAgainIsWarnedOfAtMostOnceAMinute) {
    // Timeline: the loss at 1 s is warned of, the losses at 10 s and 20 s fall within a minute of
    // that warning and are only counted, and the loss at 70 s gives a second warning carrying the
    // count of 2; "again" follows only the recoveries at 3 s and 72 s, after the two warned
    // losses.
    testing_support::FakeClock tick;
    Start(start_);
    const apps::RgbaImage canvas = Canvas(4, 4, 5);
    const auto lose_name_at = [&](std::chrono::seconds when) {
        ASSERT_TRUE(testing_support::ReplaceName(object_name_, testing_support::NameReplacement::kFifo, 0));
        tick.Advance(2000);  // past the writer's own look at its name
        publisher_->Publish(canvas, start_ + when);
        EXPECT_FALSE(publisher_->Publishing());
        testing_support::ClearName(object_name_);
        publisher_->Publish(canvas, start_ + when + 2s);
        EXPECT_TRUE(publisher_->Publishing());
    };
    lose_name_at(1s);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("cannot publish the canvas"), std::string::npos) << warnings_[0];
    lose_name_at(10s);
    lose_name_at(20s);
    EXPECT_EQ(warnings_.size(), 1u) << warnings_.back();
    lose_name_at(70s);
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_NE(warnings_[1].find("(2 more such problem(s) since the last such line)"), std::string::npos)
        << warnings_[1];
    // "Again" only after a problem a warning told of.
    EXPECT_EQ(std::count(informed_.begin(), informed_.end(), "publishing the canvas to channel " + channel_ + " again"),
              2);
}

}  // namespace
