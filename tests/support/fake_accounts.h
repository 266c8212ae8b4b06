#pragma once
// User and group databases of the test's own, in place of the system's for the life of the object,
// so that what the trust rule makes of a group does not depend on the machine's accounts.

#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/account_database.h"

namespace testing_support {

class FakeAccounts {
  public:
    using Users = std::map<uid_t, platform::posix::UserEntry>;
    using Groups = std::map<gid_t, platform::posix::GroupEntry>;

    FakeAccounts(Users users, Groups groups) {
        previous_ = platform::posix::SetAccountDatabase({
            [users](uid_t uid) -> std::optional<platform::posix::UserEntry> {
                const auto found = users.find(uid);
                return found == users.end() ? std::nullopt : std::optional(found->second);
            },
            [groups](gid_t gid) -> std::optional<platform::posix::GroupEntry> {
                const auto found = groups.find(gid);
                return found == groups.end() ? std::nullopt : std::optional(found->second);
            },
            [users](gid_t gid, uid_t owner) {
                std::vector<std::string> names;
                for (const auto& [uid, user] : users) {
                    if (user.primary_group == gid && uid != owner) names.push_back(user.name);
                }
                return names;
            },
        });
    }
    ~FakeAccounts() { platform::posix::SetAccountDatabase(std::move(previous_)); }
    FakeAccounts(const FakeAccounts&) = delete;
    FakeAccounts& operator=(const FakeAccounts&) = delete;

    // This process's user as "alice", whose primary group is this process's group, named
    // `alice_group` and listing `members`; "bob" (uid `bob`) is another user with primary group
    // `bob_group`.
    static constexpr uid_t kBob = 54321;
    static FakeAccounts AliceAndBob(std::vector<std::string> members, gid_t bob_group = 54321,
                                    std::string alice_group = "alice") {
        return FakeAccounts({{::geteuid(), {"alice", ::getegid()}}, {kBob, {"bob", bob_group}}},
                            {{::getegid(), {std::move(alice_group), std::move(members)}},
                             {bob_group, {"bob", {}}}});
    }

  private:
    platform::posix::AccountDatabase previous_;
};

}  // namespace testing_support
