#pragma once
// The one rule for every path the host writes through, applied by descriptor whatever the
// machine's fs.protected_symlinks and fs.protected_regular: from the root (or the working folder,
// for a relative path) down, every folder is this user's or root's, and one that others may write
// only when it is sticky (as /tmp); a link is followed only when this user or root owns it; an
// existing output is this user's own regular file with one name. Folders made on the way are
// made one at a time, 0700.

#include <sys/stat.h>

#include <string>

#include "platform/posix/file_descriptor.h"

namespace apps {

// The folder an output goes into, reached by the rule, and the output's name in it.
struct OutputPlace {
    platform::posix::FileDescriptor
        folder;               // read-only, or O_PATH where the folder may not be read
    std::string folder_path;  // from the root, links followed
    std::string name;
    std::string Path() const { return folder_path == "/" ? "/" + name : folder_path + "/" + name; }
};

enum class MissingFolders { kRefuse, kMake };
// What a link at the output's own name means: followed (a file written through, as the log) or
// kept, for the caller to replace (a file written whole under its name).
enum class LinkAtName { kFollow, kKeep };

// Reaches the folder holding `path`'s last component. False with `error`, one line naming the
// path, its owner and the fix, when something on the way is refused or missing.
bool ReachOutput(const std::string& path, MissingFolders missing, LinkAtName at_name,
                 OutputPlace& place, std::string& error);

// Reaches `path` as a folder itself, made when missing and asked to.
bool ReachOutputFolder(const std::string& path, MissingFolders missing,
                       platform::posix::FileDescriptor& folder, std::string& error);

// Why an existing entry with `status` may not be written as an output shown as `shown`, or "":
// only this user's regular file with one name may.
std::string RefusedOutputFile(const struct stat& status, const std::string& shown);

}  // namespace apps
