/*
 * Goes down a path to the folder that holds its last component, opening each folder with openat
 * from the descriptor of the one above and passing its fstat to the caller's check. An absolute
 * path inside the current folder is first cut to a relative one, so the checks start there and not
 * at the root. A ".." anywhere is refused before anything is opened. Failures come back as a
 * FolderWalk with an error and, for refusals, a reason. Success carries the last folder's
 * descriptor and the names that reasons and fix commands use.
 */
#include "platform/posix/folder_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/system_call.h"

namespace platform::posix {
namespace {

// Empty when getcwd fails, for instance for a path longer than PATH_MAX; the walk then names the
// start "the current folder" or ".".
std::string CurrentFolder() {
    char text[PATH_MAX];
    return ::getcwd(text, sizeof text) ? std::string(text) : std::string();
}

// The components between slashes; "" and "." name nothing new.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> components;
    std::size_t begin = 0;
    // The `<=` lets the part after the last slash be examined, including an empty path. For
    // example, "a//b/" yields {"a", "b"}.
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(begin, end - begin);
        if (!component.empty() && component != ".") components.push_back(std::move(component));
        begin = end + 1;
    }
    return components;
}

FolderWalk Refused(int error, std::string reason) {
    FolderWalk walk;
    walk.error = error;
    walk.reason = std::move(reason);
    return walk;
}

}  // namespace

FolderWalk WalkToFolder(const std::string& given, FolderCheck check) {
    std::string path = given;
    bool from_root = !path.empty() && path[0] == '/';
    const std::string current = CurrentFolder();
    // With the current folder /home/u, "/home/u/x/y" becomes "x/y" and is walked from ".".
    // "/home/ux" stays absolute because the next character must be '/'. A current folder of "/" is
    // skipped because it would match every absolute path.
    if (from_root && !current.empty() && current != "/" && path.size() > current.size() &&
        path.compare(0, current.size(), current) == 0 && path[current.size()] == '/') {
        path.erase(0, current.size() + 1);
        from_root = false;
    }
    const std::vector<std::string> components = Components(path);
    // "", "/" and "./." leave no components, so the result is ENOENT with no reason.
    if (components.empty()) return Refused(ENOENT, "");
    for (const std::string& component : components) {
        // Refused wherever it stands, even in "a/../b", which would stay inside.
        if (component == "..")
            return Refused(EACCES, "the path " + given + " goes up a folder ('..')");
    }

    const char* start = from_root ? "/" : ".";
    const auto started =
        RetryOnInterrupt([&] { return ::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (started.Failed()) return Refused(started.error, "");
    FileDescriptor folder(started.value);
    struct stat status {};
    if (const auto looked = RetryOnInterrupt([&] { return ::fstat(folder.Get(), &status); });
        looked.Failed()) {
        return Refused(looked.error, "");
    }
    const std::string start_shown =
        from_root ? "/" : (current.empty() ? "the current folder" : current);
    // The starting folder is checked too. Its full path is the current folder's, or "." when that
    // cannot be named.
    if (std::string reason =
            check(status, start_shown, from_root ? "/" : (current.empty() ? "." : current));
        !reason.empty())
        return Refused(EACCES, std::move(reason));

    std::string walked = from_root ? "" : ".";  // how the reasons name the folder reached so far
    // For example, from "." the reached names are "a", then "a/b"; from the root, "" and "a" give
    // "/a".
    const auto below = [&](const std::string& component) {
        return walked == "." ? component : walked + "/" + component;
    };
    // A path as the walk shows it, from the root, for a command that fixes what was refused.
    const auto full = [&](const std::string& shown) {
        if (from_root || current.empty()) return shown;
        return (current == "/" ? "" : current) + "/" + shown;
    };
    // Only the folders above the last component are opened. The last component is left for the
    // caller to open from `walk.folder`.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        walked = below(components[i]);
        const auto opened = RetryOnInterrupt([&] {
            // With O_PATH, O_NOFOLLOW opens a symbolic link itself instead of failing, so the
            // fstat below sees S_ISLNK and refuses it with a reason.
            return ::openat(folder.Get(), components[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        });
        if (opened.Failed()) return Refused(opened.error, "");
        FileDescriptor next(opened.value);
        if (const auto looked = RetryOnInterrupt([&] { return ::fstat(next.Get(), &status); });
            looked.Failed()) {
            return Refused(looked.error, "");
        }
        if (S_ISLNK(status.st_mode))
            return Refused(EACCES, "the folder " + walked + " is a symbolic link");
        if (!S_ISDIR(status.st_mode)) return Refused(ENOTDIR, "");
        if (std::string reason = check(status, walked, full(walked)); !reason.empty())
            return Refused(EACCES, std::move(reason));
        // The move closes the folder above, so at most two descriptors are open at any step.
        folder = std::move(next);
    }
    FolderWalk walk;
    walk.folder = std::move(folder);
    walk.name = components.back();
    walk.shown = below(walk.name);
    walk.full = full(walk.shown);
    return walk;
}

}  // namespace platform::posix
