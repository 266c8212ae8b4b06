#pragma once
// Another user of the machine, for the cases that need one: the system user "quillet-other",
// made when missing. Only root can make it and act as it; other callers are told why not.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

inline constexpr const char* kOtherUserName = "quillet-other";

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

// The other user, made if needed; nullopt with `why_not` filled when this process cannot act as it.
inline std::optional<OtherUser> FindOtherUser(std::string& why_not) {
    if (::geteuid() != 0) {
        why_not = "acting as another user needs root";
        return std::nullopt;
    }
    if (!::getpwnam(kOtherUserName)) {
        const std::string command = std::string("useradd --system --no-create-home ") + kOtherUserName + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 && !::getpwnam(kOtherUserName)) {
            why_not = std::string("cannot make the user ") + kOtherUserName + " with useradd";
            return std::nullopt;
        }
    }
    const passwd* entry = ::getpwnam(kOtherUserName);
    if (!entry) {
        why_not = std::string("no user ") + kOtherUserName;
        return std::nullopt;
    }
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

// A child process acting as the other user: it runs `setup`, reports, then waits until told to
// finish, runs `finish` and exits. Each step returns false on failure, which the parent learns.
class ChildAsOtherUser {
public:
    using Step = std::function<bool()>;

    ChildAsOtherUser(const OtherUser& user, Step setup, Step finish) {
        int ready[2] = {-1, -1};
        int go[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
            const char set_up = became && setup() ? 'y' : 'n';
            if (::write(ready[1], &set_up, 1) != 1) ::_exit(3);
            char told = 0;
            if (::read(go[0], &told, 1) != 1) ::_exit(4);
            ::_exit(finish() ? 0 : 5);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char answer = 0;
        set_up_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~ChildAsOtherUser() { static_cast<void>(Finish()); }
    ChildAsOtherUser(const ChildAsOtherUser&) = delete;
    ChildAsOtherUser& operator=(const ChildAsOtherUser&) = delete;

    // Whether the child became the other user and its setup succeeded.
    bool SetUp() const { return set_up_; }
    // Tells the child to finish and waits for it; true when it finished well. Once only.
    bool Finish() {
        if (pid_ <= 0) return false;
        const char go = 'g';
        const bool told = ::write(go_, &go, 1) == 1;
        ::close(go_);
        int status = 0;
        const bool waited = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return told && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool set_up_ = false;
};

}  // namespace testing_support
