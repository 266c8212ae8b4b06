#include "tests/support/other_user.h"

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

constexpr const char* kName = "quillet-other";

std::optional<OtherUser> Find() {
    const passwd* entry = ::getpwnam(kName);
    if (!entry) return std::nullopt;
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

}  // namespace

std::optional<OtherUser> OtherUserForTests(std::string& why) {
    if (::geteuid() != 0) {
        why = "acting as another user needs root";
        return std::nullopt;
    }
    // Test binaries run side by side may both find the user missing; one of them makes it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (auto user = Find()) return user;
        if (attempt == 0) {
            [[maybe_unused]] const int made =
                std::system("useradd --system --no-create-home --shell /usr/sbin/nologin quillet-other >/dev/null 2>&1");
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
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(125);
        ::_exit(action());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
