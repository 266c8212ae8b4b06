// The library's channel claim and host watch, as companions use them: each claimer and each watch
// in a process of its own, the claims kept in a claim folder made for the test.
#include "quillet/companion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/case_label.h"
#include "tests/support/child_process.h"
#include "tests/support/other_user.h"

namespace {

namespace fs = std::filesystem;
// How a holder lets go: by the call, or by exiting without it.
enum class LetGo { kRelease, kExit };
using Clock = std::chrono::steady_clock;
using testing_support::ChildEnd;
using testing_support::RunInChild;

constexpr auto kLimit = std::chrono::seconds(30);

// Exit statuses of a claimer: the claim's result code, so a wrong one shows which it was.
int ClaimAndLetGo(const char* channel, int wait_ms) {
    int error = QUILLET_OK;
    quillet_claim* claim = quillet_claim_channel(channel, wait_ms, nullptr, &error);
    quillet_claim_release(claim);
    return error;
}

// Claims made in this test's own claim folder: every claimer is a child that takes it as its
// runtime folder, the first place a companion keeps its claims.
class CompanionClaimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "quillet-c-claims-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder_ = name;
    }
    void TearDown() override {
        for (Holder& holder : holders_) holder.End(SIGKILL);
        fs::remove_all(folder_);
    }

    // A companion holding a claim until it is told to let go or ended.
    struct Holder {
        pid_t pid = -1;
        int go = -1;
        // How it lets go: by the call, by exiting without it, or killed.
        void End(int signal) {
            if (pid <= 0) return;
            if (signal != 0) {
                ::kill(pid, signal);
            } else {
                // A byte, not the pipe's end: children forked since hold copies of its writing end.
                static_cast<void>(::write(go, "x", 1));
            }
            ::close(go);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    };

    void UseClaimFolder() const { ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1); }

    // Starts a holder of `channel`; false when it could not claim it.
    bool Hold(const char* channel, LetGo let_go = LetGo::kRelease) {
        int told[2], go[2];
        if (::pipe(told) != 0 || ::pipe(go) != 0) return false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(told[0]);
            ::close(go[1]);
            UseClaimFolder();
            int error = QUILLET_OK;
            quillet_claim* claim = quillet_claim_channel(channel, 0, nullptr, &error);
            const char answer = claim ? 'y' : 'n';
            static_cast<void>(::write(told[1], &answer, 1));
            char ignored;
            static_cast<void>(::read(go[0], &ignored, 1));
            if (let_go == LetGo::kRelease) quillet_claim_release(claim);
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(go[0]);
        char answer = 'n';
        const bool claimed = ::read(told[0], &answer, 1) == 1 && answer == 'y';
        ::close(told[0]);
        holders_.push_back({pid, go[1]});
        return claimed;
    }

    // A claimer in a child of its own; its exit status is the claim's result.
    ChildEnd Claim(const char* channel, int wait_ms) const {
        return RunInChild(
            [&] {
                UseClaimFolder();
                return ClaimAndLetGo(channel, wait_ms);
            },
            kLimit);
    }

    fs::path folder_;
    std::vector<Holder> holders_;
};

TEST_F(CompanionClaimTest, TheFirstWinsAndASecondWaitsThenGivesUpSayingSo) {
    ASSERT_TRUE(Hold("{first}"));
    std::string said;
    const auto start = Clock::now();
    const ChildEnd second = RunInChild(
        [&] {
            UseClaimFolder();
            int error = QUILLET_OK;
            if (quillet_claim_channel("{first}", 400, nullptr, &error)) return 100;
            const bool told = std::strstr(quillet_last_error_message(), "another copy") != nullptr;
            return told ? error : 101;
        },
        kLimit);
    const auto waited = Clock::now() - start;
    EXPECT_TRUE(second.Exited(QUILLET_ERROR_CLAIM_TAKEN)) << second;
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    // Another channel is free meanwhile.
    EXPECT_TRUE(Claim("{first}2", 0).Exited(QUILLET_OK));
}

TEST_F(CompanionClaimTest, ASecondTakesTheChannelWhenTheFirstLetsGoDuringItsWait) {
    ASSERT_TRUE(Hold("{handover}"));
    std::thread let_go([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holders_.front().End(0);
    });
    const ChildEnd second = Claim("{handover}", 10000);
    let_go.join();
    EXPECT_TRUE(second.Exited(QUILLET_OK)) << second;
}

