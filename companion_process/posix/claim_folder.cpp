/*
 * Finds and opens a folder for claim files. ClaimFolderCandidatesOfThisUser lists candidates from
 * the environment and the user database, best first; OpenClaimFolder tries them in order through
 * OpenCandidate, which opens the base path one component at a time from "/" by descriptor,
 * refusing links, and checks each folder's owner and write bits. Home and temporary candidates
 * then get a 0700 subfolder made or accepted, which must be this user's and closed to others. The
 * first candidate that passes is returned, with one line of reason for each earlier one.
 * DescribeUser formats user ids for these messages.
 */
#include "companion_process/posix/claim_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/system_call.h"
#include "platform/posix/write_access.h"

namespace companion_process {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

// Any failed lookup, including a buffer too small for the entry, gives "", which `add` then leaves
// out.
std::string HomeInUserDatabase() {
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_dir) return "";
    return found->pw_dir;
}

// Opens `name` inside `parent` as a folder, following no link; `why` tells a failure.
FileDescriptor OpenFolderAt(int parent, const std::string& name, struct stat& status, std::string& why) {
    // O_DIRECTORY with O_NOFOLLOW makes a link or a non-folder fail with ELOOP or ENOTDIR instead
    // of being followed.
    const auto opened = RetryOnInterrupt(
        [&] { return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (opened.Failed()) {
        struct stat found {};
        // On EACCES the owner is looked up without opening, so a folder of another user is
        // reported as such rather than as a bare permission error.
        if (opened.error == EACCES &&
            !RetryOnInterrupt([&] { return ::fstatat(parent, name.c_str(), &found, AT_SYMLINK_NOFOLLOW); }).Failed() &&
            found.st_uid != ::geteuid()) {
            why = name + " belongs to " + DescribeUser(found.st_uid) + ", not to this user";
        } else {
            why = name + ": " + (opened.error == ELOOP || opened.error == ENOTDIR ? "a link or not a folder"
                                                                                   : std::strerror(opened.error));
        }
        return FileDescriptor();
    }
    FileDescriptor folder(opened.value);
    // `status` comes from the opened descriptor, so the checks apply to the very folder held,
    // whatever the name leads to later.
    const auto looked = RetryOnInterrupt([&] { return ::fstat(folder.Get(), &status); });
    if (looked.Failed()) {
        why = name + ": " + std::strerror(looked.error);
        return FileDescriptor();
    }
    return folder;
}

// A folder on the way down: root's or this user's, and no one else may write in it unless it is
// sticky (as /tmp is: there others cannot move or remove what is ours). A group write bit counts
// by the trust rule of the files that are run: not for the owner's own private group.
bool IsTrustedOnTheWay(const struct stat& status, const std::string& name, std::string& why) {
    // Only root or the effective user may own a folder on the way.
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        why = name + " belongs to " + DescribeUser(status.st_uid);
        return false;
    }
    const platform::posix::WriteAccess access = platform::posix::JudgeWriteAccess(status);
    // The sticky bit excuses group and others write bits, since they then cannot remove or rename
    // what is ours.
    if ((access.group_may_write || access.others_may_write) && (status.st_mode & S_ISVTX) == 0) {
        why = name + " may be written by other users";
        if (access.group_may_write) why += " (" + access.group_why + ")";
        return false;
    }
    return true;
}

// Opens an absolute path from / down, every folder on the way trusted.
FileDescriptor OpenTrustedPath(const std::string& path, std::string& why) {
    // An empty or relative path is refused before anything is opened.
    if (path.empty() || path.front() != '/') {
        why = "not an absolute path";
        return FileDescriptor();
    }
    struct stat status {};
    // "/" itself is opened and checked first, so every later step starts from a checked folder.
    FileDescriptor folder = OpenFolderAt(AT_FDCWD, "/", status, why);
    if (!folder.IsValid() || !IsTrustedOnTheWay(status, "/", why)) return FileDescriptor();
    // Splits at "/": e.g. "/run//user/./1000" gives "", "run", "", "user", ".", "1000", and the ""
    // and "." parts are skipped.
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        // ".." is refused, since it would climb back out of a folder already checked.
        if (name == "..") {
            why = "holds \"..\"";
            return FileDescriptor();
        }
        // Each step opens relative to the previous descriptor, so renaming an outer folder after
        // its check cannot redirect the walk.
        folder = OpenFolderAt(folder.Get(), name, status, why);
        if (!folder.IsValid() || !IsTrustedOnTheWay(status, name, why)) return FileDescriptor();
    }
    return folder;
}

