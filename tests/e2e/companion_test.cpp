// The demo companion on its own: one copy per channel, and gone when its host is gone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frames/block_format.h"
#include "tests/e2e/run_folder.h"

namespace {

const std::string kCompanion = std::string(QUILLET_RUN_DIR) + "/plugins/VantorQuillet/Quillet.exe";

std::string UniqueChannel(const char* what) {
    return std::string("{companion-") + what + "-" + std::to_string(::getpid()) + "}";
}

TEST(CompanionTest, SecondCopyForTheSameChannelExitsAtOnce) {
    const std::string channel = UniqueChannel("single");
    const int first = testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), channel}, {});
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return testing_support::SharedMemoryExists(frames::BlockObjectName(String(channel.c_str()))); }, 10.0));
    const int second = testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), channel}, {});
    EXPECT_EQ(testing_support::WaitForExit(second, 5.0), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first copy keeps running";
    ::kill(first, SIGTERM);
    EXPECT_EQ(testing_support::WaitForExit(first, 5.0), 0);
    EXPECT_FALSE(testing_support::SharedMemoryExists(frames::BlockObjectName(String(channel.c_str()))));
}

TEST(CompanionTest, ExitsOnceTheHostIsGoneAndTakesTheBlockNameWithIt) {
    const int host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::usleep(700000);
        ::_exit(0);
    }
    const std::string channel = UniqueChannel("orphan");
    const std::string name = frames::BlockObjectName(String(channel.c_str()));
    const int companion = testing_support::Start(kCompanion, {"4", std::to_string(host), channel}, {});
    ASSERT_TRUE(testing_support::WaitFor([&] { return testing_support::SharedMemoryExists(name); }, 10.0));
    int status = 0;
    ASSERT_EQ(::waitpid(host, &status, 0), host);  // reaped: the id no longer names a process
    EXPECT_EQ(testing_support::WaitForExit(companion, 10.0), 0);
    EXPECT_FALSE(testing_support::SharedMemoryExists(name));
}

TEST(CompanionTest, ChannelWithSpacesIsJoinedAgain) {
    const std::string name = frames::BlockObjectName(String(("my scene " + std::to_string(::getpid())).c_str()));
    const int companion =
        testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), "my", "scene", std::to_string(::getpid())}, {});
    EXPECT_TRUE(testing_support::WaitFor([&] { return testing_support::SharedMemoryExists(name); }, 10.0)) << name;
    ::kill(companion, SIGTERM);
    EXPECT_EQ(testing_support::WaitForExit(companion, 10.0), 0);
}

TEST(CompanionTest, RefusesBadArgumentsAndSchedules) {
    EXPECT_EQ(testing_support::WaitForExit(testing_support::Start(kCompanion, {"4", "12"}, {}), 5.0), 2);
    EXPECT_EQ(testing_support::WaitForExit(testing_support::Start(kCompanion, {"4", "-5", "{x}"}, {}), 5.0), 2);
    EXPECT_EQ(testing_support::WaitForExit(
                  testing_support::Start(kCompanion, {"4", std::to_string(::getpid()), "{x}"},
                                         {{"QUILLET_COMPANION_SIZES", "4096x4096:1"}}),
                  5.0),
              2);
}

}  // namespace
