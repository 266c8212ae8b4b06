/*
 * Walks an output path by descriptor, one component at a time, from the root or from the working
 * folder. It keeps an open descriptor of the deepest folder reached, and the text of that folder's
 * path for messages. Pending components sit on a stack, the next one last. Links are read with
 * readlinkat and their targets pushed onto the stack, and an absolute target reopens the root.
 * Every folder entered is judged by fstat on its own descriptor, so a name swapped after the check
 * is not what gets judged. ReachOutput stops at the last component and keeps it as the name;
 * ReachOutputFolder enters that component as a folder too.
 */
#include "apps/common/posix/output_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "apps/common/file_kind.h"
#include "platform/posix/account_database.h"
#include "platform/posix/system_call.h"
#include "platform/posix/write_access.h"

namespace apps {
namespace {

using platform::posix::DescribeOwner;
using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;
using platform::posix::ShellWord;

// As many as the kernel follows in one lookup.
constexpr int kLargestLinkCount = 40;
// A folder made and then taken away under the walk is made again at most this often.
constexpr int kFolderMakingAttempts = 8;

// The effective user or root: the only owners whose folders and links the walk passes.
bool Trusted(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

std::string Mode(const struct stat& status) {
    char text[8];
    // Permission, set-id and sticky bits only, as four octal digits: an st_mode of 041777 shows as
    // 1777.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

std::string OwnerAndMode(const struct stat& status) {
    return "owner " + DescribeOwner(status.st_uid) + ", mode " + Mode(status);
}

// The components still to walk, the next one last.
void PushComponents(std::vector<std::string>& pending, const std::string& path) {
    std::vector<std::string> components;
    std::size_t begin = 0;
    // The <= takes the text after the last slash as well. Empty pieces from leading, doubled or
    // trailing slashes are skipped, so "/a//b/" gives a and b.
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) components.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

std::string Below(const std::string& folder, const std::string& name) {
    // The root gets no doubled slash: Below("/", "tmp") is "/tmp".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Above(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    // A text with no slash, such as the "." used when getcwd fails, gets ".." appended instead of
    // losing a component.
    if (slash == std::string::npos) return folder + "/..";
    // A slash at position 0 means the parent is the root: Above("/tmp") and Above("/") are both
    // "/".
    return slash == 0 ? "/" : folder.substr(0, slash);
}

std::string CurrentFolderText() {
    char text[PATH_MAX];
    // The text is only used in messages; when getcwd fails, messages show "." instead.
    return ::getcwd(text, sizeof text) ? std::string(text) : std::string(".");
}

// Why the folder may not be passed through, or "".
std::string RefusedFolder(const struct stat& status, const std::string& shown) {
    if (!Trusted(status.st_uid)) {
        return "the folder " + shown + " belongs to user " + DescribeOwner(status.st_uid) +
               ", neither this user nor root (mode " + Mode(status) +
               "); nothing is written through it; fix: give a path whose folders are yours or "
               "root's";
    }
    // A sticky folder others may write (as /tmp) is passed through; what lies in it is judged
    // entry by entry.
    if ((status.st_mode & S_ISVTX) != 0) return "";
    // A folder that is not sticky is passed to UntrustedOwnerOrMode, and its text is the answer.
    return platform::posix::UntrustedOwnerOrMode(status, "folder", shown, shown);
}

std::string RefusedLink(const struct stat& status, const std::string& shown) {
    // A link of this user or root is followed; the folders of its target are then judged as they
    // are entered.
    if (Trusted(status.st_uid)) return "";
    return shown + " is a link of user " + DescribeOwner(status.st_uid) +
           ", neither this user nor root; it is not followed; fix: give the path it should lead "
           "to, or remove it "
           "(rm " +
           ShellWord(shown) + ")";
}

// Stats the already opened descriptor, so the status belongs to that object and not to whatever
// holds the name now.
bool StatusOf(int fd, struct stat& status, const std::string& shown, std::string& error) {
    if (const auto looked = RetryOnInterrupt([&] { return ::fstat(fd, &status); });
        looked.Failed()) {
        error = shown + ": " + std::strerror(looked.error);
        return false;
    }
    return true;
}

// want_name is true for ReachOutput, where the last component is kept as the name, and false for
// ReachOutputFolder, where it is entered. On success, place.folder holds the deepest folder
// entered and walked holds its text.
bool Walk(const std::string& path, bool want_name, MissingFolders missing, LinkAtName at_name,
          OutputPlace& place, std::string& error) {
    if (path.empty()) {
        error = "an empty path names no file";
        return false;
    }
    const bool absolute = path[0] == '/';
    std::vector<std::string> pending;
    PushComponents(pending, path);
    // A path made only of slashes, such as "/", has no last component that could be the name.
    if (want_name && pending.empty()) {
        error = path + " is not a file name";
        return false;
    }
    std::string walked = absolute ? "/" : CurrentFolderText();
    // O_PATH needs no read permission on the start. On failure, place.folder is left invalid and
    // error is set.
    const auto open_start = [&](const char* start) {
        const auto opened =
            RetryOnInterrupt([&] { return ::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC); });
        place.folder.Reset(opened.Failed() ? -1 : opened.value);
        if (opened.Failed()) error = walked + ": " + std::strerror(opened.error);
        return !opened.Failed();
    };
    // Takes over next; only on success does it replace place.folder and walked, so a refusal
    // leaves the previous folder where it was.
    const auto enter = [&](FileDescriptor next, const std::string& shown) {
        struct stat status {};
        if (!StatusOf(next.Get(), status, shown, error)) return false;
        if (!S_ISDIR(status.st_mode)) {
            error = shown + " is " + FileKindText(status.st_mode) + ", not a folder";
            return false;
        }
        if (std::string reason = RefusedFolder(status, shown); !reason.empty()) {
            error = std::move(reason);
            return false;
        }
        place.folder = std::move(next);
        walked = shown;
        return true;
    };
    // The start is judged like every other folder: "/" or the working folder must pass
    // RefusedFolder as well.
    if (!open_start(absolute ? "/" : ".") || !enter(std::move(place.folder), walked)) return false;

    int links = 0;
    int folders_made = 0;
    while (!pending.empty()) {
        std::string component = std::move(pending.back());
        pending.pop_back();
        // Only ReachOutput has a name. Components of a link's target are walked first, so is_name
        // holds only for the component that empties the stack.
        const bool is_name = want_name && pending.empty();
        // A path ending in "." or ".." names a folder, not an output file.
        if (is_name && (component == "." || component == "..")) {
            error = path + " does not end in a file name";
            return false;
        }
        if (component == ".") continue;
        if (component == "..") {
            // ".." is opened relative to the folder descriptor, so it is the parent of the folder
            // actually entered, whatever links led there.
            const auto opened = RetryOnInterrupt([&] {
                return ::openat(place.folder.Get(), "..",
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            });
            if (opened.Failed()) {
                error = Below(walked, "..") + ": " + std::strerror(opened.error);
                return false;
            }
            if (!enter(FileDescriptor(opened.value), Above(walked))) return false;
            continue;
        }
        const std::string shown = Below(walked, component);
        struct stat status {};
        // With AT_SYMLINK_NOFOLLOW a link is seen as a link, so it is judged before it is
        // followed.
        const auto looked = RetryOnInterrupt([&] {
            return ::fstatat(place.folder.Get(), component.c_str(), &status, AT_SYMLINK_NOFOLLOW);
        });
        if (looked.Failed() && looked.error != ENOENT) {
            error = shown + ": " + std::strerror(looked.error);
            return false;
        }
        const bool exists = !looked.Failed();
        // The name is taken when it is missing, when it is not a link, or when it is a link under
        // kKeep; only a link under kFollow goes on to its target.
        if (is_name && (!exists || !S_ISLNK(status.st_mode) || at_name == LinkAtName::kKeep)) {
            place.name = std::move(component);
            break;
        }
        // A missing folder is made 0700, one level at a time. EEXIST means another process took
        // the name in between, and the component is looked at again.
        if (!exists) {
            if (missing == MissingFolders::kRefuse) {
                error = "the folder " + shown + " does not exist";
                return false;
            }
            const auto made = RetryOnInterrupt(
                [&] { return ::mkdirat(place.folder.Get(), component.c_str(), 0700); });
            if (made.Failed() && made.error != EEXIST) {
                error = "cannot make the folder " + shown + ": " + std::strerror(made.error);
                return false;
            }
            // The count runs over the whole walk, so at most eight makings succeed for one path,
            // however many folders are missing.
            if (++folders_made > kFolderMakingAttempts) {
                error = "cannot make the folder " + shown + ": something keeps taking its name";
                return false;
            }
            // Looked at again, as whatever now holds the name.
            pending.push_back(std::move(component));
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            if (std::string reason = RefusedLink(status, shown); !reason.empty()) {
                error = std::move(reason);
                return false;
            }
            // Every link on the way counts, including links met inside targets; the 41st fails the
            // walk.
            if (++links > kLargestLinkCount) {
                error =
                    path + ": more than " + std::to_string(kLargestLinkCount) + " links on the way";
                return false;
            }
            std::string target(PATH_MAX, '\0');
            const auto length = RetryOnInterrupt([&] {
                return ::readlinkat(place.folder.Get(), component.c_str(), target.data(),
                                    target.size());
            });
            // A target that fills all PATH_MAX bytes may have been cut short, so that length is
            // refused, and so is an empty target.
            if (length.Failed() || length.value <= 0 ||
                static_cast<std::size_t>(length.value) >= target.size()) {
                error = shown + ": the link cannot be read";
                return false;
            }
            target.resize(static_cast<std::size_t>(length.value));
            // An absolute target restarts at the root, which is reopened and judged again; a
            // relative one continues in the link's folder.
            if (target[0] == '/') {
                walked = "/";
                if (!open_start("/") || !enter(std::move(place.folder), "/")) return false;
            }
            PushComponents(pending, target);
            // A link at the name whose target has no components, such as "/", leaves nothing to
            // serve as the name.
            if (is_name && pending.empty()) {
                error = shown + " is a link to no file name";
                return false;
            }
            continue;
        }
        // O_NOFOLLOW: if the entry became a link after fstatat, the open fails with ELOOP instead
        // of following it.
        const auto opened = RetryOnInterrupt([&] {
            return ::openat(place.folder.Get(), component.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (opened.Failed()) {
            // ENOTDIR or ELOOP means the entry is not a folder; the message names the kind fstatat
            // saw.
            error = opened.error == ENOTDIR || opened.error == ELOOP
                        ? shown + " is " + FileKindText(status.st_mode) + ", not a folder"
                        : shown + ": " + std::strerror(opened.error);
            return false;
        }
        if (!enter(FileDescriptor(opened.value), shown)) return false;
    }
    // The text with links resolved, used in messages and in OutputPlace::Path.
    place.folder_path = walked;
    // Read-only where the folder may be read, so that it can be flushed to disk after a rename.
    const auto readable = RetryOnInterrupt(
        [&] { return ::openat(place.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    // When the folder cannot be read, the O_PATH descriptor stays.
    if (!readable.Failed()) place.folder.Reset(readable.value);
    return true;
}

}  // namespace

bool ReachOutput(const std::string& path, MissingFolders missing, LinkAtName at_name,
                 OutputPlace& place, std::string& error) {
    return Walk(path, true, missing, at_name, place, error);
}

bool ReachOutputFolder(const std::string& path, MissingFolders missing, FileDescriptor& folder,
                       std::string& error) {
    OutputPlace place;
    // With want_name false no component is ever the name, so the link setting is never consulted.
    if (!Walk(path, false, missing, LinkAtName::kFollow, place, error)) return false;
    folder = std::move(place.folder);
    return true;
}

// Owner, kind and link count are checked in that order, and the first one that fails supplies the
// message.
std::string RefusedOutputFile(const struct stat& status, const std::string& shown) {
    const std::string fix = "; fix: remove it (rm " + ShellWord(shown) + ") or give another path";
    if (status.st_uid != ::geteuid()) {
        return shown + " belongs to user " + DescribeOwner(status.st_uid) + ", not to this user (" +
               FileKindText(status.st_mode) + ", mode " + Mode(status) + "); it is not written" +
               fix;
    }
    if (!S_ISREG(status.st_mode)) {
        return shown + " is " + FileKindText(status.st_mode) + ", not a regular file (" +
               OwnerAndMode(status) + "); it is not written" + fix;
    }
    // With more than one hard link, a write would show through every other name of the file.
    if (status.st_nlink != 1) {
        return shown + " has " + std::to_string(status.st_nlink) + " names (hard links; " +
               OwnerAndMode(status) +
               "), and writing it would change it under the others; it is not written; fix: give "
               "it a name of its "
               "own (cp " +
               ShellWord(shown) + " " + ShellWord(shown + ".copy") + " && mv " +
               ShellWord(shown + ".copy") + " " + ShellWord(shown) + ")";
    }
    return "";
}

}  // namespace apps
