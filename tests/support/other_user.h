#pragma once
// A second user on the machine, for tests of what one user's files, blocks and runs can do to
// another's: the system user "quillet-other", made when missing, acted as in a forked child.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

inline constexpr const char* kOtherUserName = "quillet-other";

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

// The other user, created when missing. Empty, with `why` filled, when this process is not root
// (only root can make a user or act as one): the caller skips and says why.
std::optional<OtherUser> FindOtherUser(std::string& why);

// Runs `action` in a child process that is `user` (no supplementary groups) and returns the
// value the action returned, or -1 when the child did not end normally.
int RunAs(const OtherUser& user, const std::function<int()>& action);

// The same for an action that succeeds or fails: true when it returned true as `user`.
inline bool AsUser(const OtherUser& user, const std::function<bool()>& action) {
    return RunAs(user, [&] { return action() ? 0 : 1; }) == 0;
}

// A child process acting as the other user that stays alive between two steps: it runs `setup`,
// reports, then waits until told to finish, runs `finish` and exits. Each step returns false on
// failure, which the parent learns.
class ChildAsOtherUser {
public:
    using Step = std::function<bool()>;

    ChildAsOtherUser(const OtherUser& user, Step setup, Step finish);
    ~ChildAsOtherUser() { static_cast<void>(Finish()); }
    ChildAsOtherUser(const ChildAsOtherUser&) = delete;
    ChildAsOtherUser& operator=(const ChildAsOtherUser&) = delete;

    // Whether the child became the other user and its setup succeeded.
    bool SetUp() const { return set_up_; }
    // Tells the child to finish and waits for it; true when it finished well. Once only.
    bool Finish();

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool set_up_ = false;
};

}  // namespace testing_support
