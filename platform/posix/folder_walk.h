#pragma once
// Going down a path one folder at a time, each opened by its descriptor from the one above, so no
// symbolic link is followed and no name is looked up twice.

#include <sys/stat.h>

#include <string>

#include "platform/posix/file_descriptor.h"

namespace platform::posix {

// The folder that holds a path's last component, or why it could not be reached.
struct FolderWalk {
    FileDescriptor folder;  // opened O_PATH; valid only when the walk got there
    std::string name;       // the path's last component
    std::string shown;      // the whole path as reasons name it
    std::string full;       // the whole path from the root, for a command that fixes it
    int error = 0;          // the system's error, or EACCES when a folder was refused
    std::string reason;     // empty for a plain system error; otherwise why, naming the folder
};

// Why a folder may not be passed through, or "" when it may; `shown` names it for the reason, and
// `full` is its path from the root (as `shown` when the current folder cannot be named).
using FolderCheck = std::string (*)(const struct stat& status, const std::string& shown, const std::string& full);

// Walks from the current folder for a relative path (an absolute one below the current folder is
// taken as relative to it), from the root for any other. `check` sees the starting folder and each
// folder below it; a link, or a ".." that would climb out of the starting folder, is refused.
FolderWalk WalkToFolder(const std::string& path, FolderCheck check);

}  // namespace platform::posix
