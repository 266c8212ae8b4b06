// What the reader says of a block it cannot use, over minutes of host frames: why, in full, the
// first time; then at most a line a minute counting the repeats; a line once it is over. And the
// source shows the channel's frames again once the trouble is gone, never a stranger's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "apps/hostile_writer/hostile_block.h"
#include "tests/reader/reader_fixture.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/small_shared_memory.h"

namespace {

using testing_support::ChildAsOtherUser;
using testing_support::Pattern;

enum class Trouble {
    kBlockTooSmall,           // a block of 4096 bytes at the name
    kHeadersAlternate,        // good and bad headers in turn, one a frame
    kFifoAndBlockAlternate,   // the name a FIFO and a block in turn, each for a second
    kLockedByAnotherProcess,  // the block held under an exclusive lock by another descriptor
    kLockedByAnotherUser,     // the same, by another user who may read the block
    kTakenByAnotherUser,      // the name holds another user's block, with a frame in it
};

struct WarningCase : testing_support::LabelledCase {
    Trouble trouble;
    std::vector<const wchar_t*> first_warning;  // words of the first warning
    bool lasting;                                // it lasts until taken away, and a line says so then
};

constexpr int kMinutes = 3;
constexpr std::uint32_t kFrameMs = 33;
constexpr int kFrames = kMinutes * 60 * 1000 / static_cast<int>(kFrameMs);

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

class ReaderWarningsTest : public testing_support::ReaderFixture, public ::testing::WithParamInterface<WarningCase> {
protected:
    // The fixture's writer is not opened: the trouble comes first.
    void SetUp() override { reader.SetChannel(channel); }
    void TearDown() override {
        other_.reset();
        if (planted_fd_ >= 0) ::close(planted_fd_);
        if (locking_fd_ >= 0) ::close(locking_fd_);
        hostile_.reset();
        ::shm_unlink(object_name_.c_str());
    }

    bool NeedsOtherUser() const {
        return GetParam().trouble == Trouble::kLockedByAnotherUser || GetParam().trouble == Trouble::kTakenByAnotherUser;
    }

