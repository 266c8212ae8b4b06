#pragma once
// A second user on the machine, for tests of what another user can do to ours: the system user
// "quillet-other", made when missing. Only root can make it and act as it; tests skip otherwise.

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

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

inline std::optional<OtherUser> FindUser(const char* name) {
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
    return OtherUser{found->pw_uid, found->pw_gid};
}

// The other user; empty with `why` (a reason to skip) when this process cannot act as it.
inline std::optional<OtherUser> TheOtherUser(std::string& why) {
    constexpr const char* kName = "quillet-other";
    if (::geteuid() != 0) {
        why = "only root can act as another user";
        return std::nullopt;
    }
    if (auto user = FindUser(kName)) return user;
    // Two tests may make it at the same moment: whichever loses finds it made.
    const int status = std::system("useradd --system --no-create-home --shell /usr/sbin/nologin quillet-other "
                                   ">/dev/null 2>&1");
    if (auto user = FindUser(kName)) return user;
    why = "cannot make the user quillet-other (useradd status " + std::to_string(status) + ")";
    return std::nullopt;
}

// Runs `action` in a forked child acting as `user`; true when it returned true there.
inline bool AsUser(const OtherUser& user, const std::function<bool()>& action) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
        ::_exit(became && action() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testing_support
