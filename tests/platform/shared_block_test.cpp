#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kSize = 8388608;

std::string UniqueName(const char* what) {
    return std::string("/quillet-test-") + what + "-" + std::to_string(::getpid());
}

bool NameExists(const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// An object made behind the layer's back, as another program might leave it.
int CreateObjectDirectly(const std::string& name, off_t size) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 && ::ftruncate(fd, size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

mode_t ModeOf(const std::string& name) {
    struct stat status {};
    ::stat(("/dev/shm" + name).c_str(), &status);
    return status.st_mode & 0777;
}

TEST(SharedBlockTest, NewBlockIsZeroedPrivateAndFullSizeWhateverTheUmask) {
    const std::string name = UniqueName("new");
    const mode_t previous_umask = ::umask(0);
    std::string error;
    platform::SharedBlock block = platform::SharedBlock::CreateOrOpen(name, kSize, error);
    ::umask(previous_umask);
    ASSERT_TRUE(block.IsValid()) << error;
    EXPECT_EQ(block.CurrentSize(), kSize);
    EXPECT_EQ(ModeOf(name), 0600u);
    const std::uint8_t* view = block.MapView(kSize, error);
    ASSERT_NE(view, nullptr) << error;
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[kSize - 1], 0);
}

TEST(SharedBlockTest, LastHolderRemovesTheName) {
    const std::string name = UniqueName("lifetime");
    std::string error;
    {
        platform::SharedBlock first = platform::SharedBlock::CreateOrOpen(name, kSize, error);
        ASSERT_TRUE(first.IsValid()) << error;
        {
            platform::SharedBlock second = platform::SharedBlock::CreateOrOpen(name, kSize, error);
            ASSERT_TRUE(second.IsValid()) << error;
            std::uint8_t* writable = second.MapWritableView(kSize, error);
            ASSERT_NE(writable, nullptr) << error;
            writable[5] = 42;
        }
        EXPECT_TRUE(NameExists(name)) << "removed while a holder remains";
        EXPECT_EQ(first.MapView(kSize, error)[5], 42);
    }
    EXPECT_FALSE(NameExists(name));
}

TEST(SharedBlockTest, ExistingBlockKeepsItsSizeAndASmallOneCannotBeMapped) {
    const std::string name = UniqueName("small");
    const int fd = CreateObjectDirectly(name, 4096);
    ASSERT_GE(fd, 0);
    std::string error;
    {
        platform::SharedBlock block = platform::SharedBlock::CreateOrOpen(name, kSize, error);
        ASSERT_TRUE(block.IsValid()) << error;
        EXPECT_EQ(block.CurrentSize(), 4096u);
        EXPECT_EQ(block.MapView(kSize, error), nullptr);
        EXPECT_NE(error.find("smaller"), std::string::npos) << error;
    }
    ::close(fd);
    ::shm_unlink(name.c_str());
}

TEST(SharedBlockTest, RefusesBlocksOthersCouldWrite) {
    const std::string name = UniqueName("shared");
    const int fd = CreateObjectDirectly(name, static_cast<off_t>(kSize));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    std::string error;
    EXPECT_FALSE(platform::SharedBlock::CreateOrOpen(name, kSize, error).IsValid());
    EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;
    ::close(fd);
    ::shm_unlink(name.c_str());
}

TEST(SharedBlockTest, RefusesBlocksOfAnotherOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
    const std::string name = UniqueName("owner");
    const int fd = CreateObjectDirectly(name, static_cast<off_t>(kSize));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(platform::SharedBlock::CreateOrOpen(name, kSize, error).IsValid());
    EXPECT_NE(error.find("owned by user 65534"), std::string::npos) << error;
    ::close(fd);
    ::shm_unlink(name.c_str());
}

TEST(SharedBlockTest, RejectsNamesTheSystemCannotTake) {
    std::string error;
    EXPECT_FALSE(platform::SharedBlock::CreateOrOpen("/" + std::string(255, 'a'), kSize, error).IsValid());
    EXPECT_FALSE(platform::SharedBlock::CreateOrOpen("no-slash", kSize, error).IsValid());
}

TEST(BusErrorGuardTest, ReadPastAShrunkObjectFailsInsteadOfCrashing) {
    const std::string name = UniqueName("shrink");
    std::string error;
    platform::SharedBlock block = platform::SharedBlock::CreateOrOpen(name, kSize, error);
    ASSERT_TRUE(block.IsValid()) << error;
    const std::uint8_t* view = block.MapView(kSize, error);
    ASSERT_NE(view, nullptr);
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1024), 0);
    volatile std::uint8_t sink = 0;
    EXPECT_TRUE(platform::RunGuarded([&] { sink = view[10]; }));
    EXPECT_FALSE(platform::RunGuarded([&] { sink = view[kSize / 2]; }));
    EXPECT_FALSE(platform::RunGuarded([&] { sink = view[kSize - 1]; })) << "guard must re-arm";
    ::close(fd);
}

}  // namespace

namespace {

// Two holders that keep opening and closing one name: whenever one holds the block, the name
// must lead to that very block, never to a removed one or to a newer one beside it.
TEST(SharedBlockTest, OpeningWhileTheLastHolderClosesNeverSplitsTheName) {
    const std::string name = UniqueName("race");
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    auto holder = [&](int slot) {
        for (int round = 0; round < 2000; ++round) {
            std::string error;
            platform::SharedBlock block = platform::SharedBlock::CreateOrOpen(name, 4096, error);
            if (!block.IsValid()) {
                ++failures;
                continue;
            }
            std::uint8_t* view = block.MapWritableView(64, error);
            if (!view) {
                ++failures;
                continue;
            }
            const std::uint64_t token = (std::uint64_t(slot) << 32) | std::uint64_t(round + 1);
            std::memcpy(view + 8 * slot, &token, sizeof token);
            const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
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
    EXPECT_FALSE(NameExists(name));
}

}  // namespace