    // A block of this user that others may read, `size` bytes, made before the reader's first look.
    void Plant(off_t size) {
        planted_fd_ = ::shm_open(object_name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(planted_fd_, 0);
        ASSERT_EQ(::fchmod(planted_fd_, 0644), 0);
        ASSERT_EQ(::ftruncate(planted_fd_, size), 0);
    }

    void Begin() {
        std::string error;
        switch (GetParam().trouble) {
            case Trouble::kBlockTooSmall: Plant(4096); break;
            case Trouble::kHeadersAlternate: ASSERT_TRUE(writer.Open(channel.CreateUTF8String(), error)) << error; break;
            case Trouble::kFifoAndBlockAlternate:
                hostile_ = std::make_unique<apps::HostileBlock>(object_name_);
                HostileFrame();
                break;
            case Trouble::kLockedByAnotherProcess:
                Plant(static_cast<off_t>(contract::kBlockSize));
                locking_fd_ = ::shm_open(object_name_.c_str(), O_RDONLY, 0);
                ASSERT_GE(locking_fd_, 0);
                ASSERT_EQ(::flock(locking_fd_, LOCK_EX), 0);
                break;
            case Trouble::kLockedByAnotherUser: {
                Plant(static_cast<off_t>(contract::kBlockSize));
                auto lock = [name = object_name_] {
                    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);  // the block is readable by others
                    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;            // kept until the child exits
                };
                other_ = std::make_unique<ChildAsOtherUser>(*user_, lock, [] { return true; });
                ASSERT_TRUE(other_->SetUp());
                break;
            }
            case Trouble::kTakenByAnotherUser: {
                auto take = [name = object_name_] {
                    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)) != 0) return false;
                    void* view = ::mmap(nullptr, contract::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                    if (view == MAP_FAILED) return false;
                    std::memset(static_cast<char*>(view) + contract::kPixelOffset, 0x77, 8 * 4 * 4);
                    std::strcpy(static_cast<char*>(view), "0|stranger|8|4|rgba|frame");
                    return true;
                };
                auto give_up = [name = object_name_] { return ::shm_unlink(name.c_str()) == 0; };
                other_ = std::make_unique<ChildAsOtherUser>(*user_, take, give_up);
                ASSERT_TRUE(other_->SetUp());
                break;
            }
        }
    }

    void EachFrame(int frame) {
        std::string error;
        switch (GetParam().trouble) {
            case Trouble::kHeadersAlternate:
                if (frame % 2 == 0) {
                    ASSERT_TRUE(writer.WriteRawHeader(std::string(contract::kHeaderSize, '|'), error)) << error;
                } else {
                    WriteFrame(8, 4);
                }
                break;
            case Trouble::kFifoAndBlockAlternate:
                if (frame % 30 != 0) break;
                if (frame / 30 % 2 == 0) {
                    ASSERT_TRUE(hostile_->PlaceFifo(error)) << error;
                } else {
                    HostileFrame();
                }
                break;
            default: break;
        }
    }

    // Takes the trouble away and has the channel's own writer write a frame.
    void End() {
        std::string error;
        switch (GetParam().trouble) {
            case Trouble::kBlockTooSmall:
                ASSERT_EQ(::ftruncate(planted_fd_, static_cast<off_t>(contract::kBlockSize)), 0);
                break;
            case Trouble::kFifoAndBlockAlternate: hostile_.reset(); break;
            case Trouble::kLockedByAnotherProcess:
                ::close(locking_fd_);
                locking_fd_ = -1;
                break;
            case Trouble::kLockedByAnotherUser:
            case Trouble::kTakenByAnotherUser: ASSERT_TRUE(other_->Finish()); break;
            case Trouble::kHeadersAlternate: break;
        }
        if (!writer.IsOpen()) {
            ASSERT_TRUE(writer.Open(channel.CreateUTF8String(), error)) << error;
        }
        WriteFrame(16, 8, 9);
    }

    void HostileFrame() {
        std::string error;
        ASSERT_TRUE(hostile_->Create(contract::kBlockSize, error)) << error;
        const std::string header = std::to_string(++hostile_sequence_) + "|h|8|4|a|b";
        std::memcpy(hostile_->Bytes(), header.c_str(), header.size() + 1);
    }

    const std::string object_name_ = contract::SystemBlockName(channel.CreateUTF8String());
    std::optional<testing_support::OtherUser> user_;
    std::unique_ptr<ChildAsOtherUser> other_;
    std::unique_ptr<apps::HostileBlock> hostile_;
    int hostile_sequence_ = 0;
    int planted_fd_ = -1;
    int locking_fd_ = -1;
};