// Makes `name` inside `parent` when it is missing (0700) and opens it; `private_only`: it must
// be this user's and closed to everyone else, else only trusted on the way.
FileDescriptor MakeFolderAt(int parent, const std::string& name, bool private_only, std::string& why) {
    // EEXIST is accepted: an existing folder is judged by the checks below just as a new one is.
    const auto made = RetryOnInterrupt([&] { return ::mkdirat(parent, name.c_str(), 0700); });
    if (made.Failed() && made.error != EEXIST) {
        why = "cannot make " + name + ": " + std::strerror(made.error);
        return FileDescriptor();
    }
    struct stat status {};
    FileDescriptor folder = OpenFolderAt(parent, name, status, why);
    if (!folder.IsValid()) return folder;
    // The non-private case, used for ".cache", only needs the same rules as a folder on the way.
    if (!private_only) return IsTrustedOnTheWay(status, name, why) ? std::move(folder) : FileDescriptor();
    if (status.st_uid != ::geteuid()) {
        why = name + " belongs to " + DescribeUser(status.st_uid) + ", not to this user";
        return FileDescriptor();
    }
    // Any group or others bit refuses the folder: e.g. mode 0750 & 077 = 050.
    if ((status.st_mode & 077) != 0) {
        why = name + " is open to other users";
        return FileDescriptor();
    }
    return folder;
}

// `path` is set for messages only; `why` holds the reason when an invalid descriptor comes back.
FileDescriptor OpenCandidate(const ClaimFolderCandidate& candidate, std::string& path, std::string& why) {
    FileDescriptor base = OpenTrustedPath(candidate.path, why);
    if (!base.IsValid()) return base;
    switch (candidate.kind) {
        case ClaimFolderCandidate::Kind::kRuntime: {
            path = candidate.path;
            struct stat status {};
            // The runtime folder is used as it is, so it must already be this user's with no group
            // or others bits.
            if (RetryOnInterrupt([&] { return ::fstat(base.Get(), &status); }).Failed() ||
                status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
                why = "not this user's own folder closed to others";
                return FileDescriptor();
            }
            return base;
        }
        case ClaimFolderCandidate::Kind::kHome: {
            // ".cache" only needs to pass the checks on the way; the subfolder made in it must be
            // private.
            path = candidate.path + "/.cache/quillet";
            const FileDescriptor cache = MakeFolderAt(base.Get(), ".cache", false, why);
            return cache.IsValid() ? MakeFolderAt(cache.Get(), "quillet", true, why) : FileDescriptor();
        }
        case ClaimFolderCandidate::Kind::kTemp: {
            // The effective user id in the name gives each user a folder of their own in the
            // shared temporary folder.
            const std::string name = "quillet-" + std::to_string(::geteuid());
            path = candidate.path + "/" + name;
            return MakeFolderAt(base.Get(), name, true, why);
        }
    }
    return FileDescriptor();
}

const char* Describe(ClaimFolderCandidate::Kind kind) {
    switch (kind) {
        case ClaimFolderCandidate::Kind::kRuntime: return "the runtime folder";
        case ClaimFolderCandidate::Kind::kHome: return "the home";
        case ClaimFolderCandidate::Kind::kTemp: return "the temporary folder";
    }
    return "";
}

}  // namespace

// The name is added only when the user database has an entry: e.g. uid 1001 with none gives "user
// 1001".
std::string DescribeUser(uid_t uid) {
    std::string description = "user " + std::to_string(uid);
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
        description += std::string(" (") + found->pw_name + ")";
    }
    return description;
}

std::vector<ClaimFolderCandidate> ClaimFolderCandidatesOfThisUser() {
    std::vector<ClaimFolderCandidate> candidates;
    // Empty paths are dropped, and so is an exact repeat of kind and path, e.g. $HOME equal to the
    // database home.
    auto add = [&](ClaimFolderCandidate::Kind kind, const std::string& path) {
        if (path.empty()) return;
        for (const ClaimFolderCandidate& known : candidates) {
            if (known.kind == kind && known.path == path) return;
        }
        candidates.push_back({kind, path});
    };
    auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    add(ClaimFolderCandidate::Kind::kRuntime, variable("XDG_RUNTIME_DIR"));
    // $HOME may still be another user's (su without a login keeps it): the checks pass it over then.
    add(ClaimFolderCandidate::Kind::kHome, variable("HOME"));
    add(ClaimFolderCandidate::Kind::kHome, HomeInUserDatabase());
    const std::string temp = variable("TMPDIR");
    // An unset or empty $TMPDIR falls back to "/tmp".
    add(ClaimFolderCandidate::Kind::kTemp, temp.empty() ? "/tmp" : temp);
    return candidates;
}

// Stops at the first candidate that opens; when none does, the folder is invalid and passed_over
// holds one line for each candidate.
ClaimFolder OpenClaimFolder(const std::vector<ClaimFolderCandidate>& candidates) {
    ClaimFolder result;
    for (const ClaimFolderCandidate& candidate : candidates) {
        std::string path, why;
        FileDescriptor folder = OpenCandidate(candidate, path, why);
        if (folder.IsValid()) {
            result.folder = std::move(folder);
            result.path = std::move(path);
            return result;
        }
        result.passed_over.push_back(std::string(Describe(candidate.kind)) + " " + candidate.path + ": " + why);
    }
    return result;
}

}  // namespace companion_process
