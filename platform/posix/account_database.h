#pragma once
// The user and group databases, as far as the trust rule asks them, behind a seam that tests
// replace with accounts of their own.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::posix {

// A user's entry: the name and the primary group.
struct UserEntry {
    std::string name;
    gid_t primary_group = 0;
};

// A group's entry: the name and the users listed as its members.
struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

struct AccountDatabase {
    std::function<std::optional<UserEntry>(uid_t)> user;    // empty when the database has no entry
    std::function<std::optional<GroupEntry>(gid_t)> group;  // likewise
    // The names of the users other than `owner` whose primary group is `group`.
    std::function<std::vector<std::string>(gid_t group, uid_t owner)> others_with_primary_group;

    // Whether every question has an answer; an empty database stands for the system's.
    explicit operator bool() const { return user && group && others_with_primary_group; }
};

// The databases in use: the system's, unless a test has set its own.
const AccountDatabase& Accounts();

// Replaces the databases and returns the replacement before (empty for the system's); an empty one
// puts the system's back. Replace it only while no other thread checks a path.
AccountDatabase SetAccountDatabase(AccountDatabase accounts);

// "alice (uid 1000)", or "uid 1000" when the user database has no name for it.
std::string DescribeOwner(uid_t uid);
// "staff (gid 50)", or "gid 50" when the group database has no name for it.
std::string DescribeGroup(gid_t gid);

}  // namespace platform::posix
