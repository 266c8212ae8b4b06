#include "companion_process/host_watch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/case_label.h"

namespace {

using Means = companion_process::HostWatch::Means;

enum class HostState {
    kAlive,
    kZombie,            // ended, and its parent has not reaped it
    kReaped,            // ended and reaped: the id names no process
    kEndsWhileWatched,  // ends (unreaped) while the watch waits
    kNewerThanTheWatch, // alive, but started after the watcher: its id was given again
};

struct WatchCase : testing_support::LabelledCase {
    Means means;
    HostState state;
    bool gone;
};

// A stand-in host: a child that lives until it is told to end.
class StandInHost {
public:
    StandInHost() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~StandInHost() {
        End();
        Reap();
    }
    pid_t Pid() const { return pid_; }
    void End() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    // Waits for the end without reaping, so the host stays a zombie.
    void WaitUntilZombie() {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    void Reap() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// The watch runs in a child of its own that starts after the host (as the companion starts after
// its host), unless the case wants the host newer. Exit status: 1 gone, 0 not; +2 when the watch
// used the means asked for.
class Watcher {
public:
    Watcher(Means means, std::chrono::milliseconds wait) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[1]);
            pid_t host = 0;
            if (::read(ends[0], &host, sizeof host) != sizeof host) ::_exit(100);
            companion_process::HostWatch watch(host, means);
            const bool gone = watch.WaitForEnd(wait);
            ::_exit((gone ? 1 : 0) + (watch.UsedMeans() == means ? 2 : 0));
        }
        ::close(ends[0]);
        send_ = ends[1];
    }
    void Watch(pid_t host) {
        static_cast<void>(::write(send_, &host, sizeof host));
        ::close(send_);
    }
    int Verdict() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int send_ = -1;
};

class HostWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(HostWatchTest, TellsWhetherTheHostIsGone) {
    const WatchCase& watch_case = GetParam();
    // Long enough for any end to be seen; short for a host that lives on.
    const auto wait = watch_case.gone ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(300);
    std::optional<Watcher> early;
    if (watch_case.state == HostState::kNewerThanTheWatch) {
        early.emplace(watch_case.means, wait);
        // Start times count in clock ticks (10 ms): the host must start in a later one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    StandInHost host;
    const pid_t host_pid = host.Pid();
    ASSERT_GT(host_pid, 0);
    switch (watch_case.state) {
        case HostState::kZombie:
            host.End();
            host.WaitUntilZombie();
            break;
        case HostState::kReaped:
            host.End();
            host.Reap();
            break;
        default: break;
    }
    if (watch_case.state != HostState::kNewerThanTheWatch) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Watcher& watcher = early ? *early : early.emplace(watch_case.means, wait);
    // A reaped host's id names no process (the system gives ids again only after a full round).
    watcher.Watch(host_pid);
    if (watch_case.state == HostState::kEndsWhileWatched) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        host.End();
    }
    const int verdict = watcher.Verdict();
    EXPECT_EQ(verdict & 1, watch_case.gone ? 1 : 0) << "the watch's verdict on the host";
    if (watch_case.state != HostState::kReaped && watch_case.state != HostState::kNewerThanTheWatch) {
        EXPECT_EQ(verdict & 2, 2) << "the watch used the means asked for";
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, HostWatchTest,
    ::testing::Values(
        WatchCase{"DescriptorAlive", Means::kProcessDescriptor, HostState::kAlive, false},
        WatchCase{"DescriptorZombie", Means::kProcessDescriptor, HostState::kZombie, true},
        WatchCase{"DescriptorNoSuchProcess", Means::kProcessDescriptor, HostState::kReaped, true},
        WatchCase{"DescriptorEndsWhileWatched", Means::kProcessDescriptor, HostState::kEndsWhileWatched, true},
        WatchCase{"DescriptorNewerThanTheWatch", Means::kProcessDescriptor, HostState::kNewerThanTheWatch, true},
        WatchCase{"TableAlive", Means::kProcessTable, HostState::kAlive, false},
        WatchCase{"TableZombie", Means::kProcessTable, HostState::kZombie, true},
        WatchCase{"TableNoSuchProcess", Means::kProcessTable, HostState::kReaped, true},
        WatchCase{"TableEndsWhileWatched", Means::kProcessTable, HostState::kEndsWhileWatched, true},
        WatchCase{"TableNewerThanTheWatch", Means::kProcessTable, HostState::kNewerThanTheWatch, true}),
    testing_support::CaseLabel());

}  // namespace
