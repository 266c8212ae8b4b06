/*
 * Tests SharedBlock, the layer that opens, sizes, maps and releases one named POSIX shared memory
 * block. Helpers make objects with shm_open directly to act as another program, a crashed creator
 * or another user, and the tests check what Open answers for each case. Further tests cover how
 * holders share and release the name, and a block shrinking under a view, where SIGBUS is answered
 * on zeros, reported by EndAccess and passed on to other handlers when it is not the layer's.
 * Tests that change process-wide state, such as the SIGBUS handler or the size of /dev/shm, run in
 * children or restore the state when they end.
 */
#include "platform/shared_block.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "platform/posix/view_faults.h"
#include "platform/shared_objects.h"
#include "tests/support/case_label.h"
#include "tests/support/child_process.h"
#include "tests/support/name_tampering.h"
#include "tests/support/other_user.h"
#include "tests/support/sigbus_handler.h"
#include "tests/support/small_shared_memory.h"

namespace {

using platform::BlockOpen;
using platform::SharedBlock;
using testing_support::NameReplacement;
using testing_support::SigbusHandlerRestorer;

// Most tests ask for this many bytes. FullSharedMemoryTest gives its child half of it as all of
// shared memory, and later twice it.
constexpr std::size_t kSize = 8388608;

// An object name of this test process.
std::string UniqueBlock(const std::string& what) {
    // The counter is atomic because the race test opens blocks from two threads; the pid keeps
    // runs of concurrent test processes apart.
    static std::atomic<int> counter{0};
    return "/quillet-test-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// The BlockOpen outcome is dropped, so callers judge the result by IsValid and error.
SharedBlock OpenBlock(const std::string& name, std::size_t size, std::string& error) {
    SharedBlock block;
    SharedBlock::Open(name, size, block, error);
    return block;
}

bool NameExists(const std::string& object_name) {
    // Any failure to open, including a refused permission, reads as absent.
    const int fd = ::shm_open(object_name.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// An object made behind the layer's back, as another program might leave it.
int CreateObjectDirectly(const std::string& object_name, off_t size, mode_t mode = 0600) {
    // O_EXCL makes this fail on an existing name. The mode is set afterwards with fchmod because
    // the umask can narrow the mode given to shm_open. The caller owns the descriptor and the
    // name, and must close and unlink both.
    const int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 && (::ftruncate(fd, size) != 0 || ::fchmod(fd, mode) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

mode_t ModeOf(const std::string& object_name) {
    struct stat status {};
    ::stat(platform::SharedObjectPath(object_name).c_str(), &status);
    return status.st_mode & 0777;
}

// Pages held from the start: no later touch of the block can fault because shared memory filled.
std::size_t BytesHeld(const std::string& object_name) {
    struct stat status {};
    if (::stat(platform::SharedObjectPath(object_name).c_str(), &status) != 0) return 0;
    // st_blocks counts 512-byte units, so an 8388608-byte block fully allocated gives at least
    // 16384 blocks.
    return static_cast<std::size_t>(status.st_blocks) * 512;
}

TEST(SharedBlockTest, NewBlockIsZeroedPrivateFullSizeAndGivenAllItsPagesWhateverTheUmask) {
    const std::string name = UniqueBlock("new");
    // With the umask cleared, a layer that relied on the umask alone would leave the block open to
    // others; the umask is restored straight after the open.
    const mode_t previous_umask = ::umask(0);
    std::string error;
    SharedBlock block = OpenBlock(name, kSize, error);
    ::umask(previous_umask);
    ASSERT_TRUE(block.IsValid()) << error;
    EXPECT_EQ(block.CurrentSize(), kSize);
    EXPECT_EQ(ModeOf(name), 0600u);
    // Allocation is counted before any byte is touched, so only an up-front allocation passes.
    EXPECT_GE(BytesHeld(name), kSize) << "the block's pages are left to be found at the first touch";
    const std::uint8_t* view = block.MapView(kSize, error);
    ASSERT_NE(view, nullptr) << error;
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[kSize - 1], 0);
}

TEST(SharedBlockTest, LastHolderRemovesTheName) {
    const std::string name = UniqueBlock("lifetime");
    std::string error;
    {
        SharedBlock first = OpenBlock(name, kSize, error);
        ASSERT_TRUE(first.IsValid()) << error;
        {
            SharedBlock second = OpenBlock(name, kSize, error);
            ASSERT_TRUE(second.IsValid()) << error;
            std::uint8_t* writable = second.MapWritableView(kSize, error);
            ASSERT_NE(writable, nullptr) << error;
            // Written through the second holder's view and then read back through the first
            // holder's own view, which shows both hold the same object.
            writable[5] = 42;
        }
        // The second holder closing must not remove the name while the first still holds the
        // block.
        EXPECT_TRUE(NameExists(name)) << "removed while a holder remains";
        EXPECT_EQ(first.MapView(kSize, error)[5], 42);
    }
    // Once the first holder, the last one, is gone, the name is gone too.
    EXPECT_FALSE(NameExists(name));
}

TEST(SharedBlockTest, ABlockReplacedByMoveAssignmentLetsItsNameGo) {
    const std::string first_name = UniqueBlock("moved-first");
    const std::string second_name = UniqueBlock("moved-second");
    std::string error;
    SharedBlock block = OpenBlock(first_name, kSize, error);
    ASSERT_TRUE(block.IsValid()) << error;
    // Opening into an existing SharedBlock replaces it, and the replaced block, having no other
    // holder, removes its name.
    ASSERT_EQ(SharedBlock::Open(second_name, kSize, block, error), BlockOpen::kOpened) << error;
    EXPECT_FALSE(NameExists(first_name));
    // Assigning an empty block releases the second one the same way.
    block = SharedBlock();
    EXPECT_FALSE(NameExists(second_name));
}

TEST(SharedBlockTest, ExistingBlockKeepsItsSizeAndASmallOneCannotBeMapped) {
    const std::string name = UniqueBlock("small");
    // A one-page object made directly. Open keeps an existing size, so mapping kSize must fail
    // with a reason that mentions "smaller".
    const int fd = CreateObjectDirectly(name, 4096);
    ASSERT_GE(fd, 0);
    std::string error;
    {
        SharedBlock block = OpenBlock(name, kSize, error);
        ASSERT_TRUE(block.IsValid()) << error;
        EXPECT_EQ(block.CurrentSize(), 4096u);
        EXPECT_EQ(block.MapView(kSize, error), nullptr);
        EXPECT_NE(error.find("smaller"), std::string::npos) << error;
    }
    ::close(fd);
    ::shm_unlink(name.c_str());
}

struct ModeCase : testing_support::LabelledCase {
    mode_t mode;
    BlockOpen outcome;
};

class BlockModeTest : public ::testing::TestWithParam<ModeCase> {};

// Others may read a block, never write it.
TEST_P(BlockModeTest, OnlyTheOwnerMayWrite) {
    const std::string name = UniqueBlock("mode");
    const int fd = CreateObjectDirectly(name, static_cast<off_t>(kSize), GetParam().mode);
    ASSERT_GE(fd, 0);
    SharedBlock block;
    std::string error;
    EXPECT_EQ(SharedBlock::Open(name, kSize, block, error), GetParam().outcome) << error;
    EXPECT_EQ(block.IsValid(), GetParam().outcome == BlockOpen::kOpened);
    if (GetParam().outcome == BlockOpen::kRefused) {
        EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;
    }
    // The block is released before the name is unlinked, so the test still owns the cleanup.
    block = SharedBlock();
    ::close(fd);
    ::shm_unlink(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlockModeTest,
    ::testing::Values(ModeCase{"Private", 0600, BlockOpen::kOpened},
                      ModeCase{"GroupReads", 0640, BlockOpen::kOpened},
                      ModeCase{"AllRead", 0644, BlockOpen::kOpened},
                      ModeCase{"GroupWrites", 0660, BlockOpen::kRefused},
                      ModeCase{"OthersWrite", 0602, BlockOpen::kRefused}),
    testing_support::CaseLabel());

// A block another user planted is refused before any lock is tried, so the lock the planter
// holds cannot make the opener wait; the channel is taken, and the owner named.
TEST(SharedBlockTest, BlockOfAnotherOwnerIsRefusedAtOnceEvenUnderTheirExclusiveLock) {
    // Only root can chown an object to another uid.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
    const std::string name = UniqueBlock("owner");
    const int fd = CreateObjectDirectly(name, static_cast<off_t>(kSize));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    // This exclusive lock comes from another open of the object, so it would conflict with any
    // flock the layer tried. Getting kTaken instead of kNotReady or a hang shows the owner is
    // checked first.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SharedBlock block;
    std::string error;
    EXPECT_EQ(SharedBlock::Open(name, kSize, block, error), BlockOpen::kTaken);
    EXPECT_NE(error.find("the channel is taken"), std::string::npos) << error;
    // The error must name the uid the object was given.
    EXPECT_NE(error.find("(uid 65534)"), std::string::npos) << error;
    ::close(fd);
    ::shm_unlink(name.c_str());
}

// A user who may read another user's block but not write it cannot even open it as a holder does:
// still a taken channel, naming the owner, with the block left as it was.
TEST(SharedBlockTest, AnOpenerWhoCannotWriteAnotherUsersBlockIsToldTheChannelIsTaken) {
    std::string why_not;
    const auto user = testing_support::FindOtherUser(why_not);
    if (!user) GTEST_SKIP() << why_not;
    const std::string name = UniqueBlock("taken");
    // Mode 0644 lets the other user read the object but not write it.
    const int fd = CreateObjectDirectly(name, static_cast<off_t>(kSize), 0644);
    ASSERT_GE(fd, 0);
    const std::string owner = "(uid " + std::to_string(::geteuid()) + ")";
    // Runs as the other user in a child. It passes only if Open says the channel is taken and
    // names the real owner.
    auto open_as_other_user = [&] {
        SharedBlock block;
        std::string error;
        return SharedBlock::Open(name, kSize, block, error) == BlockOpen::kTaken &&
               error.find("the channel is taken") != std::string::npos && error.find(owner) != std::string::npos;
    };
    testing_support::ChildAsOtherUser other(*user, open_as_other_user, [] { return true; });
    EXPECT_TRUE(other.SetUp()) << "not told the channel is taken by " << owner;
    EXPECT_TRUE(other.Finish());
    // The failed open must not have changed the owner or size of the object or removed its name.
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), kSize);
    EXPECT_TRUE(NameExists(name));
    ::close(fd);
    ::shm_unlink(name.c_str());
}

struct NameCase : testing_support::LabelledCase {
    std::size_t length;  // characters after the prefix "n"
    BlockOpen outcome;
};

class BlockNameLengthTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(BlockNameLengthTest, TheSystemTakes255BytesAfterTheSlash) {
    // The system limit counts bytes after the slash, which are one "n" plus length bytes: 254
    // gives 255 bytes and opens, 255 gives 256 and is refused.
    const std::string name = "/n" + std::string(GetParam().length, 'q');
    SharedBlock block;
    std::string error;
    EXPECT_EQ(SharedBlock::Open(name, 4096, block, error), GetParam().outcome) << error;
    block = SharedBlock();
    // An opened block is removed by its last holder, and a refused one is never made, so neither
    // leaves the name behind.
    EXPECT_FALSE(NameExists(name));
}

INSTANTIATE_TEST_SUITE_P(Lengths, BlockNameLengthTest,
                         ::testing::Values(NameCase{"Bytes255", 254, BlockOpen::kOpened},
                                           NameCase{"Bytes256", 255, BlockOpen::kRefused}),
                         testing_support::CaseLabel());

// A name the system would read as another one, or as none, is refused rather than cut short.
struct MisreadCase : testing_support::LabelledCase {
    std::string name;
};

class MisreadNameTest : public ::testing::TestWithParam<MisreadCase> {};

TEST_P(MisreadNameTest, IsRefused) {
    const std::string& name = GetParam().name;
    SharedBlock block;
    std::string error;
    // Refused before anything is made, with the reason naming the name as invalid.
    EXPECT_EQ(SharedBlock::Open(name, 4096, block, error), BlockOpen::kRefused);
    EXPECT_NE(error.find("invalid shared memory name"), std::string::npos) << error;
    // c_str stops at an embedded NUL, so for the first case this checks that the shortened name
    // the system would see was never made.
    EXPECT_FALSE(NameExists(name.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Names, MisreadNameTest,
                         ::testing::Values(MisreadCase{{"NulInside"}, std::string("/quillet-test\0x", 15)},
                                           MisreadCase{{"SecondSlash"}, "/quillet/test"},
                                           MisreadCase{{"NoLeadingSlash"}, "quillet-test"}),
                         testing_support::CaseLabel());

// Two situations in which another holder is in the middle of something: the open answers "not
// ready" at once instead of waiting, and succeeds once the other is done.
TEST(SharedBlockTest, BlockNotSizedYetIsNotReadyUntilItsCreatorSizesIt) {
    const std::string name = UniqueBlock("unsized");
    const int fd = CreateObjectDirectly(name, 0);
    ASSERT_GE(fd, 0);
    // Size 0 under a shared lock looks like a creator that has made the name but not sized it yet.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0) << "a creator holds its block from the start";
    SharedBlock block;
    std::string error;
    EXPECT_EQ(SharedBlock::Open(name, kSize, block, error), BlockOpen::kNotReady) << error;
    // Once the creator has sized the block, the same open succeeds.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    EXPECT_EQ(SharedBlock::Open(name, kSize, block, error), BlockOpen::kOpened) << error;
    ::close(fd);
}

// Its creator died between making it and sizing it: nobody holds it, so the opener sizes it.
TEST(SharedBlockTest, BlockLeftUnsizedByItsCreatorIsSizedByTheNextOpener) {
    const std::string name = UniqueBlock("abandoned");
    const int fd = CreateObjectDirectly(name, 0);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string error;
    SharedBlock block = OpenBlock(name, kSize, error);
    ASSERT_TRUE(block.IsValid()) << error;
    EXPECT_EQ(block.CurrentSize(), kSize);
}

TEST(SharedBlockTest, BlockUnderAnExclusiveLockIsNotReadyUntilReleased) {
    const std::string name = UniqueBlock("locked");
    const int fd = CreateObjectDirectly(name, static_cast<off_t>(kSize));
    ASSERT_GE(fd, 0);
    // Another holder in the middle of something holds this lock; Open must answer at once rather
    // than wait on it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SharedBlock block;
    std::string error;
    EXPECT_EQ(SharedBlock::Open(name, kSize, block, error), BlockOpen::kNotReady) << error;
    ASSERT_EQ(::flock(fd, LOCK_UN), 0);
    EXPECT_EQ(SharedBlock::Open(name, kSize, block, error), BlockOpen::kOpened) << error;
    ::close(fd);
}

struct ReplacementCase : testing_support::LabelledCase {
    NameReplacement replacement;
    BlockOpen reopen;  // what opening the name gives afterwards
};

class NameReplacedTest : public ::testing::TestWithParam<ReplacementCase> {};

// Whatever now sits at the name, the holder notices without blocking, opens only a proper
// block, and closes at once without removing what is not its own.
TEST_P(NameReplacedTest, HolderNoticesAndClosesAtOnce) {
    const std::string name = UniqueBlock("replaced");
    const std::string object_name = name;
    std::string error;
    SharedBlock reopened;
    {
        SharedBlock block = OpenBlock(name, kSize, error);
        ASSERT_TRUE(block.IsValid()) << error;
        EXPECT_TRUE(block.IsStillNamed());
        // Only making a device may fail for lack of a right; any other failure to replace the name
        // is a test error.
        if (!testing_support::ReplaceName(object_name, GetParam().replacement, static_cast<off_t>(kSize))) {
            ASSERT_EQ(GetParam().replacement, NameReplacement::kDevice) << "cannot put it at the name";
            GTEST_SKIP() << "making a device needs a right this process lacks";
        }
        // Each kind of replacement, including plain removal, must show the holder that its name no
        // longer leads to its block.
        EXPECT_FALSE(block.IsStillNamed());
        // A removed or recreated name leads to an ordinary object or to none, and opens. A fifo,
        // symlink, directory, socket or device is refused with a reason.
        EXPECT_EQ(SharedBlock::Open(name, kSize, reopened, error), GetParam().reopen) << error;
        if (GetParam().reopen == BlockOpen::kRefused) {
            EXPECT_FALSE(error.empty());
        }
    }
    // When the old holder closes at the end of the scope, it must leave alone whatever now sits at
    // the name. Only the Removed case has nothing there.
    EXPECT_TRUE(GetParam().replacement == NameReplacement::kRemoved ||
                ::access(platform::SharedObjectPath(object_name).c_str(), F_OK) == 0)
        << "the old holder removed what it does not hold";
    EXPECT_EQ(reopened.IsStillNamed(), GetParam().reopen == BlockOpen::kOpened);
    reopened = SharedBlock();
    // Removes whatever the replacement left at the name.
    testing_support::ClearName(object_name);
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, NameReplacedTest,
    ::testing::Values(ReplacementCase{"Removed", NameReplacement::kRemoved, BlockOpen::kOpened},
                      ReplacementCase{"Recreated", NameReplacement::kRecreated, BlockOpen::kOpened},
                      ReplacementCase{"Fifo", NameReplacement::kFifo, BlockOpen::kRefused},
                      ReplacementCase{"Symlink", NameReplacement::kSymlink, BlockOpen::kRefused},
                      ReplacementCase{"Directory", NameReplacement::kDirectory, BlockOpen::kRefused},
                      ReplacementCase{"Socket", NameReplacement::kSocket, BlockOpen::kRefused},
                      ReplacementCase{"Device", NameReplacement::kDevice, BlockOpen::kRefused}),
    testing_support::CaseLabel());

// A handler someone else installs after ours; it answers faults outside our views by mapping a
// zero page there, and counts them.
std::atomic<int> g_foreign_faults{0};
// Masks the fault address down to its 4096-byte page and maps a private, read-only zero page over
// it with MAP_FIXED. The faulting read then succeeds when retried, instead of faulting again.
void ForeignHandler(int, siginfo_t* info, void*) {
    ++g_foreign_faults;
    const auto page = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~std::uintptr_t{4095};
    ::mmap(reinterpret_cast<void*>(page), 4096, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

enum class OtherHandler { kNone, kForeign, kDefault };

struct FaultCase : testing_support::LabelledCase {
    OtherHandler installed_after_ours;
};

class ViewFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    // Runs after the block is mapped, so the foreign handler or SIG_DFL goes over the layer's
    // handler. kNone leaves the layer's handler in place.
    void InstallOtherHandler() {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        if (GetParam().installed_after_ours == OtherHandler::kForeign) {
            action.sa_sigaction = ForeignHandler;
            action.sa_flags = SA_SIGINFO;
        } else {
            action.sa_handler = SIG_DFL;
        }
        if (GetParam().installed_after_ours != OtherHandler::kNone) ::sigaction(SIGBUS, &action, nullptr);
    }
    // Puts back the SIGBUS disposition in force before the test, so a handler installed here does
    // not reach later tests.
    SigbusHandlerRestorer restorer;
};

TEST_P(ViewFaultTest, ReadPastAShrunkBlockCompletesOnZerosAndIsReported) {
    const std::string name = UniqueBlock("shrink");
    std::string error;
    SharedBlock block = OpenBlock(name, kSize, error);
    ASSERT_TRUE(block.IsValid()) << error;
    std::uint8_t* writable = block.MapWritableView(kSize, error);
    ASSERT_NE(writable, nullptr) << error;
    writable[10] = 7;
    writable[kSize / 2] = 9;
    InstallOtherHandler();
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Shrinks the object through a separate descriptor to 1024 bytes. The first page of the view
    // stays backed, and reading any later page raises SIGBUS.
    ASSERT_EQ(::ftruncate(fd, 1024), 0);

    const int foreign_faults_before = g_foreign_faults.load();
    block.BeginAccess();
    volatile std::uint8_t early = writable[10];
    // Byte 10 lies in the surviving first page, so this access ends without a fault and still
    // reads 7.
    EXPECT_TRUE(block.EndAccess()) << "the first page is still there";
    EXPECT_EQ(early, 7);

    block.BeginAccess();
    volatile std::uint8_t late = writable[kSize / 2];
    // Byte kSize / 2 lies past the shrunk end. The table requires the fault to be answered and
    // reported even when SIG_DFL or a foreign handler was installed over the layer's.
    EXPECT_FALSE(block.EndAccess());
    EXPECT_EQ(late, 0) << "the faulting read completes on zeros";

    // The view is gone; mapping again sees the block as it now is.
    EXPECT_EQ(block.MapView(kSize, error), nullptr);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    const std::uint8_t* view = block.MapView(kSize, error);
    ASSERT_NE(view, nullptr) << error;
    block.BeginAccess();
    // A second fault in a new view checks that answering the first one did not disarm the handler.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    late = view[kSize - 1];
    EXPECT_FALSE(block.EndAccess()) << "answering re-arms";
    // Faults inside the layer's views must not reach the foreign handler as well.
    EXPECT_EQ(g_foreign_faults.load(), foreign_faults_before) << "our faults are not passed on";
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ViewFaultTest,
                         ::testing::Values(FaultCase{"OursAlone", OtherHandler::kNone},
                                           FaultCase{"ForeignHandlerInstalledOverOurs", OtherHandler::kForeign},
                                           FaultCase{"ResetToDefaultOverOurs", OtherHandler::kDefault}),
                         testing_support::CaseLabel());

// The foreign handler is installed first, and opening and mapping the block puts the layer's
// handler over it.
TEST(ViewFaultForwardingTest, AFaultOutsideOurViewsGoesToTheHandlerBeforeUs) {
    SigbusHandlerRestorer restorer;
    struct sigaction foreign {};
    foreign.sa_sigaction = ForeignHandler;
    foreign.sa_flags = SA_SIGINFO;
    sigemptyset(&foreign.sa_mask);
    ::sigaction(SIGBUS, &foreign, nullptr);
    // Ours goes over the foreign one, which then gets every fault that is not ours.
    const std::string name = UniqueBlock("forward");
    std::string error;
    SharedBlock block = OpenBlock(name, kSize, error);
    ASSERT_NE(block.MapView(kSize, error), nullptr) << error;
    block.BeginAccess();
    // An access that does not fault ends with true.
    EXPECT_TRUE(block.EndAccess());

    const std::string other_name = UniqueBlock("not-ours");
    const int fd = CreateObjectDirectly(other_name, 8192);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // Shrinks this object to nothing under a mapping the layer does not know, so reading its
    // second page faults outside every view of the layer.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    const int before = g_foreign_faults.load();
    volatile std::uint8_t sink = static_cast<const std::uint8_t*>(mapped)[4096];
    static_cast<void>(sink);
    // The layer must pass that fault to the handler that was there before it, exactly once.
    EXPECT_EQ(g_foreign_faults.load(), before + 1);
    ::munmap(mapped, 8192);
    ::close(fd);
    ::shm_unlink(other_name.c_str());
}

// A page whose object no longer reaches it, at `address`: reading it faults. False when it could
// not be put there.
bool MapShrunkPageAt(void* address) {
    // The mapping keeps the memfd object alive after the descriptor is closed. Shrinking it to 0
    // after mapping makes any read of the page raise SIGBUS.
    const int fd = ::memfd_create("quillet-test-shrunk", MFD_CLOEXEC);
    const bool mapped = fd >= 0 && ::ftruncate(fd, 4096) == 0 &&
                        ::mmap(address, 4096, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED &&
                        ::ftruncate(fd, 0) == 0;
    if (fd >= 0) ::close(fd);
    return mapped;
}

enum class NextPage { kAnotherView, kNotOurs };

struct EdgeCase : testing_support::LabelledCase {
    NextPage next_page;
};

class ViewEdgeFaultTest : public ::testing::TestWithParam<EdgeCase> {};

// Exit codes the child returns at each failed check; 0 means every check passed.
constexpr int kEdgeSetUpFailed = 2;
constexpr int kEdgeFirstViewAnswered = 3;
constexpr int kEdgeSecondViewNotAnswered = 4;
constexpr int kEdgeForeignHandlerNotReached = 5;

// A fault exactly one byte past a view, where the next page begins, is no fault of that view: its
// owner, our second view or whoever mapped the page, answers it. Were the first view answered,
// its zeros would change nothing at the faulting address and the access would fault for ever.
TEST_P(ViewEdgeFaultTest, AFaultJustPastAViewIsNotThatViews) {
    const NextPage next_page = GetParam().next_page;
    // Runs in a child with a 10-second limit. A fault answered wrongly can repeat for ever or kill
    // the process, and the child also keeps its handler changes away from the test runner.
    const testing_support::ChildEnd end = testing_support::RunInChild(
        [next_page] {
            constexpr std::size_t kPage = 4096;
            // Reserving two adjacent pages first makes the later MAP_FIXED mappings land side by
            // side, so next is exactly one byte past the first view.
            void* region = ::mmap(nullptr, 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region == MAP_FAILED) return kEdgeSetUpFailed;
            auto* first = static_cast<std::uint8_t*>(region);
            std::uint8_t* next = first + kPage;
            // The first view: a whole page of an object that still reaches it.
            const int fd = ::memfd_create("quillet-test-view", MFD_CLOEXEC);
            // The last byte of the first page is set to 7, so a first view wrongly answered and
            // replaced by zeros shows up in the check below.
            if (fd < 0 || ::ftruncate(fd, kPage) != 0 || ::pwrite(fd, "\x07", 1, kPage - 1) != 1 ||
                ::mmap(first, kPage, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED || !MapShrunkPageAt(next)) {
                return kEdgeSetUpFailed;
            }
            if (next_page == NextPage::kNotOurs) {
                struct sigaction foreign {};
                foreign.sa_sigaction = ForeignHandler;
                foreign.sa_flags = SA_SIGINFO;
                sigemptyset(&foreign.sa_mask);
                ::sigaction(SIGBUS, &foreign, nullptr);
            }
            platform::posix::FaultingView* first_view = platform::posix::RegisterFaultingView(first, kPage, PROT_READ);
            platform::posix::FaultingView* next_view =
                next_page == NextPage::kAnotherView ? platform::posix::RegisterFaultingView(next, kPage, PROT_READ)
                                                    : nullptr;
            // The foreign handler, when there is one, is installed before this, so the layer's
            // handler goes over it and must forward faults that are not its own.
            platform::posix::EnsureFaultHandler();
            const int foreign_before = g_foreign_faults.load();
            volatile std::uint8_t sink = next[0];
            static_cast<void>(sink);
            // The first view may not record the fault, and its last byte must still read 7.
            if (platform::posix::TakeViewFault(first_view) || first[kPage - 1] != 7) return kEdgeFirstViewAnswered;
            // When the next page is a second registered view, that view must record the fault.
            if (next_page == NextPage::kAnotherView && !platform::posix::TakeViewFault(next_view)) {
                return kEdgeSecondViewNotAnswered;
            }
            // Otherwise the fault must reach the foreign handler exactly once.
            if (next_page == NextPage::kNotOurs && g_foreign_faults.load() != foreign_before + 1) {
                return kEdgeForeignHandlerNotReached;
            }
            return 0;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(end.Exited(0)) << end << " (2: set-up failed, 3: the first view was answered, 4: the second view was "
                                         "not, 5: the fault did not reach the page's owner)";
}

INSTANTIATE_TEST_SUITE_P(Pages, ViewEdgeFaultTest,
                         ::testing::Values(EdgeCase{"NextPageIsAnotherView", NextPage::kAnotherView},
                                           EdgeCase{"NextPageIsNotOurs", NextPage::kNotOurs}),
                         testing_support::CaseLabel());

// Two holders that keep opening and closing one name: whenever one holds the block, the name
// must lead to that very block, never to a removed one or to a newer one beside it.
TEST(SharedBlockTest, OpeningWhileTheLastHolderClosesNeverSplitsTheName) {
    const std::string name = UniqueBlock("race");
    const std::string object_name = name;
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    // Each round opens the name, writes a token into its own 8-byte slot of the view, then opens
    // the name afresh and reads that slot. A different value means the name led elsewhere while
    // this holder still had its block.
    auto holder = [&](int slot) {
        for (int round = 0; round < 2000; ++round) {
            std::string error;
            SharedBlock block;
            // Rounds that meet the other thread in the middle of creating or sizing are skipped,
            // not counted as failures.
            if (SharedBlock::Open(name, 4096, block, error) == BlockOpen::kNotReady) continue;
            if (!block.IsValid()) {
                ++failures;
                continue;
            }
            std::uint8_t* view = block.MapWritableView(64, error);
            if (!view) {
                ++failures;
                continue;
            }
            // The slot goes in the high half and round + 1 in the low half, so slot 1 in round 0
            // writes 0x0000000100000001. The value is never 0, which a fresh zeroed block would
            // hold.
            const std::uint64_t token = (std::uint64_t(slot) << 32) | std::uint64_t(round + 1);
            std::memcpy(view + 8 * slot, &token, sizeof token);
            const int fd = ::shm_open(object_name.c_str(), O_RDONLY, 0);
            std::uint64_t seen = 0;
            if (fd < 0 || ::pread(fd, &seen, sizeof seen, 8 * slot) != static_cast<ssize_t>(sizeof seen) ||
                seen != token) {
                ++mismatches;
            }
            if (fd >= 0) ::close(fd);
        }
    };
    std::thread first(holder, 0);
    std::thread second(holder, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    // After both threads finish, the last holder must have removed the name.
    EXPECT_FALSE(NameExists(object_name));
}

// A full shared memory, in a child with a /dev/shm of its own: the block is not made (nor left
// half made), the reason says so, and the same open succeeds once there is room.
struct NoSpaceCase : testing_support::LabelledCase {
    bool left_unsized;  // a creator that died before sizing it left the name behind
};

class FullSharedMemoryTest : public ::testing::TestWithParam<NoSpaceCase> {};

// Values 0 to 5 in order, which is how the failure message below numbers the steps.
enum NoSpaceStep { kWellDone, kNotNoSpace, kNotSaid, kNameLeft, kNotResized, kNotOpenedLater };

TEST_P(FullSharedMemoryTest, NoSpaceIsToldAndTheBlockIsMadeOnceThereIsRoom) {
    const std::string name = UniqueBlock("full");
    const bool left_unsized = GetParam().left_unsized;
    std::string why;
    // Runs the lambda in a child whose shared memory holds only kSize / 2 bytes, so a block of
    // kSize cannot be allocated. An empty result means the child could not be set up, and why says
    // so.
    const auto step = testing_support::RunWithSmallSharedMemory(
        kSize / 2,
        [&] {
            // Plants an unsized name with no holder, as a creator that died before sizing it would
            // leave.
            if (left_unsized) ::close(CreateObjectDirectly(name, 0));
            SharedBlock block;
            std::string error;
            if (SharedBlock::Open(name, kSize, block, error) != BlockOpen::kNoSpace) return kNotNoSpace;
            if (error.find("no space left for the frame block (shared memory is full)") == std::string::npos) {
                return kNotSaid;
            }
            // A new name must not be left behind after the failure. A planted name was there
            // already, so it is not checked.
            if (!left_unsized && NameExists(name)) return kNameLeft;
            if (!testing_support::ResizeSharedMemory(2 * kSize)) return kNotResized;
            // With room for twice kSize, the same open must now succeed and hold all its pages.
            if (SharedBlock::Open(name, kSize, block, error) != BlockOpen::kOpened || BytesHeld(name) < kSize) {
                return kNotOpenedLater;
            }
            return kWellDone;
        },
        why);
    if (!step) GTEST_SKIP() << why;
    EXPECT_EQ(*step, kWellDone) << "failed at step " << *step
                                << " (1 not told no space, 2 not said so, 3 name left, 4 no resize, 5 no block later)";
}

INSTANTIATE_TEST_SUITE_P(Blocks, FullSharedMemoryTest,
                         ::testing::Values(NoSpaceCase{"New", false}, NoSpaceCase{"LeftUnsized", true}),
                         testing_support::CaseLabel());

// A program that only reads takes an existing, sized block, and makes, sizes, keeps and removes none.
struct ExistingOnlyCase : testing_support::LabelledCase {
    // The size of an object made at the name before the open, where 0 stands for a creator that
    // has not sized it yet.
    off_t planted_size;  // -1: nothing at the name
    BlockOpen outcome;
};

class ExistingOnlyTest : public ::testing::TestWithParam<ExistingOnlyCase> {};

TEST_P(ExistingOnlyTest, TakesOnlyASizedBlockAndLeavesTheNameAsItWas) {
    const std::string name = UniqueBlock("existing");
    const off_t planted = GetParam().planted_size;
    // No lock is held on the planted object, but in kExistingOnly an unsized block still reads as
    // not ready instead of being sized.
    const int fd = planted >= 0 ? CreateObjectDirectly(name, planted) : -1;
    if (planted >= 0) {
        ASSERT_GE(fd, 0);
    }
    {
        SharedBlock block;
        std::string error;
        EXPECT_EQ(SharedBlock::Open(name, kSize, block, error, platform::BlockCreation::kExistingOnly),
                  GetParam().outcome)
            << error;
        EXPECT_EQ(block.IsValid(), GetParam().outcome == BlockOpen::kOpened);
        if (block.IsValid()) {
            // A block opened only to read must refuse a writable view.
            EXPECT_EQ(block.MapWritableView(kSize, error), nullptr) << "opened for writing";
        }
    }
    // The name must exist afterwards exactly when it was planted: the open neither made nor
    // removed it.
    EXPECT_EQ(NameExists(name), planted >= 0) << "the name was made or removed";
    if (fd >= 0) {
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        // The planted size must be unchanged.
        EXPECT_EQ(status.st_size, planted) << "resized";
        ::close(fd);
        ::shm_unlink(name.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ExistingOnlyTest,
                         ::testing::Values(ExistingOnlyCase{"Nothing", -1, BlockOpen::kMissing},
                                           ExistingOnlyCase{"NotSizedYet", 0, BlockOpen::kNotReady},
                                           ExistingOnlyCase{"Sized", static_cast<off_t>(kSize), BlockOpen::kOpened}),
                         testing_support::CaseLabel());

// Nor does it keep the block alive: the writers' last holder still removes the name.
TEST(SharedBlockTest, AHolderThatOnlyReadsDoesNotKeepTheNameFromTheLastWriter) {
    const std::string name = UniqueBlock("reading");
    std::string error;
    SharedBlock reader;
    {
        // The writer makes the block, and the reader joins it in kExistingOnly.
        SharedBlock writer = OpenBlock(name, kSize, error);
        ASSERT_TRUE(writer.IsValid()) << error;
        ASSERT_EQ(SharedBlock::Open(name, kSize, reader, error, platform::BlockCreation::kExistingOnly),
                  BlockOpen::kOpened)
            << error;
    }
    // The writer's scope ends while the reader still holds the block. The name must go anyway, and
    // the reader must see that its name is gone.
    EXPECT_FALSE(NameExists(name));
    EXPECT_FALSE(reader.IsStillNamed());
}

}  // namespace
