/*
 * Resolves a path to an absolute one with every symbolic link followed, walking it one component
 * at a time from the root. Pending components sit on a stack, the next one last. A link's target
 * is pushed onto it, so the target's components are walked before the rest, and an absolute target
 * restarts at the root. Links are counted, and one owned by another user in a sticky folder that
 * others may write stops the walk. Components from the first missing one on are appended as
 * written.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "apps/common/link_resolution.h"
#include "platform/posix/system_call.h"

namespace apps {

namespace {

using platform::posix::RetryOnInterrupt;

// The 41st link followed in one resolution fails it.
constexpr int kLargestLinkCount = 40;

// Components still to walk, the next one last.
void PushComponents(std::vector<std::string>& pending, const std::filesystem::path& path) {
    std::vector<std::string> components;
    // relative_path drops the root, so "/a/b" gives a and b; they are pushed reversed, so a ends
    // up last and is popped first.
    for (const auto& component : path.relative_path()) components.push_back(component.string());
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

bool MayFollow(const struct stat& link, const struct stat& folder) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    // In a folder that is sticky and writable by others, a link is followed only when it is this
    // effective user's or the folder owner's; anywhere else, every link is followed.
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

}  // namespace

bool ResolveLinks(const std::string& path, std::string& resolved, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code failure;
    const fs::path absolute = fs::absolute(path, failure);
    if (failure) {
        error = path + ": " + failure.message();
        return false;
    }
    std::vector<std::string> pending;
    PushComponents(pending, absolute);
    fs::path current = "/";
    int links = 0;
    bool missing = false;
    while (!pending.empty()) {
        const std::string component = std::move(pending.back());
        pending.pop_back();
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // The lexical parent of the path built so far, which already has the earlier links
            // resolved.
            current = current.parent_path();
            continue;
        }
        const fs::path candidate = current / component;
        struct stat link {};
        // From a missing component on, nothing further can be a link: the rest is as written.
        if (!missing) missing = RetryOnInterrupt([&] { return ::lstat(candidate.c_str(), &link); }).Failed();
        if (missing || !S_ISLNK(link.st_mode)) {
            current = candidate;
            continue;
        }
        struct stat folder {};
        // When the folder cannot be stat'ed, the ownership test is skipped and the link is
        // followed.
        if (!RetryOnInterrupt([&] { return ::stat(current.c_str(), &folder); }).Failed() && !MayFollow(link, folder)) {
            error = candidate.string() + " is a link of another user (uid " + std::to_string(link.st_uid) +
                    ") in a folder anyone may write; it is not followed";
            return false;
        }
        if (++links > kLargestLinkCount) {
            error = path + ": too many levels of symbolic links";
            return false;
        }
        // One byte past st_size, or 4096 when st_size reports none, so that a result filling the
        // whole buffer shows the target is longer than expected.
        std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4096) + 1, '\0');
        const ssize_t length =
            RetryOnInterrupt([&] { return ::readlink(candidate.c_str(), target.data(), target.size()); }).value;
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            error = candidate.string() + ": the link cannot be read";
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        // An absolute target starts again at the root; a relative one continues from the link's
        // own folder.
        if (fs::path(target).is_absolute()) current = "/";
        PushComponents(pending, target);
    }
    resolved = current.string();
    return true;
}

}  // namespace apps
