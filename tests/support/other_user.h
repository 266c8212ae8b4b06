#pragma once
// A second user on the machine, for tests of what one user's files and runs can do to another's:
// the system user "quillet-other", made when missing, acted as in a forked child.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

// The other user, created when missing. Empty, with `why` filled, when this process is not root
// (only root can make a user or act as one): the caller skips and says why.
std::optional<OtherUser> OtherUserForTests(std::string& why);

// Runs `action` in a child process that is `user` (no supplementary groups) and returns the
// value the action returned, or -1 when the child did not end normally.
int RunAs(const OtherUser& user, const std::function<int()>& action);

}  // namespace testing_support
