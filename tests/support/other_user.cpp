/*
 * Provides a second account for tests run as root, finding or creating quillet-other, and runs
 * code in forked children that drop to it. RunAs waits for one action; ChildAsOtherUser splits a
 * child's work at two pipes, so the constructor returns once setup has answered and Finish
 * releases the child to its last step and reaps it.
 */
#include "tests/support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace testing_support {
namespace {

std::optional<OtherUser> Find() {
    const passwd* entry = ::getpwnam(kOtherUserName);
    if (!entry) return std::nullopt;
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

// Supplementary groups and the gid go first, since after setuid the process may no longer change
// them.
bool BecomeUser(const OtherUser& user) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

int WaitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<OtherUser> FindOtherUser(std::string& why) {
    if (::geteuid() != 0) {
        why = "acting as another user needs root";
        return std::nullopt;
    }
    // Test binaries run side by side may both find the user missing; one of them makes it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (auto user = Find()) return user;
        if (attempt == 0) {
            [[maybe_unused]] const int made = std::system(
                "useradd --system --no-create-home --shell /usr/sbin/nologin quillet-other >/dev/null 2>&1");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "the user quillet-other could not be made (useradd)";
    return std::nullopt;
}

int RunAs(const OtherUser& user, const std::function<int()>& action) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Status 125 marks a failed change of user.
        if (!BecomeUser(user)) ::_exit(125);
        ::_exit(action());
    }
    return WaitForChild(child);
}

ChildAsOtherUser::ChildAsOtherUser(const OtherUser& user, Step setup, Step finish) {
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        const char set_up = BecomeUser(user) && setup() ? 'y' : 'n';
        if (::write(ready[1], &set_up, 1) != 1) ::_exit(3);
        char told = 0;
        // Blocks until Finish writes; if the parent's end closes unwritten, read returns zero and
        // the child exits with 4.
        if (::read(go[0], &told, 1) != 1) ::_exit(4);
        ::_exit(finish() ? 0 : 5);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char answer = 0;
    // Read returns zero if the child dies before answering, and a failed fork never reads, so both
    // leave set_up_ false.
    set_up_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
}

bool ChildAsOtherUser::Finish() {
    if (pid_ <= 0) return false;
    const char go = 'g';
    const bool told = ::write(go_, &go, 1) == 1;
    ::close(go_);
    const int status = WaitForChild(pid_);
    // Resetting the pid makes a second Finish return false.
    pid_ = -1;
    return told && status == 0;
}

}  // namespace testing_support