TEST_P(ReaderWarningsTest, SaysWhyOnceThenCountsAMinuteAtATimeAndRecovers) {
    if (NeedsOtherUser()) {
        std::string why_not;
        user_ = testing_support::FindOtherUser(why_not);
        if (!user_) GTEST_SKIP() << why_not;
    }
    Begin();
    if (HasFatalFailure()) return;
    bool stranger_shown = false;
    for (int frame = 0; frame < kFrames; ++frame) {
        EachFrame(frame);
        if (HasFatalFailure()) return;
        clock.Advance(kFrameMs);
        reader.Poll(0.033f);
        stranger_shown = stranger_shown || (Texture() && Texture()->Pixels().at(0) == 0x77);
    }
    EXPECT_FALSE(stranger_shown) << "a frame of another user's block was shown";

    const std::vector<testing_support::LogLine> during = log.lines;
    ASSERT_FALSE(during.empty()) << "the trouble was never told";
    const auto first = std::find_if(during.begin(), during.end(),
                                    [](const testing_support::LogLine& line) { return line.level == LogLevel::kWarning; });
    ASSERT_NE(first, during.end());
    for (const wchar_t* words : GetParam().first_warning) {
        EXPECT_TRUE(Contains(first->text, words)) << testing_support::Narrow(first->text) << "\nlacks "
                                                  << testing_support::Narrow(words);
    }
    // The trouble's line and the line telling it over, at most, for each minute begun; and the
    // count of what was not told.
    std::string told;
    for (const auto& line : during) told += testing_support::Narrow(line.text) + "\n";
    EXPECT_LE(during.size(), std::size_t{2 * (kMinutes + 1)}) << told;
    EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](const testing_support::LogLine& line) {
        return Contains(line.text, L" more times in the last 6");
    })) << told;

    End();
    if (HasFatalFailure()) return;
    log.lines.clear();
    for (int frame = 0; frame < 3 * 30; ++frame) {
        clock.Advance(kFrameMs);
        reader.Poll(0.033f);
    }
    ASSERT_EQ(TextureSize(), (std::pair{16u, 8u})) << "the channel's own frame shows once the trouble is gone";
    EXPECT_EQ(Texture()->Pixels(), Pattern(16, 8, 9));
    // Besides, the kind of the channel's own writer is told when the reader had not read such a
    // writer's header before; that line says nothing of the trouble.
    const std::wstring kind_line = testing_support::WriterKindLine(channel, testing_support::kFrameWriterKind);
    EXPECT_LE(log.Count(kind_line), 1);
    std::erase_if(log.lines, [&](const testing_support::LogLine& line) { return line.text == kind_line; });
    // A trouble that came and went is told over whenever it went; one that lasted, when it ends.
    EXPECT_LE(log.lines.size(), 1u);
    if (GetParam().lasting) {
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines.back().level, LogLevel::kInfo);
        EXPECT_TRUE(Contains(log.lines.back().text, L"again")) << testing_support::Narrow(log.lines.back().text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, ReaderWarningsTest,
    ::testing::Values(
        WarningCase{"BlockTooSmall", Trouble::kBlockTooSmall, {L"SharedTexCapture::Init: Could not map view of file"}, true},
        WarningCase{"GoodAndBadHeadersAlternate", Trouble::kHeadersAlternate, {L"no NUL in its first 1024 bytes"}, false},
        WarningCase{"FifoAndBlockAlternate", Trouble::kFifoAndBlockAlternate, {L"not a regular shared-memory object"}, false},
        WarningCase{"LockedByAnotherProcess", Trouble::kLockedByAnotherProcess,
                    {L"not been ready for more than 1000 ms", L"locked exclusively by another process"}, true},
        WarningCase{"LockedByAnotherUser", Trouble::kLockedByAnotherUser,
                    {L"not been ready for more than 1000 ms", L"locked exclusively by another process"}, true},
        WarningCase{"TakenByAnotherUser", Trouble::kTakenByAnotherUser,
                    {L"the channel is taken", L"belongs to another user, quillet-other (uid ",
                     L"tried again until it is free"},
                    true}),
    testing_support::CaseLabel());

// Shared memory full when the reader first makes the block (a /dev/shm of 4 MiB, in a child of
// its own): said once as such, tried again, and the channel's frames are shown once there is room.
class ReaderNoSpaceTest : public testing_support::ReaderFixture {
protected:
    void SetUp() override { reader.SetChannel(channel); }
};

enum NoSpaceStep { kShown, kNotSaidOnce, kNotResized, kNoRoomLine, kWriterNotOpened, kNotShown };

TEST_F(ReaderNoSpaceTest, IsSaidOnceAndTheChannelIsShownOnceThereIsRoom) {
    std::string why;
    const auto step = testing_support::RunWithSmallSharedMemory(
        contract::kBlockSize / 2,
        [&] {
            constexpr const wchar_t* kNoSpace = L"no space left for the frame block (shared memory is full)";
            for (int frame = 0; frame < 150; ++frame) {  // five seconds
                clock.Advance(kFrameMs);
                reader.Poll(0.033f);
            }
            const auto said = std::count_if(log.lines.begin(), log.lines.end(), [&](const testing_support::LogLine& line) {
                return line.level == LogLevel::kWarning && Contains(line.text, kNoSpace);
            });
            if (said != 1) return kNotSaidOnce;
            if (!testing_support::ResizeSharedMemory(2 * contract::kBlockSize)) return kNotResized;
            for (int frame = 0; frame < 45; ++frame) {  // past the second after which the reader tries again
                clock.Advance(kFrameMs);
                reader.Poll(0.033f);
            }
            const bool room_told = std::any_of(log.lines.begin(), log.lines.end(), [](const testing_support::LogLine& line) {
                return Contains(line.text, L"there is room for the frame block again");
            });
            if (!room_told) return kNoRoomLine;
            std::string error;
            if (!writer.Open(channel.CreateUTF8String(), error)) return kWriterNotOpened;
            WriteFrame(16, 8, 9);
            clock.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
            reader.Poll(0.033f);
            return Texture() && Texture()->Width() == 16 ? kShown : kNotShown;
        },
        why);
    if (!step) GTEST_SKIP() << why;
    EXPECT_EQ(*step, kShown) << "1 not said once, 2 no resize, 3 no line once there is room, 4 no writer, 5 not shown";
}

}  // namespace
