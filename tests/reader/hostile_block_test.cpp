// Writers that break the rules must not be able to crash the host, make it read out of bounds,
// stall its render thread or leave host code half run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <ostream>

#include "tests/reader/reader_fixture.h"
#include "tests/support/case_label.h"
#include "tests/support/name_tampering.h"
#include "tests/support/sigbus_handler.h"

namespace {

using testing_support::NameReplacement;
using testing_support::ReaderFixture;

constexpr const wchar_t* kMapWarning = L"SharedTexCapture::Init: Could not map view of file";

bool NameExists(const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

int CountContaining(const testing_support::CapturingLog& log, const wchar_t* part) {
    int count = 0;
    for (const auto& line : log.lines) count += line.text.find(part) != std::wstring::npos;
    return count;
}

class HostileBlockTest : public ReaderFixture {
protected:
    // Another handle on the reader's block, through which the test misbehaves.
    int OpenBlockDirectly() {
        return ::shm_open(contract::SystemBlockName(channel.CreateUTF8String()).c_str(), O_RDWR, 0);
    }
};

// A block that someone other than the reader made, unsized, before the reader's first poll.
class PlantedBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        reader.SetChannel(channel);
    }
    void TearDown() override {
        ::close(fd);
        ::shm_unlink(name.c_str());
    }
    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    testing_support::FakeClock clock;
    const String channel = testing_support::UniqueChannel();
    const std::string name = contract::SystemBlockName(channel.CreateUTF8String());
    int fd = -1;
    SharedTexCapture reader;
};

// The warning's repeats within the minute are counted, not written: the reader's warnings test
// follows them over minutes.
TEST_F(PlantedBlockTest, BlockTooSmallWarnsOnceAndReadsNothing) {
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    for (int i = 0; i < 3; ++i) {
        clock.Advance(2000);
        reader.Poll(0.0f);
    }
    EXPECT_EQ(log.Count(kMapWarning), 1);
    EXPECT_EQ(reader.GetTexture(), nullptr);
    EXPECT_TRUE(host.graphics.calls.empty());
}

struct ShrinkCase : testing_support::LabelledCase {
    off_t size;
    int shrank_warnings;  // a shrink that takes the header's page is noticed by the next poll
};

class ShrunkBlockTest : public HostileBlockTest, public ::testing::WithParamInterface<ShrinkCase> {};

// A poll that only reads the header does not look at the block's size; the size is checked at
// each refresh, and from then on every poll finds it too small, told once, until the block is
// large enough again.
TEST_P(ShrunkBlockTest, ShrinkBetweenPollsKeepsTheLastTextureAndWarns) {
    WriteFrame(64, 32);
    PollWithRefresh();
    ASSERT_NE(Texture(), nullptr);
    const int fd = OpenBlockDirectly();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, GetParam().size), 0);
    PollWithoutRefresh();
    PollWithRefresh();
    PollWithoutRefresh();
    EXPECT_EQ(log.Count(kMapWarning), 1);
    EXPECT_EQ(CountContaining(log, L"shrank"), GetParam().shrank_warnings);
    EXPECT_EQ(TextureSize(), (std::pair{64u, 32u}));
    EXPECT_EQ(Size(), (std::pair{64.0f, 32.0f}));
    // Grown back, the block is read again.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)), 0);
    WriteFrame(16, 8);
    PollWithRefresh();
    EXPECT_EQ(TextureSize(), (std::pair{16u, 8u}));
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShrunkBlockTest,
                         ::testing::Values(ShrinkCase{"HeaderOnly", 1024, 0},
                                           ShrinkCase{"PartOfTheHeader", 600, 0},
                                           ShrinkCase{"Empty", 0, 1}),
                         testing_support::CaseLabel());

// A graphics system that allocates and takes a lock before it copies the pixels, as a host's
// may; the writer strikes during the copy by shrinking the block to nothing.
class LockingGraphics final : public testing_support::RecordingGraphics {
public:
    Texture* MakeTexture(unsigned width, unsigned height, int format, const void* pixels, bool mipmaps,
                         bool is_static) override {
        if (!shrink_during_copy) return inner->MakeTexture(width, height, format, pixels, mipmaps, is_static);
        std::lock_guard lock(mutex);
        auto copy = std::make_unique<std::uint8_t[]>(std::size_t{width} * height * 4);
        EXPECT_EQ(::ftruncate(fd, 0), 0);
        std::memcpy(copy.get(), pixels, std::size_t{width} * height * 4);  // faults
        ++completed_copies;
        return inner->MakeTexture(width, height, format, copy.get(), mipmaps, is_static);
    }
    // Makes the textures, which outlive this graphics system in the reader.
    GraphicsSystem* inner = nullptr;
    int fd = -1;
    bool shrink_during_copy = true;
    int completed_copies = 0;
    std::mutex mutex;
};

// What sits over our SIGBUS handler when the fault comes.
enum class LaterHandler { kNone, kForeign, kDefault };

struct CopyFaultCase : testing_support::LabelledCase {
    LaterHandler later_handler;
};

// Were the fault ever to reach it, the process would end: the test would fail loudly.
void EndingHandler(int) { ::_exit(86); }

