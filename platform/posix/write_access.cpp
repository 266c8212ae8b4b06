/*
 * Applies the write-access rule. JudgeWriteAccess always counts the others write bit, and counts
 * the group write bit only when NotPrivateGroup, consulting the account database, finds why the
 * group is not the owner's private one. UntrustedOwnerOrMode builds a refusal sentence from the
 * owner and that judgement, ending in a chown or chmod command whose path is quoted by ShellWord.
 */
#include "platform/posix/write_access.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/posix/account_database.h"

namespace platform::posix {
namespace {

// The first few names, so a large group does not make a line of its own size.
std::string Joined(const std::vector<std::string>& names) {
    // With seven names this gives "a, b, c, d, e and 2 more".
    constexpr std::size_t kShown = 5;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
    return text;
}

// Why the group of `status` is not its owner's private group, or "" when it is.
std::string NotPrivateGroup(const struct stat& status) {
    // The checks run in order and the first failing one is the reason. An owner or group missing
    // from the database counts as not private, so its group write bit counts.
    const AccountDatabase& accounts = Accounts();
    const std::optional<UserEntry> owner = accounts.user(status.st_uid);
    if (!owner)
        return "its owner, uid " + std::to_string(status.st_uid) +
               ", has no entry in the user database";
    const std::optional<GroupEntry> group = accounts.group(status.st_gid);
    if (!group)
        return "its group, gid " + std::to_string(status.st_gid) +
               ", has no entry in the group database";
    if (status.st_gid != owner->primary_group)
        return "the group " + group->name + " is not " + owner->name + "'s primary group";
    if (group->name != owner->name)
        return "the group " + group->name + " does not bear its owner's name, " + owner->name;
    // The owner listed among the members does not matter; only other names do.
    std::vector<std::string> others;
    std::copy_if(group->members.begin(), group->members.end(), std::back_inserter(others),
                 [&](const std::string& member) { return member != owner->name; });
    if (!others.empty())
        return "the group " + group->name + " has other members: " + Joined(others);
    // Users other than the owner who have this group as their primary group.
    others = accounts.others_with_primary_group(status.st_gid, status.st_uid);
    if (!others.empty())
        return "the group " + group->name + " is also the primary group of " + Joined(others);
    return "";
}

std::string Mode(const struct stat& status) {
    char text[8];
    // Four octal digits, including the setuid, setgid and sticky bits; for example 02775 gives
    // "2775". Eight bytes hold that and the terminator.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

}  // namespace

WriteAccess JudgeWriteAccess(const struct stat& status) {
    WriteAccess access;
    access.others_may_write = (status.st_mode & S_IWOTH) != 0;
    if ((status.st_mode & S_IWGRP) != 0) {
        // Asked only when the group bit is set, so group_why stays empty otherwise.
        access.group_why = NotPrivateGroup(status);
        access.group_may_write = !access.group_why.empty();
    }
    return access;
}

std::string UntrustedOwnerOrMode(const struct stat& status, const char* what,
                                 const std::string& shown, const std::string& full) {
    const std::string named = std::string("the ") + what + " " + shown;
    // The owner is checked before any mode bit, so a foreign owner is reported even with a
    // harmless mode. The chown names this user, or its uid when it has no entry.
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        std::optional<UserEntry> self = Accounts().user(::geteuid());
        const std::string new_owner = self ? self->name : std::to_string(::geteuid());
        return named + " is owned by user " + DescribeOwner(status.st_uid) +
               ", neither this user nor root (mode " + Mode(status) + "); fix, as root: chown " +
               ShellWord(new_owner) + " " + ShellWord(full);
    }
    const WriteAccess access = JudgeWriteAccess(status);
    if (!access.group_may_write && !access.others_may_write) return "";
    std::string reason = named + " may be changed by group or others (mode " + Mode(status) +
                         ", owner " + DescribeOwner(status.st_uid) + ", group " +
                         DescribeGroup(status.st_gid) + "): ";
    // Others may write and the sticky bit is set, as on a shared folder such as /tmp, so the fix
    // is to start the path below it instead of running chmod.
    const bool shared_by_all = access.others_may_write && (status.st_mode & S_ISVTX) != 0;
    if (access.group_may_write) reason += "its group may write to it and " + access.group_why;
    if (access.group_may_write && access.others_may_write) reason += "; ";
    if (shared_by_all) {
        // Taking the bit from a folder everyone shares (as /tmp) would break it for them.
        return reason +
               "everyone may add files to it; fix: start from a folder of your own below it and "
               "give the "
               "path from there (a path is checked from the folder it is started in)";
    }
    if (access.others_may_write) reason += "everyone may write to it";
    // Mode 0775 with a group that is not private gives "g-w", and 0757 gives "o-w".
    const char* bits = access.group_may_write ? (access.others_may_write ? "go-w" : "g-w") : "o-w";
    return reason + "; fix: chmod " + bits + " " + ShellWord(full);
}

std::string ShellWord(const std::string& path) {
    // Paths made only of these characters stay bare; any other path, the empty one included, is
    // single-quoted, with each ' written as '\'' (it's becomes 'it'\''s').
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
    });
    if (plain) return path;
    std::string word = "'";
    for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace platform::posix
