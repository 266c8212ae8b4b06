/*
 * Resolves a path one component at a time with openat from a descriptor of the root, following
 * symbolic links itself so that each step can be judged before it is used. A deque holds the
 * components still to walk. A link's target is pushed in front of it, and ".." drops the last
 * folder reached. Every folder passed, other than those holding the current folder, and the final
 * regular file must pass UntrustedOwnerOrMode, while a link need only be owned by this user or
 * root. Any failure returns through Refused, with the errno and, for a refusal, a reason.
 */
#include "platform/posix/trusted_lookup.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include "platform/posix/account_database.h"
#include "platform/posix/system_call.h"
#include "platform/posix/write_access.h"

namespace platform::posix {
namespace {

// As many as the kernel follows in one lookup.
constexpr int kMostLinks = 40;

// Returns "" when getcwd fails, and callers treat that as unknown: a relative path is refused with
// ENOENT, and shown paths stay full.
std::string CurrentFolder() {
    char text[PATH_MAX];
    return ::getcwd(text, sizeof text) ? std::string(text) : std::string();
}

// Drops empty and "." components but keeps ".." for the walk. For example, "a//./b/" yields {a,
// b}. With in_front, the group goes before the pending components in its own order, so a link's
// target is walked before whatever followed the link.
void AppendComponents(const std::string& path, std::deque<std::string>& components, bool in_front) {
    std::vector<std::string> found;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(begin, end - begin);
        if (!component.empty() && component != ".") found.push_back(std::move(component));
        begin = end + 1;
    }
    if (in_front) {
        components.insert(components.begin(), found.begin(), found.end());
    } else {
        components.insert(components.end(), found.begin(), found.end());
    }
}

// Names below the root joined into an absolute path; with no names the result is "/".
std::string Joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names) path += "/" + name;
    return path.empty() ? "/" : path;
}

// An empty reason marks a plain system error rather than a refusal.
TrustedLookup Refused(int error, std::string reason) {
    TrustedLookup lookup;
    lookup.error = error;
    lookup.reason = std::move(reason);
    return lookup;
}

}  // namespace

TrustedLookup LookUpTrusted(const std::string& path) {
    const std::string current = CurrentFolder();
    // How reasons show a path: from the current folder when it lies below it, as the starter does.
    const auto shown = [&](const std::string& full) {
        if (!current.empty() && current != "/" && full.size() > current.size() &&
            full.compare(0, current.size(), current) == 0 && full[current.size()] == '/')
            return full.substr(current.size() + 1);
        return full;
    };
    // True only for strict ancestors of the current folder other than the root, such as "/home"
    // for "/home/u". The current folder itself fails the size test and so is judged.
    const auto holds_current = [&](const std::string& full) {
        return full != "/" && current.size() > full.size() &&
               current.compare(0, full.size(), full) == 0 && current[full.size()] == '/';
    };

    std::deque<std::string> pending;
    if (path.empty()) return Refused(ENOENT, "");
    if (path[0] != '/') {
        if (current.empty()) return Refused(ENOENT, "");
        // A relative path is made absolute here, so every walk starts from the root descriptor.
        AppendComponents(current, pending, false);
    }
    AppendComponents(path, pending, false);

    const auto root =
        RetryOnInterrupt([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (root.Failed()) return Refused(root.error, "");
    // The folders reached, each by its descriptor from the one above; names[i] leads to folders[i +
    // 1].
    std::vector<FileDescriptor> folders;
    folders.emplace_back(root.value);
    std::vector<std::string> names;
    // Reused by every fstat below; each check reads the entry just opened.
    struct stat status {};
    if (const auto looked =
            RetryOnInterrupt([&] { return ::fstat(folders.back().Get(), &status); });
        looked.Failed())
        return Refused(looked.error, "");
    // The root is judged apart from the loop, with "/" both shown and used in any fix command.
    if (std::string reason = UntrustedOwnerOrMode(status, "folder", "/", "/"); !reason.empty())
        return Refused(EACCES, std::move(reason));

    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        // Steps back to the descriptor of the folder actually walked through, never re-resolving a
        // name, and stops at the root the way "/.." does.
        if (name == "..") {
            if (folders.size() > 1) {
                folders.pop_back();
                names.pop_back();
            }
            continue;
        }
        names.push_back(name);
        const std::string full = Joined(names);
        // O_NOFOLLOW with O_PATH opens a link itself, so fstat can report S_ISLNK instead of the
        // kernel following it unjudged.
        const auto opened = RetryOnInterrupt([&] {
            return ::openat(folders.back().Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        });
        if (opened.Failed()) return Refused(opened.error, "");
        FileDescriptor next(opened.value);
        if (const auto looked = RetryOnInterrupt([&] { return ::fstat(next.Get(), &status); });
            looked.Failed())
            return Refused(looked.error, "");
        if (S_ISLNK(status.st_mode)) {
            // The count covers the whole lookup, so the forty-first link gives ELOOP.
            if (++links > kMostLinks) return Refused(ELOOP, "");
            if (status.st_uid != ::geteuid() && status.st_uid != 0) {
                const std::optional<UserEntry> self = Accounts().user(::geteuid());
                return Refused(
                    EACCES, "the symbolic link " + shown(full) + " is owned by user " +
                                DescribeOwner(status.st_uid) +
                                ", neither this user nor root; fix, as root: chown -h " +
                                ShellWord(self ? self->name : std::to_string(::geteuid())) + " " +
                                ShellWord(full));
            }
            char target[PATH_MAX];
            const auto read = RetryOnInterrupt(
                [&] { return ::readlinkat(next.Get(), "", target, sizeof target); });
            if (read.Failed()) return Refused(read.error, "");
            if (read.value == 0 || static_cast<std::size_t>(read.value) >= sizeof target)
                return Refused(ENOENT, "");
            const std::string text(target, static_cast<std::size_t>(read.value));
            // A relative target resolves from the folder holding the link, which is still
            // folders.back(); an absolute one restarts at the root.
            names.pop_back();
            if (text[0] == '/') {
                folders.resize(1);
                names.clear();
            }
            AppendComponents(text, pending, true);
            continue;
        }
        // A folder with more to come is judged, unless it holds the current folder, and becomes
        // the base for the next name. A folder as the last component falls through and is refused
        // as not a regular file.
        if (S_ISDIR(status.st_mode) && !pending.empty()) {
            if (!holds_current(full)) {
                if (std::string reason = UntrustedOwnerOrMode(status, "folder", shown(full), full);
                    !reason.empty())
                    return Refused(EACCES, std::move(reason));
            }
            folders.push_back(std::move(next));
            continue;
        }
        // Anything that is not a folder with components still left cannot be walked into.
        if (!pending.empty()) return Refused(ENOTDIR, "");
        if (!S_ISREG(status.st_mode))
            return Refused(EACCES, "the file " + shown(full) + " is not a regular file");
        if (std::string reason = UntrustedOwnerOrMode(status, "file", shown(full), full);
            !reason.empty())
            return Refused(EACCES, std::move(reason));
        TrustedLookup lookup;
        lookup.file = std::move(next);
        lookup.path = shown(full);
        // The folder comes from the resolved names, so any links are already gone from it.
        names.pop_back();
        lookup.folder = Joined(names);
        return lookup;
    }
    // Reached only when the components run out at a folder after "..", or when none remain past
    // the root, as with "/".
    return Refused(ENOENT, "");
}

}  // namespace platform::posix