class ShrinkDuringCopyTest : public HostileBlockTest, public ::testing::WithParamInterface<CopyFaultCase> {
protected:
    void InstallLaterHandler() {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = GetParam().later_handler == LaterHandler::kForeign ? EndingHandler : SIG_DFL;
        if (GetParam().later_handler != LaterHandler::kNone) ::sigaction(SIGBUS, &action, nullptr);
    }
    testing_support::SigbusHandlerRestorer restorer;
};

// The host's code runs to its end: its allocation is freed, its lock released, and the texture
// made from zeros is thrown away; the next good frame shows.
TEST_P(ShrinkDuringCopyTest, HostCodeRunsToItsEndAndTheNextFrameShows) {
    LockingGraphics graphics;
    graphics.inner = &host.graphics;
    GS = &graphics;
    graphics.fd = OpenBlockDirectly();
    ASSERT_GE(graphics.fd, 0);
    WriteFrame(8, 4);
    graphics.shrink_during_copy = false;
    PollWithRefresh();
    ASSERT_NE(Texture(), nullptr);
    InstallLaterHandler();

    graphics.shrink_during_copy = true;
    WriteFrame(1920, 1080);
    PollWithRefresh();
    EXPECT_EQ(graphics.completed_copies, 1);
    EXPECT_EQ(Texture(), nullptr) << "a texture made from a faulted copy is discarded";
    EXPECT_TRUE(graphics.mutex.try_lock()) << "the host's lock was left held";
    graphics.mutex.unlock();
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines.at(0).text, testing_support::WriterKindLine(channel, testing_support::kFrameWriterKind));
    EXPECT_NE(log.lines.at(1).text.find(L"shrank"), std::wstring::npos);

    graphics.shrink_during_copy = false;
    ASSERT_EQ(::ftruncate(graphics.fd, static_cast<off_t>(contract::kBlockSize)), 0);
    WriteFrame(32, 16, 5);
    PollWithRefresh();
    ASSERT_EQ(TextureSize(), (std::pair{32u, 16u}));
    EXPECT_EQ(Texture()->Pixels(), testing_support::Pattern(32, 16, 5));
    GS = &host.graphics;
    ::close(graphics.fd);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ShrinkDuringCopyTest,
                         ::testing::Values(CopyFaultCase{"OursAlone", LaterHandler::kNone},
                                           CopyFaultCase{"AnotherHandlerOverOurs", LaterHandler::kForeign},
                                           CopyFaultCase{"DefaultActionOverOurs", LaterHandler::kDefault}),
                         testing_support::CaseLabel());

TEST_F(HostileBlockTest, BadHeadersWarnOnceNotEveryFrame) {
    WriteHeader(std::string(1024, '|'));
    for (int i = 0; i < 5; ++i) PollWithoutRefresh();
    EXPECT_EQ(log.lines.size(), 1u);
    WriteHeader("1|a|8|8|b|c");
    PollWithoutRefresh();
    WriteHeader("2|a|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15");
    PollWithoutRefresh();
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[1].text, testing_support::WriterKindLine(channel, contract::WriterKind::kToday))
        << "the first complete header tells what writer the block has";
    EXPECT_EQ(log.lines[2].level, LogLevel::kInfo);
    EXPECT_NE(log.lines[2].text.find(L"headers are good again"), std::wstring::npos) << "a good header is told";
    EXPECT_NE(log.lines[3].text.find(L"more than 16 fields"), std::wstring::npos) << "another problem is told";
}

TEST_F(HostileBlockTest, TwoAlternatingBadHeadersWarnOnceEach) {
    for (int i = 0; i < 4; ++i) {
        WriteHeader(std::string(1024, '|'));
        PollWithoutRefresh();
        WriteHeader("2|a|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15");
        PollWithoutRefresh();
    }
    EXPECT_EQ(log.lines.size(), 2u);
}

struct RenameCase : testing_support::LabelledCase {
    NameReplacement replacement;
    bool writable;  // a proper block can be had under the name again
};

class NameReplacedUnderTheReaderTest : public HostileBlockTest,
                                       public ::testing::WithParamInterface<RenameCase> {
protected:
    void TearDown() override { testing_support::ClearName(contract::SystemBlockName(channel.CreateUTF8String())); }
};

