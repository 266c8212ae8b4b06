#include "platform/posix/account_database.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/replaceable.h"

namespace platform::posix {
namespace {

Replaceable<AccountDatabase> g_replacement;

// The buffer a reentrant lookup asks for first; ERANGE asks for a larger one.
std::vector<char> LookupBuffer(int which) {
    const long suggested = ::sysconf(which);
    return std::vector<char>(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
}

std::optional<UserEntry> SystemUser(uid_t uid) {
    std::vector<char> buffer = LookupBuffer(_SC_GETPW_R_SIZE_MAX);
    passwd entry{};
    passwd* found = nullptr;
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != ERANGE) break;
        buffer.resize(buffer.size() * 4);
    }
    if (!found || !entry.pw_name) return std::nullopt;
    return UserEntry{entry.pw_name, entry.pw_gid};
}

std::optional<GroupEntry> SystemGroup(gid_t gid) {
    std::vector<char> buffer = LookupBuffer(_SC_GETGR_R_SIZE_MAX);
    group entry{};
    group* found = nullptr;
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != ERANGE) break;
        buffer.resize(buffer.size() * 4);
    }
    if (!found || !entry.gr_name) return std::nullopt;
    GroupEntry result{entry.gr_name, {}};
    for (char** member = entry.gr_mem; member && *member; ++member)
        result.members.emplace_back(*member);
    return result;
}

// Read from the local user file with a stream of our own: enumerating through the name service
// shares one cursor per process, which another thread could move under us. Users that only a
// network directory knows are not seen; their primary groups are not local users' own groups.
std::vector<std::string> SystemOthersWithPrimaryGroup(gid_t gid, uid_t owner) {
    std::vector<std::string> names;
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen("/etc/passwd", "re"), std::fclose);
    if (!file) return names;
    std::vector<char> buffer = LookupBuffer(_SC_GETPW_R_SIZE_MAX);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int result = ::fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);  // the line is read again with the larger buffer
            continue;
        }
        if (result != 0 || !found) break;
        if (entry.pw_gid == gid && entry.pw_uid != owner && entry.pw_name)
            names.emplace_back(entry.pw_name);
    }
    return names;
}

const AccountDatabase& SystemAccounts() {
    static const AccountDatabase system{SystemUser, SystemGroup, SystemOthersWithPrimaryGroup};
    return system;
}

}  // namespace

const AccountDatabase& Accounts() {
    const AccountDatabase* replacement = g_replacement.Get();
    return replacement ? *replacement : SystemAccounts();
}

AccountDatabase SetAccountDatabase(AccountDatabase accounts) {
    return g_replacement.Replace(std::move(accounts));
}

std::string DescribeOwner(uid_t uid) {
    const std::string number = "uid " + std::to_string(uid);
    const std::optional<UserEntry> user = Accounts().user(uid);
    return user && !user->name.empty() ? user->name + " (" + number + ")" : number;
}

std::string DescribeGroup(gid_t gid) {
    const std::string number = "gid " + std::to_string(gid);
    const std::optional<GroupEntry> found = Accounts().group(gid);
    return found && !found->name.empty() ? found->name + " (" + number + ")" : number;
}

}  // namespace platform::posix