struct LetGoCase : testing_support::LabelledCase {
    LetGo let_go;
    int signal;  // 0: told to end
};

class CompanionClaimLetGoTest : public CompanionClaimTest,
                                public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(CompanionClaimLetGoTest, TheChannelIsFreeOnceTheHolderIsGone) {
    ASSERT_TRUE(Hold("{let-go}", GetParam().let_go));
    EXPECT_TRUE(Claim("{let-go}", 0).Exited(QUILLET_ERROR_CLAIM_TAKEN));
    holders_.front().End(GetParam().signal);
    EXPECT_TRUE(Claim("{let-go}", 0).Exited(QUILLET_OK));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, CompanionClaimLetGoTest,
                         ::testing::Values(LetGoCase{"Released", LetGo::kRelease, 0},
                                           LetGoCase{"ExitedHoldingIt", LetGo::kExit, 0},
                                           LetGoCase{"Killed", LetGo::kRelease, SIGKILL}),
                         testing_support::CaseLabel());

TEST_F(CompanionClaimTest, LettingGoLeavesTheClaimOfACopyThatClaimedTheNameSince) {
    const ChildEnd both = RunInChild(
        [&] {
            UseClaimFolder();
            int error = QUILLET_OK;
            quillet_claim* first = quillet_claim_channel("{renamed}", 0, nullptr, &error);
            if (!first) return 100;
            // The first copy's file goes from under it, and a second copy claims the name anew.
            for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
            quillet_claim* second = quillet_claim_channel("{renamed}", 0, nullptr, &error);
            if (!second) return 101;
            quillet_claim_release(first);
            return ClaimAndLetGo("{renamed}", 0);  // the second still holds it
        },
        kLimit);
    EXPECT_TRUE(both.Exited(QUILLET_ERROR_CLAIM_TAKEN)) << both;
}

