#pragma once
// Runs part of a test in a child process, so that it may end the process or hang without taking
// the test binary along; a child still running when its time is up is killed.

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <thread>

namespace testing_support {

// How a child ended.
struct ChildEnd {
    bool started = false;
    bool timed_out = false;
    int exit_status = -1;  // when it exited
    int signal = 0;        // when a signal ended it

    bool Exited(int status) const {
        return started && !timed_out && signal == 0 && exit_status == status;
    }
    bool KilledBy(int killer) const { return started && !timed_out && signal == killer; }
};

inline std::ostream& operator<<(std::ostream& os, const ChildEnd& end) {
    if (!end.started) return os << "child not started";
    if (end.timed_out) return os << "child still running when its time was up";
    if (end.signal != 0)
        return os << "child ended by signal " << end.signal << " (" << ::strsignal(end.signal)
                  << ")";
    return os << "child exited with status " << end.exit_status;
}

// `body` runs in the child and returns its exit status; the child leaves by _exit, running no
// destructor and no handler of the parent's.
template <typename Body>
ChildEnd RunInChild(Body body, std::chrono::milliseconds limit) {
    ChildEnd end;
    const pid_t child = ::fork();
    if (child < 0) return end;
    if (child == 0) ::_exit(body());
    end.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            end.timed_out = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace testing_support
