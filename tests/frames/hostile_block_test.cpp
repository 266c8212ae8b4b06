// Writers that break the rules must not be able to crash the host or make it read out of bounds.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "tests/frames/reader_fixture.h"

namespace {

using testing_support::ReaderFixture;

// The tests below count this warning to see how many polls failed to map the block.
constexpr const wchar_t* kMapWarning = L"SharedTexCapture::Init: Could not map view of file";

// Opening read-only and closing at once tells whether the shared-memory name still exists without
// holding it open.
bool NameExists(const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

class HostileBlockTest : public ReaderFixture {
protected:
    // Another handle on the reader's block, through which the test misbehaves.
    int OpenBlockDirectly() {
        // This opens the existing object read-write without creating it, so a negative result
        // means the reader's block is not there.
        return ::shm_open(frames::BlockObjectName(channel).c_str(), O_RDWR, 0);
    }
};

// The block is made with O_EXCL at 4096 bytes, far below kBlockSize, so no other test's object is
// reused.
TEST_F(HostileBlockTest, BlockTooSmallWarnsOnEveryPollAndReadsNothing) {
    const String small_channel = testing_support::UniqueChannel();
    const std::string name = frames::BlockObjectName(small_channel);
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    SharedTexCapture small_reader;
    small_reader.SetChannel(small_channel);
    // The clock moves 2000 before each poll, and each of the three polls is expected to warn again
    // rather than remember the earlier failure.
    for (int i = 0; i < 3; ++i) {
        clock.Advance(2000);
        small_reader.Poll(0.0f);
    }
    EXPECT_EQ(log.Count(kMapWarning), 3);
    EXPECT_EQ(small_reader.GetTexture(), nullptr);
    EXPECT_TRUE(host.graphics.calls.empty());
    ::close(fd);
    ::shm_unlink(name.c_str());
}

// The parameter is the size the block is cut to while the reader holds it.
class ShrunkBlockTest : public HostileBlockTest, public ::testing::WithParamInterface<off_t> {};

// After a good frame, two polls on the shrunk block each warn, and the texture and reported size
// stay those of the 64 x 32 frame.
TEST_P(ShrunkBlockTest, ShrinkBetweenPollsKeepsTheLastTextureAndWarns) {
    WriteFrame(64, 32);
    PollWithRefresh();
    ASSERT_NE(Texture(), nullptr);
    const int fd = OpenBlockDirectly();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, GetParam()), 0);
    PollWithoutRefresh();
    PollWithRefresh();
    EXPECT_EQ(log.Count(kMapWarning), 2);
    EXPECT_EQ(TextureSize(), (std::pair{64u, 32u}));
    EXPECT_EQ(Size(), (std::pair{64.0f, 32.0f}));
    // Grown back, the block is read again.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(frames::kBlockSize)), 0);
    WriteFrame(16, 8);
    PollWithRefresh();
    EXPECT_EQ(TextureSize(), (std::pair{16u, 8u}));
    ::close(fd);
}

// 1024 leaves only the header, 600 cuts into the header, and 0 empties the block.
INSTANTIATE_TEST_SUITE_P(Sizes, ShrunkBlockTest, ::testing::Values(1024, 600, 0));

// A graphics system whose texture creation is where the writer strikes: the block shrinks just
// before the pixels are copied.
class ShrinkingGraphics final : public testing_support::RecordingGraphics {
public:
    // Truncating the block to zero here makes the mapped pixels vanish under memcpy, so the copy
    // is expected to fault and the reader to catch it. Reaching ADD_FAILURE means no fault
    // happened.
    Texture* MakeTexture(unsigned width, unsigned height, int, const void* pixels, bool,
                         bool) override {
        EXPECT_EQ(::ftruncate(fd, 0), 0);
        std::memcpy(copy.data(), pixels, std::size_t{width} * height * 4);  // faults
        ADD_FAILURE() << "the copy should have faulted";
        return nullptr;
    }
    int fd = -1;
    // The copy buffer is sized to kMaxPixelBytes so it can hold any frame that fits the block,
    // which leaves the source as the only place to fault.
    std::vector<std::uint8_t> copy = std::vector<std::uint8_t>(frames::kMaxPixelBytes);
};

// GS points at the shrinking graphics only around the poll. The reader must end with no texture
// and exactly one log line about the shrink. A 1920 x 1080 frame is 8294400 bytes, within
// kMaxPixelBytes.
TEST_F(HostileBlockTest, ShrinkDuringTheTextureCopyIsCaught) {
    ShrinkingGraphics graphics;
    GraphicsSystem* previous = GS;
    GS = &graphics;
    graphics.fd = OpenBlockDirectly();
    ASSERT_GE(graphics.fd, 0);
    WriteFrame(1920, 1080);
    PollWithRefresh();
    GS = previous;
    EXPECT_EQ(Texture(), nullptr);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines.at(0).text.find(L"shrank"), std::wstring::npos);
    ::close(graphics.fd);
}

// A header of 1024 separators has no fields and warns only once over five polls. The six-field
// header that follows re-arms the warning, so the 17-field header after it warns again, for two
// lines in all.
TEST_F(HostileBlockTest, BadHeadersWarnOnceNotEveryFrame) {
    WriteHeader(std::string(1024, '|'));
    for (int i = 0; i < 5; ++i) PollWithoutRefresh();
    EXPECT_EQ(log.lines.size(), 1u);
    WriteHeader("1|a|8|8|b|c");
    PollWithoutRefresh();
    WriteHeader("2|a|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15");
    PollWithoutRefresh();
    EXPECT_EQ(log.lines.size(), 2u) << "a good header re-arms the warning";
}

// The name must outlive the writer while the reader still holds the block, and disappear once both
// are gone.
TEST(FrameBlockLifetimeTest, NameIsGoneOnceReaderAndWriterClose) {
    testing_support::RecordingHost host;
    testing_support::FakeClock clock;
    const String channel = testing_support::UniqueChannel();
    const std::string name = frames::BlockObjectName(channel);
    {
        SharedTexCapture reader;
        reader.SetChannel(channel);
        {
            frames::FrameWriter writer;
            std::string error;
            ASSERT_TRUE(writer.Open(channel, error)) << error;
            const std::vector<std::uint8_t> pixels(16, 1);
            ASSERT_TRUE(writer.WriteFrame(2, 2, pixels.data(), error));
            reader.Poll(0.0f);
        }
        EXPECT_TRUE(NameExists(name));
    }
    EXPECT_FALSE(NameExists(name));
}

// Run as root, this test gives a full-sized block to user 65534. Two polls must yield a single
// warning naming that owner, and no texture.
TEST(FrameBlockOwnerTest, BlockOfAnotherOwnerIsRefusedWithAWarning) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    testing_support::FakeClock clock;
    const String channel = testing_support::UniqueChannel();
    const std::string name = frames::BlockObjectName(channel);
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(frames::kBlockSize)), 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    SharedTexCapture reader;
    reader.SetChannel(channel);
    reader.Poll(0.0f);
    reader.Poll(0.0f);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, LogLevel::kWarning);
    EXPECT_NE(log.lines[0].text.find(L"owned by user 65534"), std::wstring::npos);
    EXPECT_EQ(reader.GetTexture(), nullptr);
    ::close(fd);
    ::shm_unlink(name.c_str());
}

}  // namespace