TEST_F(CompanionClaimTest, AClaimFileOfAnotherUserIsNotOursAndTheUserIsNamed) {
    std::string why;
    const std::optional<testing_support::OtherUser> other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    // Learn the claim file's name from a claim of our own, then put another user's file there.
    std::string name;
    ASSERT_TRUE(Hold("{foreign}"));
    for (const auto& entry : fs::directory_iterator(folder_)) name = entry.path().filename();
    holders_.front().End(0);
    ASSERT_FALSE(name.empty());
    const fs::path planted = folder_ / name;
    ::close(::open(planted.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::chown(planted.c_str(), other->uid, other->gid), 0);

    const ChildEnd claimer = RunInChild(
        [&] {
            UseClaimFolder();
            int error = QUILLET_OK;
            if (quillet_claim_channel("{foreign}", 200, nullptr, &error)) return 100;
            const char* said = quillet_last_error_message();
            const bool named = std::strstr(said, testing_support::kOtherUserName) &&
                               std::strstr(said, "another user");
            return named ? error : 101;
        },
        kLimit);

    EXPECT_TRUE(claimer.Exited(QUILLET_ERROR_CLAIM_TAKEN)) << claimer;
    struct stat left {};
    ASSERT_EQ(::stat(planted.c_str(), &left), 0) << "the other user's file was removed";
    EXPECT_EQ(left.st_uid, other->uid);
}

TEST(CompanionClaimArgumentsTest, AreRefusedWithTheirCodes) {
    int error = QUILLET_OK;
    EXPECT_EQ(quillet_claim_channel(nullptr, 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, QUILLET_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(quillet_claim_channel("", 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, QUILLET_ERROR_CHANNEL_EMPTY);
    // A flag this library does not know is refused, not taken for the default watch.
    EXPECT_EQ(quillet_host_watch_open(::getpid(), QUILLET_HOST_WATCH_PROCESS_TABLE << 1, &error),
              nullptr);
    EXPECT_EQ(error, QUILLET_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(quillet_strerror(QUILLET_ERROR_CLAIM_TAKEN), "another copy holds the channel");
}

// A stand-in host: a child that ends after `life` (never, when zero) and is not reaped until the
// object goes, so it stays a zombie meanwhile.
class StandInHost {
  public:
    explicit StandInHost(std::chrono::milliseconds life) : pid_(::fork()) {
        if (pid_ == 0) {
            if (life.count() > 0) {
                std::this_thread::sleep_for(life);
                ::_exit(0);
            }
            for (;;) ::pause();
        }
    }
    ~StandInHost() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }
    void WaitUntilZombie() const {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }

  private:
    pid_t pid_;
};

struct HostWatchCase : testing_support::LabelledCase {
    unsigned flags;
    enum class Host { kAlive, kEndsWhileWatched, kZombie, kNoSuchProcess } host;
};

class CompanionHostWatchTest : public ::testing::TestWithParam<HostWatchCase> {};

// The watch runs in a child started after the host, as a companion starts after its host.
// Exit status: 1 when the host was seen gone within moments, 0 when it was seen running.
TEST_P(CompanionHostWatchTest, SeesTheHostGoWithinMoments) {
    using Host = HostWatchCase::Host;
    const HostWatchCase& watch_case = GetParam();
    StandInHost host(watch_case.host == Host::kAlive ? std::chrono::milliseconds(0)
                                                     : std::chrono::milliseconds(300));
    if (watch_case.host != Host::kEndsWhileWatched)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (watch_case.host == Host::kZombie) host.WaitUntilZombie();
    const std::int64_t pid =
        watch_case.host == Host::kNoSuchProcess ? std::int64_t{1} << 40 : host.Pid();
    const ChildEnd watcher = RunInChild(
        [&] {
            int error = QUILLET_OK, gone = 0;
            quillet_host_watch* watch = quillet_host_watch_open(pid, watch_case.flags, &error);
            if (!watch) return 100;
            const auto start = Clock::now();
            const int wait = watch_case.host == Host::kAlive ? 300 : 10000;
            while (!gone && Clock::now() - start < std::chrono::milliseconds(wait)) {
                if (quillet_host_watch_wait(watch, wait, &gone) != QUILLET_OK) return 101;
            }
            quillet_host_watch_close(watch);
            // Within moments: the host ends 300 ms into the watch at the latest.
            if (gone && Clock::now() - start > std::chrono::milliseconds(1500)) return 102;
            return gone;
        },
        kLimit);
    EXPECT_TRUE(watcher.Exited(watch_case.host == Host::kAlive ? 0 : 1)) << watcher;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, CompanionHostWatchTest,
    ::testing::Values(
        HostWatchCase{"DescriptorAlive", 0, HostWatchCase::Host::kAlive},
        HostWatchCase{"DescriptorEndsWhileWatched", 0, HostWatchCase::Host::kEndsWhileWatched},
        HostWatchCase{"DescriptorZombie", 0, HostWatchCase::Host::kZombie},
        HostWatchCase{"NoSuchProcess", 0, HostWatchCase::Host::kNoSuchProcess},
        HostWatchCase{"TableAlive", QUILLET_HOST_WATCH_PROCESS_TABLE, HostWatchCase::Host::kAlive},
        HostWatchCase{"TableEndsWhileWatched", QUILLET_HOST_WATCH_PROCESS_TABLE,
                      HostWatchCase::Host::kEndsWhileWatched},
        HostWatchCase{"TableZombie", QUILLET_HOST_WATCH_PROCESS_TABLE,
                      HostWatchCase::Host::kZombie}),
    testing_support::CaseLabel());

TEST_F(CompanionClaimTest, TheWaitForAClaimEndsWithTheHost) {
    ASSERT_TRUE(Hold("{host-ends}"));
    StandInHost host(std::chrono::milliseconds(300));
    const ChildEnd claimer = RunInChild(
        [&] {
            UseClaimFolder();
            int error = QUILLET_OK;
            quillet_host_watch* watch = quillet_host_watch_open(host.Pid(), 0, &error);
            const auto start = Clock::now();
            if (quillet_claim_channel("{host-ends}", 20000, watch, &error)) return 100;
            quillet_host_watch_close(watch);
            return Clock::now() - start < std::chrono::seconds(5) ? error : 101;
        },
        kLimit);
    EXPECT_TRUE(claimer.Exited(QUILLET_ERROR_HOST_GONE)) << claimer;
}

}  // namespace