// The writer re-checks its name within a second and the reader at each refresh, so both end up
// on whatever block the name leads to now; what is not a block is refused, and nobody waits on it.
TEST_P(NameReplacedUnderTheReaderTest, NewFrameShowsAfterOneRefreshAndNothingBlocks) {
    WriteFrame(64, 32);
    PollWithRefresh();
    ASSERT_EQ(TextureSize(), (std::pair{64u, 32u}));
    const std::string object_name = contract::SystemBlockName(channel.CreateUTF8String());
    if (!testing_support::ReplaceName(object_name, GetParam().replacement, static_cast<off_t>(contract::kBlockSize))) {
        ASSERT_EQ(GetParam().replacement, NameReplacement::kDevice) << "cannot put it at the name";
        GTEST_SKIP() << "making a device needs a right this process lacks";
    }

    clock.Advance(writer::FrameWriter::kNameCheckIntervalMs + 1);
    const auto pixels = testing_support::Pattern(16, 8, 4);
    std::string error;
    EXPECT_EQ(writer.WriteFrame(16, 8, pixels.data(), error), GetParam().writable) << error;
    PollWithRefresh();
    if (GetParam().writable) {
        ASSERT_EQ(TextureSize(), (std::pair{16u, 8u}));
        EXPECT_EQ(Texture()->Pixels(), pixels);
        EXPECT_EQ(log.Texts(), std::vector<std::wstring>{
                                   testing_support::WriterKindLine(channel, testing_support::kFrameWriterKind)})
            << "the writer's kind is told once, for the block before and the one now under the name";
    } else {
        EXPECT_EQ(TextureSize(), (std::pair{64u, 32u})) << "the last frame stays";
        PollWithRefresh();
        EXPECT_EQ(CountContaining(log, L"cannot open the frame block"), 1);
        // Once the name is free again, writer and reader meet on a new block.
        testing_support::ClearName(object_name);
        EXPECT_TRUE(writer.WriteFrame(16, 8, pixels.data(), error)) << error;
        PollWithRefresh();
        EXPECT_EQ(TextureSize(), (std::pair{16u, 8u}));
    }
    // Destruction does not wait on what sits at the name either.
    SharedTexCapture other;
    other.SetChannel(channel);
    other.Poll(0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, NameReplacedUnderTheReaderTest,
    ::testing::Values(RenameCase{"RecreatedWithNewFrames", NameReplacement::kRecreated, true},
                      RenameCase{"UnlinkedOnly", NameReplacement::kRemoved, true},
                      RenameCase{"Fifo", NameReplacement::kFifo, false},
                      RenameCase{"Symlink", NameReplacement::kSymlink, false},
                      RenameCase{"Directory", NameReplacement::kDirectory, false},
                      RenameCase{"Socket", NameReplacement::kSocket, false},
                      RenameCase{"Device", NameReplacement::kDevice, false}),
    testing_support::CaseLabel());

// Another holder in the middle of creating or removing the block: the poll returns at once with
// nothing to show and, for less than a second, no warning, and the block shows once it is ready.
TEST_F(PlantedBlockTest, PollNeitherWaitsNorWarnsWhileTheBlockIsNotReadyAndShowsItOnceItIs) {
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    reader.Poll(0.0f);  // created, not sized yet
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)), 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    clock.Advance(SharedTexCapture::kPatienceMs);
    reader.Poll(0.0f);  // sized, but locked by a holder that is closing
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(reader.GetTexture(), nullptr);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);

    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(channel.CreateUTF8String(), error)) << error;
    const std::vector<std::uint8_t> pixels(8 * 4 * 4, 3);
    ASSERT_TRUE(writer.WriteFrame(8, 4, pixels.data(), error)) << error;
    clock.Advance(2000);
    reader.Poll(0.0f);
    EXPECT_NE(reader.GetTexture(), nullptr);
}

// Planted by another user, who holds it under an exclusive lock: refused at the first poll, with
// one warning, and no wait on the planter's lock.
TEST_F(PlantedBlockTest, BlockOfAnotherOwnerIsRefusedAtOnceWithAWarning) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)), 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    reader.Poll(0.0f);
    reader.Poll(0.0f);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, LogLevel::kWarning);
    EXPECT_NE(log.lines[0].text.find(L"the channel is taken"), std::wstring::npos);
    EXPECT_NE(log.lines[0].text.find(L"(uid 65534)"), std::wstring::npos);
    EXPECT_EQ(reader.GetTexture(), nullptr);
}

TEST(FrameBlockLifetimeTest, NameIsGoneOnceReaderAndWriterClose) {
    testing_support::RecordingHost host;
    testing_support::FakeClock clock;
    const String channel = testing_support::UniqueChannel();
    const std::string name = contract::SystemBlockName(channel.CreateUTF8String());
    {
        SharedTexCapture reader;
        reader.SetChannel(channel);
        {
            writer::FrameWriter writer;
            std::string error;
            ASSERT_TRUE(writer.Open(channel.CreateUTF8String(), error)) << error;
            const std::vector<std::uint8_t> pixels(16, 1);
            ASSERT_TRUE(writer.WriteFrame(2, 2, pixels.data(), error));
            reader.Poll(0.0f);
        }
        EXPECT_TRUE(NameExists(name));
    }
    EXPECT_FALSE(NameExists(name));
}

TEST(FrameBlockLifetimeTest, AWriterOpenedTwiceLeavesNoNameBehind) {
    const String first = testing_support::UniqueChannel();
    const String second = testing_support::UniqueChannel();
    {
        writer::FrameWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(first.CreateUTF8String(), error)) << error;
        ASSERT_TRUE(writer.Open(second.CreateUTF8String(), error)) << error;
        EXPECT_FALSE(NameExists(contract::SystemBlockName(first.CreateUTF8String())));
    }
    EXPECT_FALSE(NameExists(contract::SystemBlockName(second.CreateUTF8String())));
}

}  // namespace
